// init and its steps, uinit and resetParameters. init and uinit take no lock
// of their own (inside resetParameters they run with both controller locks,
// which resetParameters takes).
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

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
StoredRead loadSchemeRow(const std::string& p_strName, KeyVal* p_pRow, u32 p_nCount, bool p_bReportMissing,
                         const SnsSite& p_stSite) {
    u32 nUnknown = 0;
    const StoredRead eRead = schemeRowFromFile(p_strName, p_pRow, p_nCount, p_bReportMissing, nUnknown);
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

// resetParameters above the debug level: the first module configuration of
// the device as the host reads it, in place of the one init was given.
void moduleConfigurationOfDevice(ModuleConfigure& p_objModuleConfigure) {
    MachineInfo objMachineInfo;
    SystemInfoParser::parseMachineInfo(devicePath(kMachineInfoFile), objMachineInfo);
    std::vector<ModuleConfigure> vecConfigs;
    ModuleConfigureParser::parse(devicePath(kModuleConfigFile), objMachineInfo.getHardwareModel(),
                                 objMachineInfo.getHardwareCode(), vecConfigs);
    if (!vecConfigs.empty()) {
        p_objModuleConfigure.setModuleId(vecConfigs[0].getModuleId());
        p_objModuleConfigure.setDetail(vecConfigs[0].getDetail());
        p_objModuleConfigure.setParameters(vecConfigs[0].getParameters());
    }
}

}  // namespace

// The steps of init and resetParameters; their lines name the operation (p_stSite).
struct LifecycleSteps {
    // A running controller is torn down first.
    static void tearDownRunning(ISensorController& c) {
        if (c.m_stState.any(SensorState::bInitialized)) {
            c.uinit();
        }
    }

    // System configuration: device type, schemes, the merged style; the
    // machine information it reads is handed back for the later steps.
    static void systemConfiguration(ISensorController& c, const ModuleConfigure& p_objModuleConfigure,
                                    MachineInfo& p_objMachineInfo, const SnsSite& p_stSite) {
        SNS_CHECK_AT(
            p_stSite,
            SNS_SUCCESS == initSysConf(c.m_nCameraID, p_objModuleConfigure, &c.m_stSysConf, p_objMachineInfo),
            "SNS_SUCCESS == initSysConf(m_nCameraID,p_objModuleConfigure, &m_stSysConf)", "%s", "");
    }

    // Factory values: the LPR scratch table, and the values of the
    // capability-trimmed style in a collection buffer for the scheme block.
    static std::unique_ptr<KeyVal[]> factoryValues(ISensorController& c, const SnsSite& p_stSite) {
        std::unique_ptr<KeyVal[]> pFctBuffer = std::make_unique<KeyVal[]>(SENSOR_FCT_CAPACITY);
        c.m_pstKeyValLpr = new KeyVal[SENSOR_FCT_CAPACITY]();
        c.m_nKeyValSum = 0;
        static char szNoStyle[1] = {'\0'};
        char* szStyle = c.m_stSysConf.szUIStyle != nullptr ? c.m_stSysConf.szUIStyle : szNoStyle;
        SNS_CHECK_AT(p_stSite,
                     SNS_SUCCESS == getFctData(c.m_nCameraID, szStyle, pFctBuffer.get(), &c.m_nKeyValSum,
                                               loadFlag(c.m_bShowWDRFalg), loadFlag(c.m_bShowLDCFlag)),
                     "SNS_SUCCESS == getFctData(m_nCameraID,m_stSysConf.szUIStyle, m_pFctKeyVal, "
                     "&m_nKeyValSum,m_bShowWDRFalg,m_bShowLDCFlag)",
                     "m_nKeyValSum(%d)\n", c.m_nKeyValSum);
        if (c.m_nKeyValSum > SENSOR_FCT_CAPACITY) {
            c.m_nKeyValSum = SENSOR_FCT_CAPACITY;
        }
        return pFctBuffer;
    }

    // Scheme block: user rows, then the factory row, which takes the
    // collected values; the collection buffer is freed.
    static void schemeBlock(ISensorController& c, std::unique_ptr<KeyVal[]> p_pFctBuffer,
                            const SnsSite& p_stSite) {
        SNS_CHECK_AT(p_stSite, c.m_stSysConf.nSchemeSum <= kMaxSchemes,
                     "m_stSysConf.nSchemeSum <= kMaxSchemes", "m_stSysConf.nSchemeSum(%u)\n",
                     c.m_stSysConf.nSchemeSum);
        if (c.m_stSysConf.nSchemeSum > kMaxSchemes) {
            c.m_stSysConf.nSchemeSum = kDefaultSchemeSum;
        }
        const u32 nSchemeSum = c.m_stSysConf.nSchemeSum;
        c.m_ppUserKeyVal = newSchemeRows(nSchemeSum, c.m_nKeyValSum);
        c.m_pFctKeyVal = c.m_ppUserKeyVal[nSchemeSum];
        memcpy(c.m_pFctKeyVal, p_pFctBuffer.get(), sizeof(KeyVal) * c.m_nKeyValSum);
        p_pFctBuffer.reset();
    }

    // Version stamp: the stored version, 0 when it could not be read whole.
    // Only an absent stamp or a whole one of another version deletes the
    // settings; one that cannot be read (reported) leaves them.
    static u32 checkVersionStamp(ISensorController& c, const SnsSite& p_stSite) {
        u32 nStored = 0;
        const StoredRead eStamp = readVersionStamp(nStored);
        if (eStamp != StoredRead::Whole) {
            nStored = 0;
        }
        if (eStamp == StoredRead::Failed) {
            SNS_NOTICE_AT(p_stSite, "the version stamp could not be read; the scheme files are kept\n");
        } else if (nStored != c.m_nVersion) {
            SNS_WARN_AT(
                p_stSite,
                "check the sensor version,   local(%u) --> libsensordll.so(%u), source the cmd: rm -rf "
                "/mnt/mtd/code/config*/sensor*\n",
                nStored, c.m_nVersion);
            c.removeSchemeFiles();
        }
        return nStored;
    }

    // Device flags from the machine information and the detail text: limited
    // infrared power, lens, LPR device.
    static void deviceFlags(ISensorController& c, const MachineInfo& p_objMachineInfo) {
        DeviceType objDeviceType;
        objDeviceType.setDeviceTypeId(p_objMachineInfo.getDeviceType());
        const std::string strDetail =
            boundedText(c.m_stSysConf.moduleConfig.szDetail, sizeof(c.m_stSysConf.moduleConfig.szDetail));
        c.m_bisLimitedIrPower = strDetail.find("(isInfrared=17)") != std::string::npos;
        if (c.m_bisLimitedIrPower) {
            printf("#### m_bisLimitedIrPower is true!\n");
            fflush(stdout);
        }
        c.m_bHasLens = detailHasLens(strDetail.c_str());
        c.m_bLprDevice = objDeviceType.getDeviceTypeId() == kLprDeviceType &&
                         strDetail.find("(isInfrared=0)") == std::string::npos &&
                         strDetail.find("(isInfrared=1)") == std::string::npos;
    }

    // Scheme files: created from the factory values when missing, then read.
    // One that cannot be read is left as it is; its row keeps the factory
    // values and a flush sets the file aside before replacing it. The
    // scheme-mode flags follow scheme 0.
    static void schemeFiles(ISensorController& c, const SnsSite& p_stSite) {
        // A freshly formatted flash may lack their directory.
        mkdir(devicePath(kSchemeDir).c_str(), 0755);
        const u32 nSchemeSum = c.m_stSysConf.nSchemeSum;
        c.side().vecSchemeUnread.assign(nSchemeSum, false);
        for (u32 s = 0; s < nSchemeSum; ++s) {
            c.side().vecSchemeUnread[s] = readSchemeFile(c, s, p_stSite) == StoredRead::Failed;
            if (s == 0) {
                schemeModeFlags(c);
            }
        }
    }

    // Scheme s read by key into a row that starts as a copy of the factory
    // row; a missing file is created first.
    static StoredRead readSchemeFile(ISensorController& c, u32 s, const SnsSite& p_stSite) {
        std::string strName = c.schemeFileName(static_cast<int>(s));
        memcpy(c.m_ppUserKeyVal[s], c.m_pFctKeyVal, sizeof(KeyVal) * c.m_nKeyValSum);
        // A missing file is created silently; one still missing afterwards is reported.
        StoredRead eRead = loadSchemeRow(strName, c.m_ppUserKeyVal[s], c.m_nKeyValSum, false, p_stSite);
        if (eRead == StoredRead::Missing) {
            createSchemeFile(c, s, strName);
            memcpy(c.m_ppUserKeyVal[s], c.m_pFctKeyVal, sizeof(KeyVal) * c.m_nKeyValSum);
            eRead = loadSchemeRow(strName, c.m_ppUserKeyVal[s], c.m_nKeyValSum, true, p_stSite);
        }
        return eRead;
    }

    // A missing scheme file written from the factory row: scheme 1 of an LPR
    // device with its night values; otherwise scheme 0 sets the factory
    // row's scheme mode to 0 first.
    static void createSchemeFile(ISensorController& c, u32 s, std::string& p_strName) {
        KeyVal* pSource = c.m_pFctKeyVal;
        if (c.m_bLprDevice) {
            if (s == 1) {
                memcpy(c.m_pstKeyValLpr, c.m_pFctKeyVal, sizeof(KeyVal) * c.m_nKeyValSum);
                applyLprNightValues(c.m_pstKeyValLpr, c.m_nKeyValSum);
                pSource = c.m_pstKeyValLpr;
            }
        } else if (s == 0) {
            c.setKeyValToCache(c.m_stSysConf.nSchemeSum, KEY_SCHEME_MODE, 0, true);
        }
        keyValToFile(&p_strName[0], pSource, c.m_nKeyValSum);
    }

    // The scheme-mode flags from scheme 0's key 8000.
    static void schemeModeFlags(ISensorController& c) {
        u32 nMode = 0;
        if (c.getKeyValFromCache(0, KEY_SCHEME_MODE, nMode) >= 0) {
            c.m_bSchemeByTime = (nMode == 1);
            c.m_bSchemeByDayNight = (nMode == 2);
        }
    }

    // The stamp is written only when it does not hold this version already.
    static void writeVersionStamp(ISensorController& c, u32 p_nStored, const SnsSite& p_stSite) {
        if (p_nStored != c.m_nVersion) {
            SNS_CHECK_AT(p_stSite, SNS_SUCCESS == setVersion(c.m_nVersion),
                         "SNS_SUCCESS == setVersion(m_nVersion)", "m_nVersion(%d)\n", c.m_nVersion);
        }
    }

    // The key-command table, and the scratch table of one row.
    static void keyCmdTable(ISensorController& c) {
        c.buildKeyCmdMap();
        c.m_pstKeyValTmp = new KeyVal[c.m_nKeyValSum]();
    }

    // First application, then one pass of the thread body here: scheme 0
    // unless the scheme mode selects by time or by day/night.
    static void firstApplication(ISensorController& c) {
        if (!c.m_bSchemeByDayNight && !c.m_bSchemeByTime) {
            c.switch_to(0);
        }
        c.sensorThread();
    }

    // The sensor thread is started.
    static void startThread(ISensorController& c, const SnsSite& p_stSite) {
        SNS_CHECK_AT(p_stSite, c.m_pSensorThread != nullptr && c.m_pSensorThread->start(),
                     "m_pSensorThread->start()", "%s", "");
    }

    // Feature flags from the video stream module, when one is set: WDR, lens
    // distortion correction, the Beaway flag.
    static void featureFlags(ISensorController& c, const MachineInfo& p_objMachineInfo) {
        if (c.m_pVideoStreamModule == nullptr) {
            return;
        }
        storeFlag(c.m_bShowWDRFalg, true);
        storeFlag(c.m_bShowLDCFlag, false);
        setshowBeawayFalg(true);
        std::vector<AVStreamParam> vecStreams;
        c.m_pVideoStreamModule->getAVStreamParams(vecStreams);
        const std::string& strModel = p_objMachineInfo.getHardwareModel();
        const bool bSmallStreamModel = strModel == "Hi3516AV200" || strModel == "Hi3516AV200Thermal";
        for (const AVStreamParam& objStream : vecStreams) {
            if (bSmallStreamModel && objStream.getVideoEncoderType() == 1 &&
                objStream.getVideoHeight() <= 255) {
                setshowBeawayFalg(false);
            }
        }
        LimitedFramesWDRModeParam objLimited;
        c.m_pVideoStreamModule->getLimitedFramesWDRModeParam(c.m_nCameraID, objLimited);
        if (objLimited.getLimitFramesModeId() == 0 && objLimited.getLimitWdr() == 1) {
            storeFlag(c.m_bShowWDRFalg, false);
        }
        if (objLimited.getLDCSupport() && objLimited.getLDCSwitch()) {
            storeFlag(c.m_bShowLDCFlag, true);
        }
    }

    // resetParameters: the channel's scheme files deleted; false, each named,
    // when some could not be (read-only or failing flash).
    static bool schemeFilesDeleted(ISensorController& c, const SnsSite& p_stSite) {
        c.removeSchemeFiles();
        bool bDone = true;
        for (u32 s = 0; s < c.m_stSysConf.nSchemeSum; ++s) {
            const std::string strName = c.schemeFileName(static_cast<int>(s));
            struct stat st;
            if (lstat(strName.c_str(), &st) == 0 || errno != ENOENT) {
                SNS_REPORT_AT(p_stSite, "ENOENT == errno after lstat(file_name)",
                              "file_name(%s) not deleted\n", strName.c_str());
                bDone = false;
            }
        }
        return bDone;
    }

    // resetParameters: the configuration this controller was initialised with.
    static ModuleConfigure startConfiguration(const ISensorController& c) {
        const ModuleConfig& stConfig = c.m_stSysConf.moduleConfig;
        ModuleConfigure objModuleConfigure;
        objModuleConfigure.setModuleId(stConfig.nModuleId);
        objModuleConfigure.setDetail(boundedText(stConfig.szDetail, sizeof(stConfig.szDetail)));
        objModuleConfigure.setParameters(boundedText(stConfig.szParameters, sizeof(stConfig.szParameters)));
        return objModuleConfigure;
    }

    // resetParameters: every scheme file of the configuration init has just
    // read written anew from the factory values; false, naming the first that
    // was not.
    static bool schemeFilesRewritten(ISensorController& c, const SnsSite& p_stSite) {
        for (u32 s = 0; s < c.m_stSysConf.nSchemeSum; ++s) {
            const std::string strName = c.schemeFileName(static_cast<int>(s));
            std::string strBytes;
            if (readStoredFile(strName, strBytes) != StoredRead::Whole) {
                SNS_REPORT_AT(p_stSite, "StoredRead::Whole == readStoredFile(file_name)",
                              "file_name(%s) not rewritten\n", strName.c_str());
                return false;
            }
        }
        return true;
    }
};

bool ISensorController::init(const ModuleConfigure& p_objModuleConfigure) {
    const SnsSite stSite = SNS_SITE();
    LifecycleSteps::tearDownRunning(*this);

    // uinit has cleared bInitialized; init's end sets it.
    StateBitScope objInitializing(m_stState, SensorState::bInitializing);
    objInitializing.setAtEnd(SensorState::bInitialized);

    MachineInfo objMachineInfo;
    LifecycleSteps::systemConfiguration(*this, p_objModuleConfigure, objMachineInfo, stSite);
    std::unique_ptr<KeyVal[]> pFctBuffer = LifecycleSteps::factoryValues(*this, stSite);
    LifecycleSteps::schemeBlock(*this, std::move(pFctBuffer), stSite);
    const u32 nStored = LifecycleSteps::checkVersionStamp(*this, stSite);
    LifecycleSteps::deviceFlags(*this, objMachineInfo);
    LifecycleSteps::schemeFiles(*this, stSite);
    LifecycleSteps::writeVersionStamp(*this, nStored, stSite);
    LifecycleSteps::keyCmdTable(*this);
    LifecycleSteps::firstApplication(*this);
    LifecycleSteps::startThread(*this, stSite);
    LifecycleSteps::featureFlags(*this, objMachineInfo);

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
    const SnsSite stSite = SNS_SITE();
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

    bool bDone = LifecycleSteps::schemeFilesDeleted(*this, stSite);
    ModuleConfigure objModuleConfigure = LifecycleSteps::startConfiguration(*this);
    uinit();
    if (g_nDebugLevel > kSnsDebugAbove) {
        moduleConfigurationOfDevice(objModuleConfigure);
    }
    SNS_CHECK(init(objModuleConfigure), "init(objModuleConfigure)", "%s", "");
    bDone = bDone && LifecycleSteps::schemeFilesRewritten(*this, stSite);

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
