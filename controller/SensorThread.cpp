// The sensor thread's pass: the field-of-view request, then the switch by
// day/night or by time. Entered on the sensor thread with no lock held; the
// switch part runs under the table lock, only try-locked (PassLock).
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

namespace {

// The scheme of the day/night state: 1 at night, 0 by day.
int dayNightScheme(ISensorController& p_objCtrl) {
    int nState = 0;
    p_objCtrl.doIaCmd(IA_CMD_DN_STATE, IA_CMD_OPT_GET, &nState);
    return (nState != 0) ? 1 : 0;
}

// Holds the table lock for one pass unless this thread already holds it. A
// host call that holds it is waited for up to kPassFirstPolls polls while the
// later host calls stand back; a reset or tear-down is never waited for.
class PassLock {
  public:
    PassLock(ControllerSide& side, const SensorState& state) : m_side(side), m_bTaken(false), m_bHeld(false) {
        if (m_side.objTableMutex.heldHere()) {
            m_bHeld = true;
            return;
        }
        const u32 nGiveUp = SensorState::bResetting | SensorState::bUninitializing;
        m_bTaken = m_side.objTableMutex.try_lock();
        if (!m_bTaken && !state.any(nGiveUp)) {
            m_side.bPassWaiting.store(true);
            for (int n = 0; n < kPassFirstPolls && !m_bTaken && !state.any(nGiveUp); ++n) {
                std::this_thread::sleep_for(kPassPoll);
                m_bTaken = m_side.objTableMutex.try_lock();
            }
            m_side.bPassWaiting.store(false);
        }
        if (m_bTaken) {
            m_bHeld = true;
        }
    }
    ~PassLock() {
        if (m_bTaken) {
            m_side.objTableMutex.unlock();
        }
    }
    bool held() const { return m_bHeld; }

  private:
    PassLock(const PassLock&) = delete;
    PassLock& operator=(const PassLock&) = delete;
    ControllerSide& m_side;
    bool m_bTaken;
    bool m_bHeld;
};

}  // namespace

// The steps of a pass that switches the scheme; their lines name the pass
// (p_stSite). Each runs with the table lock held and makes no switch while a
// reset, a restore or a switch is under way.
struct PassSteps {
    // By day/night: the scheme of the day/night state.
    static void byDayNight(ISensorController& c, const SnsSite& p_stSite) {
        const int nScheme = dayNightScheme(c);
        if (c.m_nCurScheme == nScheme || c.m_stState.any(SensorState::kBusyMask)) {
            return;
        }
        SNS_CHECK_AT(p_stSite, SNS_SUCCESS == c.switch_to(nScheme), "SNS_SUCCESS == switch_to(nScheme)",
                     "nScheme(%d)\n", nScheme);
    }

    // By time: the scheme of the daily windows; an LPR device tells a window
    // from the time outside every window.
    static void byTime(ISensorController& c, const SnsSite& p_stSite) {
        int nScheme = 0;
        int nSchedule = 0;
        SNS_CHECK_AT(p_stSite, SNS_SUCCESS == c.judgeCurScheme(nScheme, nSchedule),
                     "SNS_SUCCESS == judgeCurScheme(nScheme, nSchedule)", "nScheme(%d)\n", nScheme);
        if (!c.m_bLprDevice) {
            if (c.m_nCurScheme != nScheme && !c.m_stState.any(SensorState::kBusyMask)) {
                SNS_CHECK_AT(p_stSite, SNS_SUCCESS == c.switch_to(nScheme),
                             "SNS_SUCCESS == switch_to(nScheme)", "nScheme(%d)\n", nScheme);
            }
            return;
        }
        if (nSchedule == 0) {
            lprOutsideWindows(c);
        } else {
            lprInWindow(c, nScheme, p_stSite);
        }
    }

    // Outside every window: day or night scheme, applied with the day/night mode held.
    static void lprOutsideWindows(ISensorController& c) {
        const int nScheme = dayNightScheme(c);
        if (c.m_nLastSchedule == 0 && c.m_nCurScheme == nScheme) {
            return;
        }
        if (c.m_stState.any(SensorState::kBusyMask)) {
            return;
        }
        c.LPR_switch_to(nScheme);
        c.m_nLastSchedule = 0;
    }

    // Inside a window: its scheme, forced when the pass before was outside every window.
    static void lprInWindow(ISensorController& c, int p_nScheme, const SnsSite& p_stSite) {
        if (c.m_nLastSchedule == 1 && c.m_nCurScheme == p_nScheme) {
            return;
        }
        if (c.m_stState.any(SensorState::kBusyMask)) {
            return;
        }
        if (c.m_nLastSchedule == 1) {
            SNS_CHECK_AT(p_stSite, SNS_SUCCESS == c.switch_to(p_nScheme), "SNS_SUCCESS == switch_to(nScheme)",
                         "nScheme(%d)\n", p_nScheme);
        } else {
            SNS_CHECK_AT(p_stSite, SNS_SUCCESS == c.switch_to(p_nScheme, true),
                         "SNS_SUCCESS == switch_to(nScheme, true)", "nScheme(%d)\n", p_nScheme);
        }
        c.m_nLastSchedule = 1;
    }
};

int ISensorController::sensorThread() {
    if (!m_stState.any(SensorState::bResetting)) {
        KetraTime::wait(KetraTime(1, 0));
    }

    // A pending request for this channel.
    if (takePassRequest(m_nCameraID) == KEY_MIXSTREAM_THERMAL_TO_VISION_SYNC_FOV) {
        sync_fov();
    }

    // The tables are busy with a host call past the bound, or a reset: try again next pass.
    PassLock objLock(side(), m_stState);
    if (!objLock.held() || m_nParamMode == 0) {
        return 0;
    }

    if (m_bSchemeByDayNight) {
        PassSteps::byDayNight(*this, SNS_SITE());
    } else if (m_bSchemeByTime) {
        PassSteps::byTime(*this, SNS_SITE());
    }
    return 0;
}
