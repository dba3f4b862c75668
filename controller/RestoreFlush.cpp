// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

int ISensorController::flush() {
    return 0;
}

int ISensorController::paramCheck() {
    return 0;
}

int ISensorController::restore(int p_nKey) {
    (void)p_nKey;
    return 0;
}

bool ISensorController::restoreAeMode() {
    return true;
}

bool ISensorController::resetToLastParameters() {
    return true;
}
