// The typed accessors (day/night mode, mirror, lights, iris, heat, version
// ...): thin calls of setParameter/getParameter or of the layer directly.
// Entered with no lock held; the stored ones take the controller's locks in
// setParameter/getParameter, the direct ones take none.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include <cstring>

#include "ControllerInternal.h"
#include "SensorKeyFacts.h"

namespace {

// Image-adjust commands read or written directly, without the scheme.
constexpr IaCmd kCmdIrSwitch = keyfacts::cmdOf(KEY_IR_SWITCH);
// Commands made with cmdOf follow the key they belong to, so the direct getters and the stored
// setters of one key keep addressing the same setting. Those in braces are given by number.
constexpr IaCmd kCmdWhiteSwitch = keyfacts::cmdOf(KEY_WHITE_SWITCH);
constexpr IaCmd kCmdWhiteMode = keyfacts::cmdOf(KEY_WHITE_MODE);
constexpr IaCmd kCmdIrLedInfo{178};
constexpr IaCmd kCmdLightType = keyfacts::cmdOf(KEY_LIGHT_TYPE);
constexpr IaCmd kCmdExposureStrategy{225};
constexpr IaCmd kCmdHeatStatus{1606};
constexpr IaCmd kCmdTempValue{1607};
constexpr IaCmd kCmdAFStatistic{1648};
constexpr IaCmd kCmdWdr = keyfacts::cmdOf(KEY_WDR_MODE);
constexpr IaCmd kCmdCameraVersion{2496};

const int kIrisManualExposure = 3;
const int kIrisMin = 256;
const int kIrisMax = 25600;
const int kIrisAboveMax = 1048576;
const size_t kCameraVersionLen = 50;

// Infrared and white light are never on together: switching one on first
// switches the other off.
bool setExclusiveLight(ISensorController& p_objCtrl, int p_nKey, int p_nVal,
                       bool (ISensorController::*p_fnGetOther)(int&),
                       bool (ISensorController::*p_fnSetOther)(int)) {
    // Only the value 1 looks at the other light; switching off goes straight to the store. That
    // also ends the mutual calls: setIRSwitch(1) may call setWhiteSwitch(0), which skips this
    // block and returns.
    if (1 == p_nVal) {
        int nOther = 0;
        // If the other light's state cannot be read, the call gives up before either light has
        // been changed.
        if (!(p_objCtrl.*p_fnGetOther)(nOther)) {
            return false;
        }
        // The other light goes off before this one is stored as on. If switching it off fails,
        // this one is not switched on.
        if (1 == nOther && !(p_objCtrl.*p_fnSetOther)(0)) {
            return false;
        }
    }
    return SNS_SUCCESS == p_objCtrl.setParameter(p_nKey, p_nVal, true);
}

}  // namespace

bool ISensorController::storedGet(int p_nKey, int& p_nVal) {
    return getParameter(p_nKey, p_nVal);
}

bool ISensorController::storedSet(int p_nKey, int p_nVal) {
    return SNS_SUCCESS == setParameter(p_nKey, p_nVal, true);
}

bool ISensorController::directGet(u32 p_nCmd, void* p_pVal) {
    // The pointer goes to the layer untyped and without a size, so the caller must supply storage
    // large enough for whatever the command writes.
    return SNS_SUCCESS == doIaCmd(p_nCmd, IA_CMD_OPT_GET, p_pVal);
}

bool ISensorController::directSet(u32 p_nCmd, int p_nVal) {
    // The layer gets the address of this function's own copy, so nothing it might write there
    // reaches the caller.
    return SNS_SUCCESS == doIaCmd(p_nCmd, IA_CMD_OPT_SET, &p_nVal);
}

bool ISensorController::getDNMode(int& p_nVal) {
    storedGet(KEY_DN_MODE, p_nVal);
    return true;
}

bool ISensorController::setDNMode(int p_nVal) {
    return storedSet(KEY_DN_MODE, p_nVal);
}

// Getter and setter of one stored key.
#define SNS_STORED_ACCESSORS(Name, Key)              \
    bool ISensorController::get##Name(int& p_nVal) { \
        return storedGet(Key, p_nVal);               \
    }                                                \
    bool ISensorController::set##Name(int& p_nVal) { \
        return storedSet(Key, p_nVal);               \
    }

// Each line defines a getter and a setter. The name is pasted behind get and set, which is why it
// may start with a digit: 2DSwitch becomes get2DSwitch. The setters take a reference but only read
// it, as storedSet takes its value by copy.
SNS_STORED_ACCESSORS(WDRSwitch, KEY_WDR_MODE)
SNS_STORED_ACCESSORS(WDRStrength, KEY_WDR_STRG)
SNS_STORED_ACCESSORS(HLCSwitch, KEY_HLC_SWITCH)
SNS_STORED_ACCESSORS(HLCStrength, KEY_HLC_STRG)
SNS_STORED_ACCESSORS(BLCSwitch, KEY_BLC_SWITCH)
SNS_STORED_ACCESSORS(BLCStrength, KEY_BLC_STRG)
SNS_STORED_ACCESSORS(DefogSwitch, KEY_DEFLG_SWITCH)
SNS_STORED_ACCESSORS(DefogStrength, KEY_DEFLG_STRG)
SNS_STORED_ACCESSORS(2DSwitch, KEY_2D_NR_SWITCH)
SNS_STORED_ACCESSORS(2DMode, KEY_2D_NR_MODE)
SNS_STORED_ACCESSORS(2DAutoMaxStrength, KEY_2D_NR_STRG_A)
SNS_STORED_ACCESSORS(2DManualMaxStrength, KEY_2D_NR_STRG_M)
SNS_STORED_ACCESSORS(3DSwitch, KEY_3D_NR_SWITCH)
SNS_STORED_ACCESSORS(3DMode, KEY_3D_NR_MODE)
SNS_STORED_ACCESSORS(3DAutoMaxStrength, KEY_3D_NR_STRG_A)
SNS_STORED_ACCESSORS(3DManualMaxStrength, KEY_3D_NR_STRG_M)
SNS_STORED_ACCESSORS(Beaway, KEY_BEAWAY)

#undef SNS_STORED_ACCESSORS

bool ISensorController::getMirrorValue(int& p_nVal) {
    return storedGet(KEY_MIRROR, p_nVal);
}

bool ISensorController::setMirrorMode(int p_nVal) {
    // Unlike the other stored setters here, this one flushes at once, and only after the new value
    // was accepted.
    if (!storedSet(KEY_MIRROR, p_nVal)) {
        return false;
    }
    // The flush reports its own failures; the mirror is set either way.
    flush();
    return true;
}

bool ISensorController::setWhiteMode(int p_nVal) {
    return storedSet(KEY_WHITE_MODE, p_nVal);
}

bool ISensorController::setLightType(int p_nVal) {
    // The cast lets one comparison reject both ends: -1 becomes 4294967295, which is above 3, so
    // only 0 to 3 reach the store.
    if (static_cast<u32>(p_nVal) > 3) {
        return false;
    }
    return storedSet(KEY_LIGHT_TYPE, p_nVal);
}

bool ISensorController::setIRSwitch(int p_nVal) {
    // Passes the white light's accessors as the other pair, and setWhiteSwitch passes this
    // light's. The two calls must stay mirrored for the exclusion to work in both directions.
    return setExclusiveLight(*this, KEY_IR_SWITCH, p_nVal, &ISensorController::getWhiteSwitch,
                             &ISensorController::setWhiteSwitch);
}

bool ISensorController::setWhiteSwitch(int p_nVal) {
    return setExclusiveLight(*this, KEY_WHITE_SWITCH, p_nVal, &ISensorController::getIRSwitch,
                             &ISensorController::setIRSwitch);
}

bool ISensorController::getIRSwitch(int& p_nVal) {
    // Asks the layer rather than getParameter, so setExclusiveLight decides by the state the layer
    // reports.
    return directGet(cmdNumber(kCmdIrSwitch), &p_nVal);
}

bool ISensorController::getWhiteSwitch(int& p_nVal) {
    return directGet(cmdNumber(kCmdWhiteSwitch), &p_nVal);
}

bool ISensorController::getWhiteMode(int& p_nVal) {
    return directGet(cmdNumber(kCmdWhiteMode), &p_nVal);
}

bool ISensorController::getLightType(int& p_nVal) {
    return directGet(cmdNumber(kCmdLightType), &p_nVal);
}

bool ISensorController::getIrisValue(int& p_nVal) {
    // The key constant itself serves as the command number here, without cmdOf; setIrisValue does
    // the same for both of its commands.
    return directGet(KEY_IRIS_POSITION, &p_nVal);
}

bool ISensorController::setIrisValue(int p_nVal) {
    int nIris = p_nVal;
    // The two ends are treated differently. A low value is raised to the minimum, so 100 becomes
    // 256, while a value above the maximum is replaced by kIrisAboveMax: 25600 stays, but 25601
    // becomes 1048576.
    if (nIris < kIrisMin) {
        nIris = kIrisMin;
    } else if (nIris > kIrisMax) {
        nIris = kIrisAboveMax;
    }
    // The exposure mode is set before the position, and a failure here leaves the position unsent.
    // If the position fails afterwards, the mode already set is not put back.
    if (!directSet(KEY_EXPOSE_MODE, kIrisManualExposure)) {
        return false;
    }
    return directSet(KEY_IRIS_POSITION, nIris);
}

bool ISensorController::getHeatStatus(bool& p_bStatus) {
    // The layer may write one byte or a whole word: read into a word that
    // starts with the caller's value, so nothing beyond the bool is touched
    // and a skipped read leaves it as it was.
    s32 nStatus = p_bStatus ? 1 : 0;
    if (!directGet(cmdNumber(kCmdHeatStatus), &nStatus)) {
        return false;
    }
    // Any nonzero word counts as true. A failed read has returned by now, so the caller's bool
    // changes only on success.
    p_bStatus = (0 != nStatus);
    return true;
}

bool ISensorController::getTempValue(int& p_nVal) {
    return directGet(cmdNumber(kCmdTempValue), &p_nVal);
}

bool ISensorController::setIrLedInfo(void* p_pInfo) {
    // Only null is refused; the contents go to the layer unchecked, in whatever layout the command
    // expects.
    if (p_pInfo == nullptr) {
        return false;
    }
    return SNS_SUCCESS == doIaCmd(cmdNumber(kCmdIrLedInfo), IA_CMD_OPT_SET, p_pInfo);
}

bool ISensorController::setDNState(int p_nVal) {
    // Goes to the layer directly, whereas setDNMode stores KEY_DN_MODE through setParameter.
    return directSet(IA_CMD_DN_STATE, p_nVal);
}

bool ISensorController::getDNState(int& p_nVal) {
    return directGet(IA_CMD_DN_STATE, &p_nVal);
}

bool ISensorController::getAFStatistic(unsigned& p_nVal) {
    return directGet(cmdNumber(kCmdAFStatistic), &p_nVal);
}

bool ISensorController::getWDR(int& p_nVal) {
    // Reads the command of KEY_WDR_MODE from the layer, while getWDRSwitch reads the same key
    // through getParameter.
    return directGet(cmdNumber(kCmdWdr), &p_nVal);
}

bool ISensorController::setExposureStrategy(int& p_nVal) {
    return directSet(cmdNumber(kCmdExposureStrategy), p_nVal);
}

bool ISensorController::getCmdExecStatus(int p_nCmd, int& p_nStatus) {
    // The return value tells whether the query itself worked; the status of the queried command is
    // in p_nStatus.
    return SNS_SUCCESS == doIaCmd(static_cast<u32>(p_nCmd), IA_CMD_OPT_GET_EXEC_STATUS, &p_nStatus);
}

bool ISensorController::getCameraVerInf(std::string& p_strVersion) {
    char szVersion[kCameraVersionLen];
    // Cleared first, so that a version shorter than the buffer ends in a zero even if the layer
    // writes none.
    memset(szVersion, 0, sizeof(szVersion));
    if (!directGet(cmdNumber(kCmdCameraVersion), szVersion)) {
        return false;
    }
    // strnlen stops at the end of the buffer: a version that fills all 50 bytes without a
    // terminator is taken whole, and nothing beyond is read. After a failed read p_strVersion
    // keeps its old text.
    p_strVersion.assign(szVersion, strnlen(szVersion, sizeof(szVersion)));
    return true;
}
