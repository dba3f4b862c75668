#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

namespace {

// The scheme of the day/night state: 1 at night, 0 by day.
int dayNightScheme(ISensorController& p_objCtrl) {
    int nState = 0;
    p_objCtrl.doIaCmd(IA_CMD_DN_STATE, IA_CMD_OPT_GET, &nState);
    return (nState != 0) ? 1 : 0;
}

// Holds the table lock for one pass unless this thread already holds it.
class PassLock {
  public:
    PassLock(std::mutex& table, std::atomic<std::thread::id>& owner)
        : m_table(table), m_owner(owner), m_bTaken(false), m_bHeld(false) {
        if (m_owner.load() == std::this_thread::get_id()) {
            m_bHeld = true;
        } else if (m_table.try_lock()) {
            m_owner.store(std::this_thread::get_id());
            m_bTaken = true;
            m_bHeld = true;
        }
    }
    ~PassLock() {
        if (m_bTaken) {
            m_owner.store(std::thread::id());
            m_table.unlock();
        }
    }
    bool held() const { return m_bHeld; }

  private:
    PassLock(const PassLock&) = delete;
    PassLock& operator=(const PassLock&) = delete;
    std::mutex& m_table;
    std::atomic<std::thread::id>& m_owner;
    bool m_bTaken;
    bool m_bHeld;
};

}  // namespace

int ISensorController::sensorThread() {
    if (!m_stState.any(SensorState::bResetting)) {
        KetraTime::wait(KetraTime(1, 0));
    }

    // A pending request for this channel.
    if (takePassRequest(m_nCameraID) == KEY_MIXSTREAM_THERMAL_TO_VISION_SYNC_FOV) {
        sync_fov();
    }

    // The tables are busy with a host call: try again next pass.
    PassLock objLock(side().objTableMutex, side().idTableOwner);
    if (!objLock.held()) {
        return 0;
    }

    if (m_nParamMode == 0) {
        return 0;
    }

    int nScheme = 0;
    if (m_bSchemeByDayNight) {
        nScheme = dayNightScheme(*this);
        if (m_nCurScheme == nScheme || m_stState.any(SensorState::kBusyMask)) {
            return 0;
        }
        SNS_CHECK(SNS_SUCCESS == switch_to(nScheme), "SNS_SUCCESS == switch_to(nScheme)", "nScheme(%d)\n",
                  nScheme);
        return 0;
    }
    if (!m_bSchemeByTime) {
        return 0;
    }

    int nSchedule = 0;
    SNS_CHECK(SNS_SUCCESS == judgeCurScheme(nScheme, nSchedule),
              "SNS_SUCCESS == judgeCurScheme(nScheme, nSchedule)", "nScheme(%d)\n", nScheme);

    if (!m_bLprDevice) {
        if (m_nCurScheme != nScheme && !m_stState.any(SensorState::kBusyMask)) {
            SNS_CHECK(SNS_SUCCESS == switch_to(nScheme), "SNS_SUCCESS == switch_to(nScheme)", "nScheme(%d)\n",
                      nScheme);
        }
        return 0;
    }

    if (nSchedule == 0) {
        // Outside every window: day or night scheme, applied with the day/night mode held.
        nScheme = dayNightScheme(*this);
        if (m_nLastSchedule == 0 && m_nCurScheme == nScheme) {
            return 0;
        }
        if (m_stState.any(SensorState::kBusyMask)) {
            return 0;
        }
        LPR_switch_to(nScheme);
        m_nLastSchedule = 0;
        return 0;
    }

    if (m_nLastSchedule == 1 && m_nCurScheme == nScheme) {
        return 0;
    }
    if (m_stState.any(SensorState::kBusyMask)) {
        return 0;
    }
    if (m_nLastSchedule == 1) {
        SNS_CHECK(SNS_SUCCESS == switch_to(nScheme), "SNS_SUCCESS == switch_to(nScheme)", "nScheme(%d)\n",
                  nScheme);
    } else {
        SNS_CHECK(SNS_SUCCESS == switch_to(nScheme, true), "SNS_SUCCESS == switch_to(nScheme, true)",
                  "nScheme(%d)\n", nScheme);
    }
    m_nLastSchedule = 1;
    return 0;
}
