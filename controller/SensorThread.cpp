// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

int ISensorController::sensorThread() {
    return 0;
}
