// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

int ISensorController::doDNThr(u32 p_nKey, u32 p_nDir, void* p_pVal) {
    (void)p_nKey;
    (void)p_nDir;
    (void)p_pVal;
    return 0;
}

int ISensorController::doDNTime(u32 p_nKey, u32 p_nDir, void* p_pVal) {
    (void)p_nKey;
    (void)p_nDir;
    (void)p_pVal;
    return 0;
}

int ISensorController::doMirror(u32 p_nKey, u32 p_nDir, void* p_pVal) {
    (void)p_nKey;
    (void)p_nDir;
    (void)p_pVal;
    return 0;
}

int ISensorController::doBeaway(u32 p_nKey, u32 p_nDir, void* p_pVal) {
    (void)p_nKey;
    (void)p_nDir;
    (void)p_pVal;
    return 0;
}

void ISensorController::setShowWDRFalg(bool p_bShow) {
    (void)p_bShow;
}

bool ISensorController::getShowWDRFalg(bool& p_bShow) {
    (void)p_bShow;
    return true;
}

void ISensorController::setShowBeawayFalg(bool p_bShow) {
    (void)p_bShow;
}

bool ISensorController::getShowBeawayFalg(bool& p_bShow) {
    (void)p_bShow;
    return true;
}

int ISensorController::doHwdr(u32 p_nKey, u32 p_nDir, void* p_pVal) {
    (void)p_nKey;
    (void)p_nDir;
    (void)p_pVal;
    return 0;
}

int ISensorController::doImageAdjust(u32 p_nKey, u32 p_nDir, void* p_pVal) {
    (void)p_nKey;
    (void)p_nDir;
    (void)p_pVal;
    return 0;
}

int ISensorController::doDIS(u32 p_nKey, u32 p_nDir, void* p_pVal) {
    (void)p_nKey;
    (void)p_nDir;
    (void)p_pVal;
    return 0;
}

int ISensorController::doIaCmd_PanoTuning(u32 p_nKey, u32 p_nDir, void* p_pVal) {
    (void)p_nKey;
    (void)p_nDir;
    (void)p_pVal;
    return 0;
}

std::atomic<bool> g_bShoWBeawayFalg(true);
void setshowBeawayFalg(bool p_bShow) { g_bShoWBeawayFalg = p_bShow; }
bool getshowBeawayFalg() { return g_bShoWBeawayFalg; }
