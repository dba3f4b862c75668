// Choosing schemes: setParamScheme/getParamScheme and the mode, which take
// both controller locks; switch_to, LPR_switch_to and judgeCurScheme, which
// are entered with the table lock held.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include <algorithm>
#include <cstring>

#include "ControllerInternal.h"

namespace {

// Waits in 500 ms steps until no reset, restore or switch is running.
void waitWhileBusy(const SensorState& p_stState) {
    // There is no upper bound: the loop lasts as long as a busy bit stays set. Both callers come
    // in with the controller locks held and keep them for the whole wait.
    while (p_stState.any(SensorState::kBusyMask)) {
        KetraTime::wait(KetraTime(0, 500000));
    }
}

}  // namespace

// Accepts 0 to nSchemeSum inclusive, the last being the factory row: with 4 schemes, 4 passes
// while 5 and -1 are reported and refused. The result of switch_to is dropped, so true does not
// say that each setting was taken.
bool ISensorController::setParamScheme(int p_nScheme) {
    SNS_API_LOCK();
    if (!(p_nScheme >= 0 && static_cast<u32>(p_nScheme) <= m_stSysConf.nSchemeSum)) {
        SNS_REPORT("p_nScheme >= 0 && (u32)p_nScheme <= m_stSysConf.nSchemeSum", "p_nScheme(%d)\n",
                   p_nScheme);
        return false;
    }
    if (m_ppUserKeyVal == nullptr) {
        SNS_REPORT("NULL != m_ppUserKeyVal", "p_nScheme(%d)\n", p_nScheme);
        return false;
    }
    waitWhileBusy(m_stState);
    switch_to(p_nScheme);
    return true;
}

bool ISensorController::getParamScheme(int& p_nScheme) {
    SNS_API_LOCK();
    p_nScheme = m_nCurScheme;
    return true;
}

// The mode decides whether sensorThread may switch schemes: at 0 its pass ends before the
// day/night and time steps. Waiting first keeps the mode from changing in the middle of a running
// switch.
bool ISensorController::setParamMode(int p_nMode) {
    SNS_API_LOCK();
    SNS_CHECK(0 == p_nMode || 1 == static_cast<u32>(p_nMode), "0 == p_nMode || 1 == p_nMode", "p_nMode(%d)\n",
              p_nMode);
    waitWhileBusy(m_stState);
    m_nParamMode = p_nMode;
    return true;
}

bool ISensorController::getParamMode(int& p_nMode) {
    SNS_API_LOCK();
    p_nMode = m_nParamMode;
    return true;
}

int ISensorController::switch_to(int p_nScheme, bool p_bForce) {
    SNS_ASSERT_TABLES_HELD();
    // A refused scheme is reported but still answers SNS_SUCCESS, and both scheme numbers stay as
    // they were.
    if (m_ppUserKeyVal == nullptr || static_cast<u32>(p_nScheme) > m_stSysConf.nSchemeSum) {
        SNS_REPORT("NULL != m_ppUserKeyVal && (u32)p_nScheme <= m_stSysConf.nSchemeSum", "p_nScheme(%d)\n",
                   p_nScheme);
        return SNS_SUCCESS;
    }
    // Set before the scheme numbers move, because isKeyValSame picks its reference row by this bit
    // while setParameters runs.
    StateBitScope objSwitching(m_stState, SensorState::bSwitchingScheme);
    m_nLastScheme = m_nCurScheme;
    m_nCurScheme = p_nScheme;
    // The LPR pass forces the switch when it comes back into a window: LPR_switch_to applied
    // day/night mode 0 in place of the row's own, so comparing rows does not tell what is in
    // effect.
    if (p_bForce) {
        setParameters(m_ppUserKeyVal[p_nScheme], m_nKeyValSum, false);
    } else {
        SNS_CHECK(SNS_SUCCESS == setParameters(m_ppUserKeyVal[m_nCurScheme], m_nKeyValSum, true),
                  "SNS_SUCCESS == setParameters(m_ppUserKeyVal[m_nCurScheme], m_nKeyValSum, true)",
                  "m_nCurScheme(%d) m_nKeyValSum(%d)\n", m_nCurScheme, m_nKeyValSum);
    }
    return SNS_SUCCESS;
}

// Applies a copy of the scheme's row with the day/night mode set to 0. Working on the copy leaves
// the mode recorded in the row for a later switch_to.
int ISensorController::LPR_switch_to(int p_nScheme) {
    SNS_ASSERT_TABLES_HELD();
    if (m_ppUserKeyVal == nullptr || m_pstKeyValLpr == nullptr ||
        static_cast<u32>(p_nScheme) > m_stSysConf.nSchemeSum) {
        SNS_REPORT(
            "NULL != m_ppUserKeyVal && NULL != m_pstKeyValLpr && (u32)p_nScheme <= m_stSysConf.nSchemeSum",
            "p_nScheme(%d)\n", p_nScheme);
        return SNS_SUCCESS;
    }
    StateBitScope objSwitching(m_stState, SensorState::bSwitchingScheme);
    m_nLastScheme = m_nCurScheme;
    m_nCurScheme = p_nScheme;
    // Bounds the copy to SENSOR_FCT_CAPACITY records; those of a longer row beyond that are not
    // applied here.
    const u32 nCount = std::min<u32>(m_nKeyValSum, SENSOR_FCT_CAPACITY);
    memcpy(m_pstKeyValLpr, m_ppUserKeyVal[p_nScheme], nCount * sizeof(KeyVal));
    const int nDnMode = findKeyInRow(m_pstKeyValLpr, nCount, KEY_DN_MODE);
    if (nDnMode >= 0) {
        m_pstKeyValLpr[nDnMode].value = 0;
    }
    setParameters(m_pstKeyValLpr, nCount, false);
    return SNS_SUCCESS;
}

// Picks the first user scheme whose daily window holds the device time, so the lower index wins
// where windows overlap. The end is exclusive: for 800 to 1800, 17:59 gives 1759 and matches,
// 18:00 does not. A window whose start is not before its end matches at no time.
int ISensorController::judgeCurScheme(int& nScheme, int& nSchedule) {
    SNS_ASSERT_TABLES_HELD();
    const KTDateTime stNow = KTDeviceTime::getCurrentTime();
    const u32 nNow = static_cast<u32>(stNow.wHour) * 100 + stNow.wMinute;
    nSchedule = 0;
    // The window fields are read by fixed position, not by key, so the rows must reach past
    // kPosEndMin.
    if (m_ppUserKeyVal != nullptr && m_nKeyValSum > kPosEndMin) {
        for (u32 s = 0; s < m_stSysConf.nSchemeSum; ++s) {
            const KeyVal* pRow = m_ppUserKeyVal[s];
            const u32 nStart = 100 * pRow[kPosStartHour].value + pRow[kPosStartMin].value;
            const u32 nEnd = 100 * pRow[kPosEndHour].value + pRow[kPosEndMin].value;
            if (nStart <= nNow && nNow < nEnd) {
                nScheme = static_cast<int>(s);
                nSchedule = 1;
                return SNS_SUCCESS;
            }
        }
    }
    // Scheme 0 is also the answer outside every window; nSchedule, still 0, tells this from a real
    // match on scheme 0.
    nScheme = 0;
    return SNS_SUCCESS;
}
