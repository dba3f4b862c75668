// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

bool ISensorController::getSensorParamRange(int p_nCmd, int& nDefault, std::string& strParamRange) {
    (void)p_nCmd;
    (void)nDefault;
    (void)strParamRange;
    return true;
}
