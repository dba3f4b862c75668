// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

void ISensorController::setVideoStreamModule(const VideoStreamModule* p_pVideoStreamModule) {
    (void)p_pVideoStreamModule;
}

int ISensorController::doIaCmd(u32 p_nKey, u32 p_nDir, void* p_pVal) {
    (void)p_nKey;
    (void)p_nDir;
    (void)p_pVal;
    return 0;
}

int ISensorController::doIaCmd_User(u32 p_nKey, u32 p_nDir, void* p_pVal) {
    (void)p_nKey;
    (void)p_nDir;
    (void)p_pVal;
    return 0;
}

int ISensorController::doIaCmdShutter(u32 p_nKey, u32 p_nDir, void* p_pVal) {
    (void)p_nKey;
    (void)p_nDir;
    (void)p_pVal;
    return 0;
}

int ISensorController::doIoCrtl(u32 p_nKey, u32 p_nDir, void* p_pVal) {
    (void)p_nKey;
    (void)p_nDir;
    (void)p_pVal;
    return 0;
}

int ISensorController::test_debugParam(u32 p_nKey, u32 p_nDir, void* p_pVal) {
    (void)p_nKey;
    (void)p_nDir;
    (void)p_pVal;
    return 0;
}

int ISensorController::notifyToVideo(int p_nKey, int p_nVal) {
    (void)p_nKey;
    (void)p_nVal;
    return 0;
}

void ISensorController::printDebugMsg() {
}

bool ISensorController::readLensLock() {
    return true;
}
