// The text forms of the settings: setParameters and getParameters on pair
// texts, getAllParameters, SensorCheck. setParameters (text) and
// getAllParameters take both controller locks; getParameters takes them per
// key through getParameter; parseSensorParameter and SensorCheck take none.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ControllerInternal.h"
#include "DevicePath.h"
#include "DynamicRanges.h"
#include "XmlExt.h"

namespace {

void printIdsFailure(int p_nLine, const std::string& p_strIds) {
    printf("%s%d getParameters fail p_strIds = %s \n", SNS_SOURCE_FILE, p_nLine, p_strIds.c_str());
    fflush(stdout);
}

}  // namespace

int ISensorController::setParameters(const std::string& p_Parameters, bool p_bSave) {
    SNS_API_LOCK();
    SNS_DBG("p_Parameters1111111111(%s)\n", p_Parameters.c_str());
    if (m_pstKeyValTmp == nullptr) {
        SNS_REPORT("NULL != m_pstKeyValTmp", "not initialized, p_Parameters(%s)\n", p_Parameters.c_str());
        return -1;
    }
    u32 nCount = 0;
    const u32 nDropped = keyval_str2st_bounded(p_Parameters, m_pstKeyValTmp, m_nKeyValSum, &nCount);
    SNS_CHECK(0 == nDropped, "nCount <= m_nKeyValSum", "%u groups beyond m_nKeyValSum(%u) ignored\n",
              nDropped, m_nKeyValSum);
    return setParameters(m_pstKeyValTmp, nCount, p_bSave);
}

bool ISensorController::parseSensorParameter(const std::string& p_strIds,
                                             std::vector<std::string>& p_vecIds) {
    if (p_strIds.empty() || p_strIds[0] != '(') {
        return false;
    }
    const size_t nClose = p_strIds.find(')');
    if (nClose == std::string::npos || nClose != p_strIds.size() - 1 || nClose < 2) {
        return false;
    }
    StringHandler::split(p_strIds.substr(1, nClose - 1), p_vecIds, ",");
    return !p_vecIds.empty();
}

bool ISensorController::getParameters(const std::string& p_strIds, std::string& out_Parameters) {
    std::vector<std::string> vecIds;
    if (!parseSensorParameter(p_strIds, vecIds)) {
        printIdsFailure(__LINE__, p_strIds);
        return false;
    }
    out_Parameters.clear();
    int nVal = 0;
    char szGroup[32];
    for (const std::string& strId : vecIds) {
        const int nKey = atoi(strId.c_str());
        if (getParameter(nKey, nVal)) {
            snprintf(szGroup, sizeof(szGroup), "(%d,%d)", nKey, nVal);
            out_Parameters += szGroup;
        }
    }
    printf("@@ out_Parameters = %s @@\n", out_Parameters.c_str());
    fflush(stdout);
    return true;
}

bool ISensorController::getAllParameters(std::string& out_Parameters) {
    SNS_API_LOCK();
    char szTmp[128];
    snprintf(szTmp, sizeof(szTmp), kMergeStyleFile, m_nCameraID);
    TiXmlDocument objStyleXmlDoc;
    SNS_CHECK(LoadXmlFile(objStyleXmlDoc, devicePath(szTmp).c_str(), TIXML_ENCODING_UTF8),
              "objStyleXmlDoc.LoadFile(filename, TIXML_ENCODING_UTF8)", "%s", "");

    // A maximum shutter with the style's own option list is answered from the file.
    int nMaxShutter = kStyleOwnListFrom;
    getDnaValbyCmdId(objStyleXmlDoc.RootElement(), KEY_MAX_SHUTTER, nMaxShutter);

    if (m_ppUserKeyVal == nullptr || static_cast<u32>(m_nCurScheme) > m_stSysConf.nSchemeSum) {
        return true;
    }
    KeyVal* pRow = m_ppUserKeyVal[m_nCurScheme];
    if (nMaxShutter < kStyleOwnListFrom) {
        SNS_CHECK(
            SNS_SUCCESS == keyval_correct(m_nCameraID - 1, pRow, m_nKeyValSum),
            "SNS_SUCCESS == keyval_correct(m_nCameraID - 1, m_ppUserKeyVal[m_nCurScheme], m_nKeyValSum)",
            "m_nCurScheme(%d) m_nKeyValSum(%d)\n", m_nCurScheme, m_nKeyValSum);
        keyval_st2str(out_Parameters, pRow, m_nKeyValSum);
        return true;
    }
    if (static_cast<u32>(m_nCurScheme) >= m_stSysConf.nSchemeSum || m_pstKeyValTmp == nullptr) {
        return true;
    }
    // Read by key into a copy of the row: records a short or missing file lacks
    // answer with the current values, and a file of another layout neither
    // repeats nor drops a key.
    // A file that cannot be read (reported) gives no answer.
    memcpy(m_pstKeyValTmp, pRow, sizeof(KeyVal) * m_nKeyValSum);
    if (loadSchemeRow(schemeFileName(m_nCurScheme), m_pstKeyValTmp, m_nKeyValSum, true, SNS_SITE()) ==
        StoredRead::Failed) {
        return false;
    }
    keyval_st2str(out_Parameters, m_pstKeyValTmp, m_nKeyValSum);
    return true;
}

int ISensorController::SensorCheck(std::string& p_strParam) {
    std::vector<std::string> vecIds;
    if (!parseSensorParameter(p_strParam, vecIds)) {
        printIdsFailure(__LINE__, p_strParam);
        return 0;
    }
    // Missing items read as 0.
    vecIds.resize(3 > vecIds.size() ? 3 : vecIds.size());
    ia_sensor_check_st stCheck;
    stCheck.param1 = atoi(vecIds[0].c_str());
    stCheck.mode = atoi(vecIds[1].c_str());
    stCheck.param3 = atoi(vecIds[2].c_str());
    stCheck.result = 0;
    const int nOpt = (2 == stCheck.mode) ? IA_CMD_OPT_GET : IA_CMD_OPT_SET;
    const int nRet = ia_ioctrl_v2(m_nCameraID - 1, IA_CMD_SENSOR_CHECK, nOpt, &stCheck);
    if (2 == stCheck.mode) {
        char szResult[16];
        snprintf(szResult, sizeof(szResult), "%d", stCheck.result);
        p_strParam = szResult;
    }
    return nRet;
}
