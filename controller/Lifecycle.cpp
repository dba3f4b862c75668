#define SNS_SOURCE_FILE "ISensorController.cpp"
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ControllerInternal.h"
#include "DevicePath.h"
#include "SysConfInternal.h"

namespace {

const int kRemoveTimeout = 30;
// The deletion pattern covers schemes 0 to 3.
const int kSchemesCoveredByPattern = 4;
const int kLprDeviceType = DeviceType::LPR;
// More schemes than this is a broken configuration: the default is used instead.
const u32 kMaxSchemes = 256;

void setFirst(KeyVal* p_pRow, u32 p_nCount, u32 p_nKey, u32 p_nVal) {
    int nPos = findKeyInRow(p_pRow, p_nCount, p_nKey);
    if (nPos >= 0) {
        p_pRow[nPos].value = p_nVal;
    }
}

// Night values of scheme 1 on an LPR device.
void applyLprNightValues(KeyVal* p_pRow, u32 p_nCount) {
    static const KeyVal kNight[] = {{KEY_DN_MODE, 0},      {KEY_MAX_SHUTTER, 18},
                                    {KEY_MIN_SHUTTER, 20}, {KEY_METER_AREA, 1},
                                    {KEY_IR_MODE, 2},      {KEY_IR_MANUAL_STRG_NEAR, 40}};
    for (const KeyVal& kv : kNight) {
        setFirst(p_pRow, p_nCount, kv.key, kv.value);
    }
}

}  // namespace

// Reads a scheme file into a row that already holds values (see ControllerInternal.h).
StoredRead loadSchemeRow(const std::string& p_strName, KeyVal* p_pRow, u32 p_nCount,
                         const SnsSite& p_stSite) {
    std::string strBytes;
    const StoredRead eRead = readStoredFile(p_strName, strBytes);
    if (eRead != StoredRead::Whole) {
        return eRead;
    }
    const u32 nUnknown = schemeRowFromBytes(strBytes, p_pRow, p_nCount);
    if (nUnknown != 0) {
        SNS_NOTICE_AT(p_stSite, "file_name(%s) records with keys not in the table(%u)\n", p_strName.c_str(),
                      nUnknown);
    }
    return eRead;
}

namespace {

// A "lensId=N)" entry with a non-zero N.
bool detailHasLens(const char* p_szDetail) {
    const char* pName = strstr(p_szDetail, "lensId");
    if (pName == nullptr) {
        return false;
    }
    const char* pEq = strchr(pName, '=');
    if (pEq == nullptr || strchr(pEq, ')') == nullptr) {
        return false;
    }
    return atoi(pEq + 1) != 0;
}

std::string boundedText(const char* p_szText, size_t p_nSize) {
    return std::string(p_szText, strnlen(p_szText, p_nSize));
}

}  // namespace

bool ISensorController::init(const ModuleConfigure& p_objModuleConfigure) {
    // A running controller is torn down first.
    if (m_stState.any(SensorState::bInitialized)) {
        uinit();
    }

    // uinit has cleared bInitialized; init's end sets it.
    StateBitScope objInitializing(m_stState, SensorState::bInitializing);
    objInitializing.setAtEnd(SensorState::bInitialized);

    MachineInfo objMachineInfo;
    SNS_CHECK(SNS_SUCCESS == initSysConf(m_nCameraID, p_objModuleConfigure, &m_stSysConf, objMachineInfo),
              "SNS_SUCCESS == initSysConf(m_nCameraID,p_objModuleConfigure, &m_stSysConf)", "%s", "");

    // Factory values.
    KeyVal* pFctBuffer = new KeyVal[SENSOR_FCT_CAPACITY]();
    m_pstKeyValLpr = new KeyVal[SENSOR_FCT_CAPACITY]();
    m_nKeyValSum = 0;
    static char szNoStyle[1] = {'\0'};
    char* szStyle = m_stSysConf.szUIStyle != nullptr ? m_stSysConf.szUIStyle : szNoStyle;
    SNS_CHECK(SNS_SUCCESS == getFctData(m_nCameraID, szStyle, pFctBuffer, &m_nKeyValSum,
                                        loadFlag(m_bShowWDRFalg), loadFlag(m_bShowLDCFlag)),
              "SNS_SUCCESS == getFctData(m_nCameraID,m_stSysConf.szUIStyle, m_pFctKeyVal, "
              "&m_nKeyValSum,m_bShowWDRFalg,m_bShowLDCFlag)",
              "m_nKeyValSum(%d)\n", m_nKeyValSum);
    if (m_nKeyValSum > SENSOR_FCT_CAPACITY) {
        m_nKeyValSum = SENSOR_FCT_CAPACITY;
    }

    // Scheme block: user rows, then the factory row.
    SNS_CHECK(m_stSysConf.nSchemeSum <= kMaxSchemes, "m_stSysConf.nSchemeSum <= kMaxSchemes",
              "m_stSysConf.nSchemeSum(%u)\n", m_stSysConf.nSchemeSum);
    if (m_stSysConf.nSchemeSum > kMaxSchemes) {
        m_stSysConf.nSchemeSum = kDefaultSchemeSum;
    }
    const u32 nSchemeSum = m_stSysConf.nSchemeSum;
    m_ppUserKeyVal = newSchemeRows(nSchemeSum, m_nKeyValSum);
    m_pFctKeyVal = m_ppUserKeyVal[nSchemeSum];
    memcpy(m_pFctKeyVal, pFctBuffer, sizeof(KeyVal) * m_nKeyValSum);
    delete[] pFctBuffer;

    // Version stamp. Only an absent stamp or a whole one of another version
    // deletes the settings; one that cannot be read (reported) leaves them.
    u32 nStored = 0;
    const StoredRead eStamp = readVersionStamp(nStored);
    if (eStamp != StoredRead::Whole) {
        nStored = 0;
    }
    if (eStamp == StoredRead::Failed) {
        SNS_NOTICE("the version stamp could not be read; the scheme files are kept\n");
    } else if (nStored != m_nVersion) {
        SNS_WARN(
            "check the sensor version,   local(%u) --> libsensordll.so(%u), source the cmd: rm -rf "
            "/mnt/mtd/code/config*/sensor*\n",
            nStored, m_nVersion);
        removeSchemeFiles();
    }

    // Device flags.
    DeviceType objDeviceType;
    objDeviceType.setDeviceTypeId(objMachineInfo.getDeviceType());
    const std::string strDetail =
        boundedText(m_stSysConf.moduleConfig.szDetail, sizeof(m_stSysConf.moduleConfig.szDetail));
    m_bisLimitedIrPower = strDetail.find("(isInfrared=17)") != std::string::npos;
    if (m_bisLimitedIrPower) {
        printf("#### m_bisLimitedIrPower is true!\n");
        fflush(stdout);
    }
    m_bHasLens = detailHasLens(strDetail.c_str());
    m_bLprDevice = objDeviceType.getDeviceTypeId() == kLprDeviceType &&
                   strDetail.find("(isInfrared=0)") == std::string::npos &&
                   strDetail.find("(isInfrared=1)") == std::string::npos;

    // Scheme files: created from the factory values when missing, then read.
    // One that cannot be read is left as it is; its row keeps the factory
    // values and a flush sets the file aside before replacing it.
    // A freshly formatted flash may lack their directory.
    mkdir(devicePath(kSchemeDir).c_str(), 0755);
    side().vecSchemeUnread.assign(nSchemeSum, false);
    for (u32 s = 0; s < nSchemeSum; ++s) {
        std::string strName = schemeFileName(static_cast<int>(s));
        memcpy(m_ppUserKeyVal[s], m_pFctKeyVal, sizeof(KeyVal) * m_nKeyValSum);
        StoredRead eRead = loadSchemeRow(strName, m_ppUserKeyVal[s], m_nKeyValSum, SNS_SITE());
        if (eRead == StoredRead::Missing) {
            KeyVal* pSource = m_pFctKeyVal;
            if (m_bLprDevice) {
                if (s == 1) {
                    memcpy(m_pstKeyValLpr, m_pFctKeyVal, sizeof(KeyVal) * m_nKeyValSum);
                    applyLprNightValues(m_pstKeyValLpr, m_nKeyValSum);
                    pSource = m_pstKeyValLpr;
                }
            } else if (s == 0) {
                setKeyValToCache(nSchemeSum, KEY_SCHEME_MODE, 0, true);
            }
            keyValToFile(&strName[0], pSource, m_nKeyValSum);
            memcpy(m_ppUserKeyVal[s], m_pFctKeyVal, sizeof(KeyVal) * m_nKeyValSum);
            eRead = loadSchemeRow(strName, m_ppUserKeyVal[s], m_nKeyValSum, SNS_SITE());
        }
        side().vecSchemeUnread[s] = eRead == StoredRead::Failed;

        if (s == 0) {
            u32 nMode = 0;
            if (getKeyValFromCache(0, KEY_SCHEME_MODE, nMode) >= 0) {
                m_bSchemeByTime = (nMode == 1);
                m_bSchemeByDayNight = (nMode == 2);
            }
        }
    }

    // The stamp is written only when it does not hold this version already.
    if (nStored != m_nVersion) {
        SNS_CHECK(SNS_SUCCESS == setVersion(m_nVersion), "SNS_SUCCESS == setVersion(m_nVersion)",
                  "m_nVersion(%d)\n", m_nVersion);
    }

    buildKeyCmdMap();
    m_pstKeyValTmp = new KeyVal[m_nKeyValSum]();

    // First application, then one pass of the thread body here.
    if (!m_bSchemeByDayNight && !m_bSchemeByTime) {
        switch_to(0);
    }
    sensorThread();

    SNS_CHECK(m_pSensorThread != nullptr && m_pSensorThread->start(), "m_pSensorThread->start()", "%s", "");

    // Feature flags from the video stream module.
    if (m_pVideoStreamModule != nullptr) {
        storeFlag(m_bShowWDRFalg, true);
        storeFlag(m_bShowLDCFlag, false);
        setshowBeawayFalg(true);
        std::vector<AVStreamParam> vecStreams;
        m_pVideoStreamModule->getAVStreamParams(vecStreams);
        const std::string& strModel = objMachineInfo.getHardwareModel();
        const bool bSmallStreamModel = strModel == "Hi3516AV200" || strModel == "Hi3516AV200Thermal";
        for (const AVStreamParam& objStream : vecStreams) {
            if (bSmallStreamModel && objStream.getVideoEncoderType() == 1 &&
                objStream.getVideoHeight() <= 255) {
                setshowBeawayFalg(false);
            }
        }
        LimitedFramesWDRModeParam objLimited;
        m_pVideoStreamModule->getLimitedFramesWDRModeParam(m_nCameraID, objLimited);
        if (objLimited.getLimitFramesModeId() == 0 && objLimited.getLimitWdr() == 1) {
            storeFlag(m_bShowWDRFalg, false);
        }
        if (objLimited.getLDCSupport() && objLimited.getLDCSwitch()) {
            storeFlag(m_bShowLDCFlag, true);
        }
    }

    SNS_DBG("ISensorController::initSensor  success\n");
    return true;
}

void ISensorController::uinit() {
    if (!m_stState.any(SensorState::bInitialized)) {
        return;
    }

    storeFlag(m_bForceShutter, true);
    StateBitScope objUninitializing(m_stState, SensorState::bUninitializing);
    objUninitializing.clearAtEnd(SensorState::bInitialized);

    SNS_CHECK(m_pSensorThread == nullptr || m_pSensorThread->stop(), "m_pSensorThread->stop()", "%s", "");

    delete[] m_pstKeyValTmp;
    m_pstKeyValTmp = nullptr;
    delete[] m_pKeyCmdMap;
    m_pKeyCmdMap = nullptr;
    freeSchemeRows(m_ppUserKeyVal);
    m_ppUserKeyVal = nullptr;
    delete[] m_pstKeyValLpr;
    m_pstKeyValLpr = nullptr;
    m_pFctKeyVal = nullptr;
    side().vecSchemeUnread.clear();

    uinitSysConf(&m_stSysConf);

    m_nParamMode = 1;
    m_nLastScheme = -1;
    m_nCurScheme = -1;
    m_nKeyValSum = 0;
}

bool ISensorController::resetParameters() {
    SNS_API_LOCK();
    // Without init there is no configuration to start again from.
    if (!m_stState.any(SensorState::bInitialized)) {
        SNS_REPORT("m_stState.any(SensorState::bInitialized)",
                   "resetParameters before init, nothing reset\n");
        return true;
    }
    StateBitScope objResetting(m_stState, SensorState::bResetting);

    SNS_CHECK(SNS_SUCCESS == switch_to(static_cast<int>(m_stSysConf.nSchemeSum)),
              "SNS_SUCCESS == switch_to(m_stSysConf.nSchemeSum)", "m_stSysConf.nSchemeSum(%d)\n",
              m_stSysConf.nSchemeSum);

    removeSchemeFiles();
    // Read-only or failing flash: what could not be deleted is named.
    const u32 nSchemeSum = m_stSysConf.nSchemeSum;
    bool bDone = true;
    for (u32 s = 0; s < nSchemeSum; ++s) {
        const std::string strName = schemeFileName(static_cast<int>(s));
        struct stat st;
        if (lstat(strName.c_str(), &st) == 0 || errno != ENOENT) {
            SNS_REPORT("ENOENT == errno after lstat(file_name)", "file_name(%s) not deleted\n",
                       strName.c_str());
            bDone = false;
        }
    }

    // The configuration this controller was initialised with.
    ModuleConfigure objModuleConfigure;
    objModuleConfigure.setModuleId(m_stSysConf.moduleConfig.nModuleId);
    objModuleConfigure.setDetail(
        boundedText(m_stSysConf.moduleConfig.szDetail, sizeof(m_stSysConf.moduleConfig.szDetail)));
    objModuleConfigure.setParameters(
        boundedText(m_stSysConf.moduleConfig.szParameters, sizeof(m_stSysConf.moduleConfig.szParameters)));

    uinit();

    if (g_nDebugLevel > kSnsDebugAbove) {
        MachineInfo objMachineInfo;
        SystemInfoParser::parseMachineInfo(devicePath(kMachineInfoFile), objMachineInfo);
        std::vector<ModuleConfigure> vecConfigs;
        ModuleConfigureParser::parse(devicePath(kModuleConfigFile), objMachineInfo.getHardwareModel(),
                                     objMachineInfo.getHardwareCode(), vecConfigs);
        if (!vecConfigs.empty()) {
            objModuleConfigure.setModuleId(vecConfigs[0].getModuleId());
            objModuleConfigure.setDetail(vecConfigs[0].getDetail());
            objModuleConfigure.setParameters(vecConfigs[0].getParameters());
        }
    }

    SNS_CHECK(init(objModuleConfigure), "init(objModuleConfigure)", "%s", "");

    // Every scheme file written anew from the factory values.
    for (u32 s = 0; bDone && s < nSchemeSum; ++s) {
        const std::string strName = schemeFileName(static_cast<int>(s));
        std::string strBytes;
        if (readStoredFile(strName, strBytes) != StoredRead::Whole) {
            SNS_REPORT("StoredRead::Whole == readStoredFile(file_name)", "file_name(%s) not rewritten\n",
                       strName.c_str());
            bDone = false;
        }
    }

    m_nCurScheme = 0;
    return bDone;
}

void ISensorController::removeSchemeFiles() {
    sy_system(deleteSchemeFilesCommand().c_str(), kRemoveTimeout);
    // The pattern stops at scheme 3; the channel's higher schemes go as well.
    if (m_bThermal) {
        return;
    }
    for (u32 s = kSchemesCoveredByPattern; s < m_stSysConf.nSchemeSum; ++s) {
        unlink(schemeFileName(static_cast<int>(s)).c_str());
    }
}

std::string ISensorController::schemeFileName(int p_nScheme) const {
    return devicePath(schemeFilePath(m_bThermal, m_nCameraID, p_nScheme));
}

std::string ISensorController::deleteSchemeFilesCommand() const {
    char szGlob[128];
    if (m_bThermal) {
        snprintf(szGlob, sizeof(szGlob), "/mnt/mtd/code/config*/sensor-thermal*.cfg");
    } else {
        snprintf(szGlob, sizeof(szGlob), "/mnt/mtd/code/config*/sensor%d_[0-3].cfg", m_nCameraID);
    }
    // The root is quoted, the glob part stays open for the shell.
    const std::string strRoot = deviceRoot();
    std::string strCmd = "rm -rf ";
    if (!strRoot.empty()) {
        strCmd += shellQuote(strRoot);
    }
    return strCmd + szGlob;
}
