// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

int ISensorController::setParameters(const std::string& p_Parameters, bool p_bSave) {
    (void)p_Parameters;
    (void)p_bSave;
    return 0;
}

bool ISensorController::getParameters(const std::string& p_strIds, std::string& out_Parameters) {
    (void)p_strIds;
    (void)out_Parameters;
    return true;
}

bool ISensorController::getAllParameters(std::string& out_Parameters) {
    (void)out_Parameters;
    return true;
}

bool ISensorController::parseSensorParameter(const std::string& p_strIds, std::vector<std::string>& p_vecIds) {
    (void)p_strIds;
    (void)p_vecIds;
    return true;
}

int ISensorController::SensorCheck(std::string& p_strParam) {
    (void)p_strParam;
    return 0;
}
