// flush with its daily-window check, restore, restoreAeMode and
// resetToLastParameters. flush, restore and resetToLastParameters take both
// controller locks (paramCheck runs under them); restoreAeMode takes none,
// each restore takes them.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include <cstring>

#include "ControllerInternal.h"

namespace {

// Window bounds as hour x 100 + minute.
const u32 kWindowMax = 2400;
// What flush's window check answers besides 0.
const int kWindowStartBad = 505;
const int kWindowEndBad = 506;
const int kWindowEmpty = 507;

}  // namespace

int ISensorController::paramCheck() {
    if (m_ppUserKeyVal == nullptr || static_cast<u32>(m_nCurScheme) > m_stSysConf.nSchemeSum ||
        m_nKeyValSum <= kPosEndMin) {
        return -1;
    }
    const KeyVal* pRow = m_ppUserKeyVal[m_nCurScheme];
    // In 64 bits: a huge hour must not wrap round into a valid window.
    const unsigned long long nStart = 100ULL * pRow[kPosStartHour].value + pRow[kPosStartMin].value;
    const unsigned long long nEnd = 100ULL * pRow[kPosEndHour].value + pRow[kPosEndMin].value;
    if (nStart > kWindowMax) {
        return kWindowStartBad;
    }
    if (nEnd > kWindowMax) {
        return kWindowEndBad;
    }
    return nStart < nEnd ? 0 : kWindowEmpty;
}

int ISensorController::flush() {
    SNS_API_LOCK();
    if (m_ppUserKeyVal == nullptr || static_cast<u32>(m_nCurScheme) >= m_stSysConf.nSchemeSum) {
        return 0;
    }
    const int nCheck = paramCheck();
    if (0 != nCheck) {
        return nCheck;
    }
    const u32 nScheme = static_cast<u32>(m_nCurScheme);
    std::vector<bool>& vecUnread = side().vecSchemeUnread;
    const bool bUnread = nScheme < vecUnread.size() && vecUnread[nScheme];
    const int nRet =
        schemeRowToFile(schemeFileName(m_nCurScheme), m_ppUserKeyVal[nScheme], m_nKeyValSum, bUnread);
    if (nRet == SNS_SUCCESS && bUnread) {
        vecUnread[nScheme] = false;
    }
    return nRet;
}

int ISensorController::restore(int p_nKey) {
    SNS_API_LOCK();
    int nPos = -1;
    if (m_ppUserKeyVal != nullptr && static_cast<u32>(m_nCurScheme) <= m_stSysConf.nSchemeSum) {
        nPos = findKeyInRow(m_ppUserKeyVal[m_nCurScheme], m_nKeyValSum, static_cast<u32>(p_nKey));
    }
    if (-1 == nPos) {
        SNS_REPORT("-1 != nPos", "restore key(%d) failed! make sure it is sensor ui key \n", p_nKey);
        return -1;
    }
    // A copy: a handler that adjusts the value must not change the recorded one.
    KeyVal stRecord = m_ppUserKeyVal[m_nCurScheme][nPos];
    return setParameters(&stRecord, 1, false);
}

bool ISensorController::restoreAeMode() {
    if (m_bHasLens && 0 != restore(KEY_AUTO_FOCUS_MODE)) {
        return false;
    }
    if (m_bThermal) {
        return true;
    }
    return 0 == restore(KEY_EXPOSE_MODE);
}

bool ISensorController::resetToLastParameters() {
    SNS_API_LOCK();
    if (m_ppUserKeyVal == nullptr || m_pstKeyValTmp == nullptr ||
        static_cast<u32>(m_nCurScheme) >= m_stSysConf.nSchemeSum) {
        return true;
    }
    std::string strFile = schemeFileName(m_nCurScheme);
    StateBitScope objRestoring(m_stState, SensorState::bRestoringLast);
    // Read by key into a copy of the row: records the file lacks keep the current
    // values and are skipped as unchanged, and a file of another layout sets
    // each of its keys once.
    memcpy(m_pstKeyValTmp, m_ppUserKeyVal[m_nCurScheme], sizeof(KeyVal) * m_nKeyValSum);
    // A file that cannot be read (reported) changes nothing.
    if (loadSchemeRow(strFile, m_pstKeyValTmp, m_nKeyValSum, true, SNS_SITE()) == StoredRead::Failed) {
        return false;
    }
    return 0 == setParameters(m_pstKeyValTmp, m_nKeyValSum, true);
}
