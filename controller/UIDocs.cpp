// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

std::string ISensorController::getUIStyleFile() {
    return std::string();
}

std::string ISensorController::getUICommonFile(int p_nKey) {
    (void)p_nKey;
    return std::string();
}

std::string ISensorController::getUILanguageFile(int p_nKey) {
    (void)p_nKey;
    return std::string();
}
