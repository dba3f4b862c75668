// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

bool ISensorController::setParamScheme(int p_nScheme) {
    (void)p_nScheme;
    return true;
}

bool ISensorController::getParamScheme(int& p_nScheme) {
    (void)p_nScheme;
    return true;
}

bool ISensorController::setParamMode(int p_nMode) {
    (void)p_nMode;
    return true;
}

bool ISensorController::getParamMode(int& p_nMode) {
    (void)p_nMode;
    return true;
}

int ISensorController::switch_to(int p_nScheme, bool p_bForce) {
    (void)p_nScheme;
    (void)p_bForce;
    return 0;
}

int ISensorController::LPR_switch_to(int p_nScheme) {
    (void)p_nScheme;
    return 0;
}

int ISensorController::judgeCurScheme(int& nScheme, int& nSchedule) {
    (void)nScheme;
    (void)nSchedule;
    return 0;
}
