// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

int ISensorController::setParameters(KeyVal* p_pKeyval, u32 p_nKeyValNum, bool p_bSave) {
    (void)p_pKeyval;
    (void)p_nKeyValNum;
    (void)p_bSave;
    return 0;
}

int ISensorController::setParameter(int p_nKey, int p_nVal, bool p_bSave) {
    (void)p_nKey;
    (void)p_nVal;
    (void)p_bSave;
    return 0;
}

bool ISensorController::getParameter(int p_nKey, int& p_nVal) {
    (void)p_nKey;
    (void)p_nVal;
    return true;
}

int ISensorController::applyOne(KeyVal* p_pKeyval, u32 p_nIndex, bool p_bSave, bool& p_bStop) {
    (void)p_pKeyval;
    (void)p_nIndex;
    (void)p_bSave;
    (void)p_bStop;
    return 0;
}
