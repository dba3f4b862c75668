// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

bool ISensorController::init(const ModuleConfigure& p_objModuleConfigure) {
    (void)p_objModuleConfigure;
    return true;
}

void ISensorController::uinit() {
}

bool ISensorController::resetParameters() {
    return true;
}

std::string ISensorController::schemeFileName(int p_nScheme) const {
    (void)p_nScheme;
    return std::string();
}

std::string ISensorController::deleteSchemeFilesCommand() const {
    return std::string();
}
