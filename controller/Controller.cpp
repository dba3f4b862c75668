// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

void ISensorController::setChannelID(int p_nChannelID) {
    (void)p_nChannelID;
}

int ISensorController::getSensorType() {
    return 0;
}

int ISensorController::getSensorStatus() {
    return 0;
}

ISensorController::ISensorController() : m_pSensorThread(nullptr), m_pSchemeBlock(nullptr) {}
ISensorController::~ISensorController() {}
std::atomic<int> ISensorController::m_nChanneldDosomething(-1);
std::atomic<int> ISensorController::m_nPassKeycmd(-1);
