// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

bool ISensorController::focusFar() {
    return true;
}

bool ISensorController::focusNear() {
    return true;
}

bool ISensorController::irisUp() {
    return true;
}

bool ISensorController::irisDown() {
    return true;
}

bool ISensorController::zoomIn() {
    return true;
}

bool ISensorController::zoomOut() {
    return true;
}

bool ISensorController::setZoomValue(int p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getZoomValue(int& p_nPosition, int& p_nRatio) {
    (void)p_nPosition;
    (void)p_nRatio;
    return true;
}

bool ISensorController::setPTZRunState(int p_nState) {
    (void)p_nState;
    return true;
}

bool ISensorController::setFocusValue(int p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getFocusValue(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setFocusMode(int p_nMode) {
    (void)p_nMode;
    return true;
}

bool ISensorController::getFocusMode(int& p_nMode) {
    (void)p_nMode;
    return true;
}

bool ISensorController::getShutterValue(int& p_nIndex) {
    (void)p_nIndex;
    return true;
}

bool ISensorController::setShutterValue(int p_nIndex) {
    (void)p_nIndex;
    return true;
}

bool ISensorController::shutterUp() {
    return true;
}

bool ISensorController::shutterDown() {
    return true;
}

int ISensorController::getSensorZoomFocusParam(SensorZoomFocusParam& p_objParam) {
    (void)p_objParam;
    return 0;
}

int ISensorController::setSensorZoomFocusParam(SensorZoomFocusParam& p_objParam) {
    (void)p_objParam;
    return 0;
}

int ISensorController::sync_fov() {
    return 0;
}

bool ISensorController::readShutterList(std::vector<int>& p_vecList) {
    (void)p_vecList;
    return true;
}
