// Lens, zoom, focus, iris steps and shutter, and the field-of-view request.
// Entered with no lock held; the stored values go through the locked
// operations, the zoom/focus settings are copied under the zoom/focus lock,
// and sync_fov runs on the sensor thread before its pass takes the table lock.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "ControllerInternal.h"
#include "DevicePath.h"
#include "SensorKeyFacts.h"

namespace {

// Drives the lens and shutter by sending commands straight to the image-adjust layer, and converts
// between its raw values and what callers use. Zoom positions become ratios through a table, and
// shutter values become positions in the list of allowed values, which is read afresh for each
// call. Shutter changes go through setParameter, whereas focus, zoom and iris go directly through
// doIaCmd. The stored zoom/focus settings also feed the lens lock that doIaCmd consults, so a lens
// change held back by it still counts as success here.
constexpr IaCmd kCmdIrisStepUp = keyfacts::cmdOf(KEY_IRIS_UP);
constexpr IaCmd kCmdIrisStepDown = keyfacts::cmdOf(KEY_IRIS_DOWN);
constexpr IaCmd kCmdPtzRunState{1632};
const int kExposeManualIris = 3;
const size_t kShutterListMax = 30;

// Zoom motor positions of 1x to 16x.
const u32 kZoomSteps = 16;
// Entry k belongs to ratio k+1 and the values must rise, because getZoomValue searches for the
// interval around a position. The steps are uneven: 8192 from 1x to 2x, but 192 from 15x to 16x.
const u32 kZoomTable[kZoomSteps] = {16384, 24576, 27264, 28672, 29056, 29440, 29728, 30016,
                                    30208, 30400, 30560, 30720, 30912, 31104, 31232, 31424};

// Decimal number at the start of text (blanks and a sign allowed), clamped to int.
int leadingInt(const char* text) {
    // Text without digits gives 0. Where long is wider than int, the clamps keep a large number
    // from being cut to an unrelated value.
    long n = strtol(text, nullptr, 10);
    if (n > INT_MAX) {
        return INT_MAX;
    }
    if (n < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(n);
}

// "name ... = ... ," in the line: the number right after the '='.
bool fovValue(const std::string& line, const std::string& name, int& value) {
    size_t pos = line.find(name);
    if (pos == std::string::npos) {
        return false;
    }
    size_t eq = line.find('=', pos + name.size());
    if (eq == std::string::npos) {
        return false;
    }
    // The number is accepted only when a comma follows somewhere after the '='; otherwise value
    // stays untouched.
    if (line.find(',', eq + 1) == std::string::npos) {
        return false;
    }
    value = leadingInt(line.c_str() + eq + 1);
    return true;
}

// The allowed shutter values: the range text cut at single spaces, at most 30.
void parseShutterList(const std::string& p_strRange, std::vector<int>& p_vecList) {
    // Each single space ends an entry, so two spaces in a row add an entry of 0, while one
    // trailing space adds nothing. "25 50 100" gives 25, 50, 100.
    p_vecList.clear();
    size_t start = 0;
    while (p_vecList.size() < kShutterListMax) {
        size_t space = p_strRange.find(' ', start);
        if (space == std::string::npos) {
            if (start < p_strRange.size()) {
                p_vecList.push_back(leadingInt(p_strRange.c_str() + start));
            }
            break;
        }
        p_vecList.push_back(leadingInt(p_strRange.substr(start, space - start).c_str()));
        start = space + 1;
    }
}

// The allowed shutter values as the layer reports them.
void loadShutterList(ISensorController& ctrl, std::vector<int>& p_vecList) {
    int nDefault = 0;
    std::string strRange;
    ctrl.getSensorParamRange(KEY_MAX_SHUTTER, nDefault, strRange);
    parseShutterList(strRange, p_vecList);
}

// The current shutter value and its first position in the allowed list.
bool currentShutter(ISensorController& ctrl, std::vector<int>& p_vecList, int& p_nPos) {
    // Fails when the layer cannot be read or when its value is not in the list; p_nPos is then
    // left unchanged.
    int nCurrent = 0;
    if (ctrl.doIaCmd(KEY_MAX_SHUTTER, IA_CMD_OPT_GET, &nCurrent) != SNS_SUCCESS) {
        return false;
    }
    loadShutterList(ctrl, p_vecList);
    for (size_t i = 0; i < p_vecList.size(); ++i) {
        if (p_vecList[i] == nCurrent) {
            p_nPos = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

// Sets the manual mode, then sends one step; with p_bNeedMode a failed mode stops the step.
bool manualStep(ISensorController& ctrl, IaCmd p_eModeCmd, int p_nMode, IaCmd p_eStepCmd, bool p_bNeedMode) {
    // The mode has to go out before the step. Focus steps go on even if the mode was refused,
    // whereas iris steps stop there.
    int nVal = p_nMode;
    if (ctrl.doIaCmd(cmdNumber(p_eModeCmd), IA_CMD_OPT_SET, &nVal) != SNS_SUCCESS && p_bNeedMode) {
        return false;
    }
    nVal = 1;
    return ctrl.doIaCmd(cmdNumber(p_eStepCmd), IA_CMD_OPT_SET, &nVal) == SNS_SUCCESS;
}

}  // namespace

bool ISensorController::focusFar() {
    // Without a lens nothing is sent and the call counts as done; the iris steps have no such
    // test.
    return !m_bHasLens ||
           manualStep(*this, keyfacts::cmdOf(KEY_AUTO_FOCUS_MODE), 1, keyfacts::cmdOf(KEY_FOCUS_FAR), false);
}

bool ISensorController::focusNear() {
    return !m_bHasLens ||
           manualStep(*this, keyfacts::cmdOf(KEY_AUTO_FOCUS_MODE), 1, keyfacts::cmdOf(KEY_FOCUS_NEAR), false);
}

bool ISensorController::irisUp() {
    return manualStep(*this, keyfacts::cmdOf(KEY_EXPOSE_MODE), kExposeManualIris, kCmdIrisStepUp, true);
}

bool ISensorController::irisDown() {
    return manualStep(*this, keyfacts::cmdOf(KEY_EXPOSE_MODE), kExposeManualIris, kCmdIrisStepDown, true);
}

bool ISensorController::zoomIn() {
    int nVal = 1;
    return doIaCmd(KEY_ZOOM_IN, IA_CMD_OPT_SET, &nVal) == SNS_SUCCESS;
}

bool ISensorController::zoomOut() {
    int nVal = 1;
    return doIaCmd(KEY_ZOOM_OUT, IA_CMD_OPT_SET, &nVal) == SNS_SUCCESS;
}

bool ISensorController::setZoomValue(int p_nVal) {
    if (!m_bHasLens) {
        return true;
    }
    return doIaCmd(KEY_MZ_POSITION, IA_CMD_OPT_SET, &p_nVal) == SNS_SUCCESS;
}

// The ratio is in thousandths, so 1000 means 1x. Without a lens, or when the read fails, p_nRatio
// is not written, so the caller should give it a value beforehand.
bool ISensorController::getZoomValue(int& p_nPosition, int& p_nRatio) {
    if (!m_bHasLens) {
        p_nPosition = 0;
        return true;
    }
    if (doIaCmd(KEY_MZ_POSITION, IA_CMD_OPT_GET, &p_nPosition) != SNS_SUCCESS) {
        return false;
    }
    // As unsigned, a negative position becomes larger than the last table entry and is treated
    // like one beyond 16x.
    const u32 p = static_cast<u32>(p_nPosition);
    if (p <= kZoomTable[0]) {
        p_nRatio = 1000;
        return true;
    }
    for (u32 k = 1; k < kZoomSteps; ++k) {
        if (kZoomTable[k - 1] < p && p <= kZoomTable[k]) {
            const u32 span = kZoomTable[k] - kZoomTable[k - 1];
            // Interpolates downwards from the interval's upper end. Position 20480 lies between
            // 16384 and 24576, so k is 1 and span 8192: 2000 - 1000 * 4096 / 8192 = 1500, or 1.5x.
            p_nRatio = static_cast<int>(1000 * (k + 1) - (1000 * (kZoomTable[k] - p)) / span);
            break;
        }
    }
    // Beyond 16x the ratio stays as the caller had it.
    return true;
}

bool ISensorController::setPTZRunState(int p_nState) {
    if (!m_bHasLens) {
        return true;
    }
    return doIaCmd(cmdNumber(kCmdPtzRunState), IA_CMD_OPT_SET, &p_nState) == SNS_SUCCESS;
}

bool ISensorController::setFocusValue(int p_nVal) {
    if (!m_bHasLens) {
        return true;
    }
    return doIaCmd(KEY_MF_POSITION, IA_CMD_OPT_SET, &p_nVal) == SNS_SUCCESS;
}

bool ISensorController::getFocusValue(int& p_nVal) {
    if (!m_bHasLens) {
        p_nVal = 0;
        return true;
    }
    return doIaCmd(KEY_MF_POSITION, IA_CMD_OPT_GET, &p_nVal) == SNS_SUCCESS;
}

bool ISensorController::setFocusMode(int p_nMode) {
    return doIaCmd(KEY_AUTO_FOCUS_MODE, IA_CMD_OPT_SET, &p_nMode) == SNS_SUCCESS;
}

bool ISensorController::getFocusMode(int& p_nMode) {
    return doIaCmd(KEY_AUTO_FOCUS_MODE, IA_CMD_OPT_GET, &p_nMode) == SNS_SUCCESS;
}

bool ISensorController::readShutterList(std::vector<int>& p_vecList) {
    loadShutterList(*this, p_vecList);
    return !p_vecList.empty();
}

// Returns the position in the allowed list, not the shutter value; setShutterValue takes the same
// kind of index.
bool ISensorController::getShutterValue(int& p_nIndex) {
    std::vector<int> vecList;
    int nPos = 0;
    if (!currentShutter(*this, vecList, nPos)) {
        return false;
    }
    p_nIndex = nPos;
    return true;
}

bool ISensorController::setShutterValue(int p_nIndex) {
    std::vector<int> vecList;
    // The result can be ignored, since an empty list makes the range test below reject every
    // index.
    readShutterList(vecList);
    if (p_nIndex < 0 || static_cast<size_t>(p_nIndex) >= vecList.size()) {
        return false;
    }
    return setParameter(KEY_MAX_SHUTTER, vecList[p_nIndex], true) == SNS_SUCCESS;
}

// Moves one place towards the end of the list. At the last entry the position stays and the same
// value is set again.
bool ISensorController::shutterUp() {
    std::vector<int> vecList;
    int j = 0;
    if (!currentShutter(*this, vecList, j)) {
        return false;
    }
    if (static_cast<size_t>(j) + 1 < vecList.size()) {
        ++j;
    }
    return setParameter(KEY_MAX_SHUTTER, vecList[j], true) == SNS_SUCCESS;
}

// Mirrors shutterUp towards the start of the list, staying at position 0 once there.
bool ISensorController::shutterDown() {
    std::vector<int> vecList;
    int j = 0;
    if (!currentShutter(*this, vecList, j)) {
        return false;
    }
    if (j > 0) {
        --j;
    }
    return setParameter(KEY_MAX_SHUTTER, vecList[j], true) == SNS_SUCCESS;
}

int ISensorController::getSensorZoomFocusParam(SensorZoomFocusParam& p_objParam) {
    std::lock_guard<std::mutex> lock(side().objZoomFocusMutex);
    p_objParam = m_objZoomFocusParam;
    return SNS_SUCCESS;
}

int ISensorController::setSensorZoomFocusParam(SensorZoomFocusParam& p_objParam) {
    std::lock_guard<std::mutex> lock(side().objZoomFocusMutex);
    m_objZoomFocusParam = p_objParam;
    // doIaCmd reads this atomic copy without taking the mutex. Storing it while the mutex is still
    // held keeps it in step with the settings when two callers set them at once.
    side().bLensLocked.store(m_objZoomFocusParam.getLockZoomFocusEnable(), std::memory_order_release);
    return SNS_SUCCESS;
}

// Looks for this camera's zoom and focus numbers in the file and applies the zoom; the focus
// number only helps decide when to stop reading. The result is 1 whether or not a zoom was found
// or accepted.
int ISensorController::sync_fov() {
    KTFile file;
    file.open(devicePath(kSyncFovFile).c_str());
    std::vector<std::string> vecLines = file.ReadLines();
    file.close();

    char szZoom[32];
    char szFocus[32];
    snprintf(szZoom, sizeof(szZoom), "zoom%d", m_nCameraID);
    snprintf(szFocus, sizeof(szFocus), "focus%d", m_nCameraID);

    int nZoom = -1;
    int nFocus = -1;
    for (const std::string& line : vecLines) {
        // Numbers found stay in place for later lines, so zoom and focus may come from different
        // lines, and a later match replaces an earlier one until both are positive.
        fovValue(line, szZoom, nZoom);
        fovValue(line, szFocus, nFocus);
        printf("zoom= %d,focus= %d \n", nZoom, nFocus);
        fflush(stdout);
        if (nZoom > 0 && nFocus > 0) {
            setZoomValue(nZoom);
            return 1;
        }
    }
    // Reached when no line completed the pair: a zoom found without a focus is still applied, and
    // the initial -1 keeps a missing one from being sent.
    if (nZoom > 0) {
        setZoomValue(nZoom);
    }
    return 1;
}
