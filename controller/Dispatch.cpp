// Calls into the image-adjust layer and the video stream module (doIaCmd and
// its variants, notifyToVideo). Entered with whatever the caller holds: both
// controller locks from a locked operation, the table lock alone from a
// pass, none from the direct accessors and the lens; the zoom/focus lock is
// taken only to copy the lens lock settings.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"
#include "SensorKeyFacts.h"

namespace {

constexpr IaCmd kCmdAutoFocusOnce = keyfacts::cmdOf(KEY_AUTO_FOCUS_ONCE);
constexpr IaCmd kCmdSyncFov = keyfacts::cmdOf(KEY_MIXSTREAM_THERMAL_TO_VISION_SYNC_FOV);
// The answer to a lens read held back by the zoom/focus lock.
constexpr int kSnsLensLockedRead = -1;

}  // namespace

void ISensorController::setVideoStreamModule(const VideoStreamModule* p_pVideoStreamModule) {
    m_pVideoStreamModule = p_pVideoStreamModule;
}

bool ISensorController::readLensLock() {
    return side().bLensLocked.load(std::memory_order_acquire);
}

int ISensorController::doIaCmd(u32 p_nCmd, u32 p_nDir, void* p_pVal) {
    const bool bLocked = readLensLock();
    if (bLocked && isLensCmd(p_nCmd)) {
        // A held-back change counts as done; a read that did not happen is not one.
        return p_nDir == IA_CMD_OPT_SET ? SNS_SUCCESS : kSnsLensLockedRead;
    }
    return ia_ioctrl_v2(m_nCameraID - 1, static_cast<ia_cmd_e>(p_nCmd), static_cast<int>(p_nDir), p_pVal);
}

int ISensorController::doIaCmd_User(u32 p_nCmd, u32 p_nDir, void* p_pVal) {
    if (m_stState.any(SensorState::kApplyingMask)) {
        return SNS_SUCCESS;
    }
    if (p_nCmd == cmdNumber(kCmdAutoFocusOnce)) {
        if (!m_bHasLens) {
            return SNS_SUCCESS;
        }
        if (!m_bThermal && valueAt(p_pVal) == 0) {
            return SNS_SUCCESS;
        }
    }
    return doIaCmd(p_nCmd, p_nDir, p_pVal);
}

int ISensorController::doIaCmdShutter(u32 p_nCmd, u32 p_nDir, void* p_pVal) {
    if (exchangeFlag(m_bForceShutter, false)) {
        return doIaCmd(p_nCmd, p_nDir, p_pVal);
    }
    if (m_stState.any(SensorState::kApplyingMask)) {
        return SNS_SUCCESS;
    }
    return doIaCmd(p_nCmd, p_nDir, p_pVal);
}

int ISensorController::doIoCrtl(u32 p_nCmd, u32 p_nDir, void* p_pVal) {
    (void)p_nDir;
    (void)p_pVal;
    if (p_nCmd == cmdNumber(kCmdSyncFov)) {
        // The first channel's sensor thread serves the request.
        postPassRequest(1, static_cast<int>(cmdNumber(kCmdSyncFov)));
    }
    return SNS_SUCCESS;
}

int ISensorController::test_debugParam(u32 p_nCmd, u32 p_nDir, void* p_pVal) {
    (void)p_nDir;
    notifyToVideo(static_cast<int>(p_nCmd), static_cast<int>(valueAt(p_pVal)));
    return SNS_SUCCESS;
}

int ISensorController::notifyToVideo(int p_nKey, int p_nVal) {
    if (m_pVideoStreamModule == nullptr) {
        return SNS_SUCCESS;
    }
    const int nChannel =
        m_objMachineInfo.getDeviceType() == DeviceType::THERMAL_DOUBLE_SENSOR_DEVICE ? 1 : m_nCameraID;
    return m_pVideoStreamModule->notifySensorCommand(nChannel, p_nKey, p_nVal);
}

void ISensorController::printDebugMsg() {}
