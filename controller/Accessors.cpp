// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

bool ISensorController::getDNMode(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setDNMode(int p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getWDRSwitch(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setWDRSwitch(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getWDRStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setWDRStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getHLCSwitch(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setHLCSwitch(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getHLCStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setHLCStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getBLCSwitch(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setBLCSwitch(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getBLCStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setBLCStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getDefogSwitch(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setDefogSwitch(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getDefogStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setDefogStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::get2DSwitch(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::set2DSwitch(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::get2DMode(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::set2DMode(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::get2DAutoMaxStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::set2DAutoMaxStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::get2DManualMaxStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::set2DManualMaxStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::get3DSwitch(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::set3DSwitch(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::get3DMode(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::set3DMode(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::get3DAutoMaxStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::set3DAutoMaxStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::get3DManualMaxStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::set3DManualMaxStrength(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getMirrorValue(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setMirrorMode(int p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getBeaway(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setBeaway(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setWhiteMode(int p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setLightType(int p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setIRSwitch(int p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setWhiteSwitch(int p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getIRSwitch(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getWhiteSwitch(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getWhiteMode(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getLightType(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getIrisValue(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setIrisValue(int p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getHeatStatus(bool& p_bStatus) {
    (void)p_bStatus;
    return true;
}

bool ISensorController::getTempValue(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setIrLedInfo(void* p_pInfo) {
    (void)p_pInfo;
    return true;
}

bool ISensorController::setDNState(int p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getDNState(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getAFStatistic(unsigned& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getWDR(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::setExposureStrategy(int& p_nVal) {
    (void)p_nVal;
    return true;
}

bool ISensorController::getCmdExecStatus(int p_nCmd, int& p_nStatus) {
    (void)p_nCmd;
    (void)p_nStatus;
    return true;
}

bool ISensorController::getCameraVerInf(std::string& p_strVersion) {
    (void)p_strVersion;
    return true;
}

bool ISensorController::storedGet(int p_nKey, int& p_nVal) {
    (void)p_nKey;
    (void)p_nVal;
    return true;
}

bool ISensorController::storedSet(int p_nKey, int p_nVal) {
    (void)p_nKey;
    (void)p_nVal;
    return true;
}

bool ISensorController::directGet(u32 p_nCmd, void* p_pVal) {
    (void)p_nCmd;
    (void)p_pVal;
    return true;
}

bool ISensorController::directSet(u32 p_nCmd, int p_nVal) {
    (void)p_nCmd;
    (void)p_nVal;
    return true;
}
