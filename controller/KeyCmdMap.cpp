// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

int ISensorController::findFromKeyCmdMap(const keycmd* p_pKeyCmdMap, unsigned p_nKey, keycmd& p_stKeyCmd) {
    (void)p_pKeyCmdMap;
    (void)p_nKey;
    (void)p_stKeyCmd;
    return 0;
}

void ISensorController::buildKeyCmdMap() {
}
