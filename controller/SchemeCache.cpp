// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

int ISensorController::getKeyValFromCache(u32 p_nScheme, u32 p_nKey, u32& p_nVal) {
    (void)p_nScheme;
    (void)p_nKey;
    (void)p_nVal;
    return 0;
}

int ISensorController::setKeyValToCache(u32 p_nScheme, u32 p_nKey, u32 p_nVal, bool p_bForce) {
    (void)p_nScheme;
    (void)p_nKey;
    (void)p_nVal;
    (void)p_bForce;
    return 0;
}

bool ISensorController::isKeyValSame(const KeyVal& p_stKeyVal) {
    (void)p_stKeyVal;
    return true;
}
