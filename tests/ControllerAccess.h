// Test access to the controller's private state: lays out the tables the way
// init does, without style files, scheme files or the sensor thread.
#pragma once

#include <cstring>
#include <vector>

#include "ISensorController.h"

// Builds and frees a sensor controller's scheme tables for tests and hands out its private
// members. layOut fills one block of rows and the pointers into it, tests then read or change the
// rows in place, and tearDown frees everything again. No state is kept here; all of it lives in
// the controller passed in. row follows the row pointers unchecked, so it needs a layOut first,
// while value and setValue loop over m_nKeyValSum entries, which is 0 after tearDown.
struct SensorControllerTestAccess {
    // Rows 0..nSchemeSum-1 and the factory row all start as copies of `factory`;
    // scheme 0 is current.
    static void layOut(ISensorController& c, const std::vector<KeyVal>& factory, u32 nSchemeSum = 4) {
        // Frees the tables of an earlier layOut, so repeated calls on one controller do not leak.
        tearDown(c);
        const u32 n = static_cast<u32>(factory.size());
        c.m_stSysConf.nSchemeSum = nSchemeSum;
        c.m_nKeyValSum = n;
        // All rows share one block: 4 schemes of 10 pairs take 5 * 10 + 1 = 51 entries. The extra
        // entry keeps the block non-empty when factory has no pairs.
        c.m_pSchemeBlock = new KeyVal[(nSchemeSum + 1) * n + 1];
        c.m_ppUserKeyVal = new KeyVal*[nSchemeSum + 1];
        for (u32 s = 0; s <= nSchemeSum; ++s) {
            // With 10 pairs per row, row 4 (the factory row of 4 schemes) starts at entry 40.
            c.m_ppUserKeyVal[s] = c.m_pSchemeBlock + s * n;
            if (n > 0)
                memcpy(c.m_ppUserKeyVal[s], factory.data(), n * sizeof(KeyVal));
        }
        // An alias of the last row, not an allocation of its own.
        c.m_pFctKeyVal = c.m_ppUserKeyVal[nSchemeSum];
        c.m_pstKeyValLpr = new KeyVal[SENSOR_FCT_CAPACITY]();
        c.buildKeyCmdMap();
        c.m_pstKeyValTmp = new KeyVal[n + 1]();
        c.m_nCurScheme = 0;
        c.m_nLastScheme = -1;
    }

    // Frees what layOut allocated and returns the controller to its constructed state.
    static void tearDown(ISensorController& c) {
        delete[] c.m_pKeyCmdMap;
        delete[] c.m_pstKeyValTmp;
        delete[] c.m_pstKeyValLpr;
        delete[] c.m_ppUserKeyVal;
        delete[] c.m_pSchemeBlock;
        // Cleared so that a second tearDown, or the one inside layOut, deletes null pointers only,
        // which does nothing.
        c.m_pKeyCmdMap = nullptr;
        c.m_pstKeyValTmp = nullptr;
        c.m_pstKeyValLpr = nullptr;
        c.m_ppUserKeyVal = nullptr;
        c.m_pSchemeBlock = nullptr;
        // Pointed into the scheme block, so it is reset without a delete.
        c.m_pFctKeyVal = nullptr;
        c.m_nKeyValSum = 0;
        c.m_nKeyCmdSum = SENSOR_KEYCMD_CAPACITY;
        c.m_stSysConf.nSchemeSum = 0;
        // No scheme is current now; layOut sets index 0.
        c.m_nCurScheme = -1;
        c.m_nLastScheme = -1;
    }

    static KeyVal* row(ISensorController& c, u32 s) { return c.m_ppUserKeyVal[s]; }
    // Value of key in row s, or `missing` when the row lacks it.
    static u32 value(ISensorController& c, u32 s, u32 key, u32 missing = 0xFFFFFFFFu) {
        // The first match wins, so a duplicate key further back in the row would stay unseen.
        for (u32 i = 0; i < c.m_nKeyValSum; ++i) {
            if (c.m_ppUserKeyVal[s][i].key == key)
                return c.m_ppUserKeyVal[s][i].value;
        }
        // With the default, a stored 0xFFFFFFFF looks the same as a missing key; pass another
        // marker if that matters.
        return missing;
    }
    // Sets key in row s; false when the row lacks it.
    static bool setValue(ISensorController& c, u32 s, u32 key, u32 val) {
        for (u32 i = 0; i < c.m_nKeyValSum; ++i) {
            if (c.m_ppUserKeyVal[s][i].key == key) {
                c.m_ppUserKeyVal[s][i].value = val;
                return true;
            }
        }
        return false;
    }

    // Returned by reference so that a test can assign the member as well as read it.
    static int& curScheme(ISensorController& c) { return c.m_nCurScheme; }
    static int& lastScheme(ISensorController& c) { return c.m_nLastScheme; }
    static int& paramMode(ISensorController& c) { return c.m_nParamMode; }
    static int& cameraId(ISensorController& c) { return c.m_nCameraID; }
    static u32 keyValSum(ISensorController& c) { return c.m_nKeyValSum; }
    static int keyCmdSum(ISensorController& c) { return c.m_nKeyCmdSum; }
    static const keycmd* keyCmdMap(ISensorController& c) { return c.m_pKeyCmdMap; }
    static KeyVal* block(ISensorController& c) { return c.m_pSchemeBlock; }
    static KeyVal* factory(ISensorController& c) { return c.m_pFctKeyVal; }
    static KeyVal* scratch(ISensorController& c) { return c.m_pstKeyValTmp; }
    static SysConfig& sysConf(ISensorController& c) { return c.m_stSysConf; }
    static SensorState& state(ISensorController& c) { return c.m_stState; }
    static bool& thermal(ISensorController& c) { return c.m_bThermal; }
    static bool& hasLens(ISensorController& c) { return c.m_bHasLens; }
    static bool& limitedIr(ISensorController& c) { return c.m_bisLimitedIrPower; }
    static bool& schemeByTime(ISensorController& c) { return c.m_bSchemeByTime; }
    static bool& schemeByDayNight(ISensorController& c) { return c.m_bSchemeByDayNight; }
    static bool& lprDevice(ISensorController& c) { return c.m_bLprDevice; }
    static std::atomic<bool>& forceShutter(ISensorController& c) { return c.m_bForceShutter; }
    static std::atomic<bool>& showWdr(ISensorController& c) { return c.m_bShowWDRFalg; }
    static void setLensLock(ISensorController& c, bool lock) {
        // The lock covers the write to the zoom/focus parameters; the plain reference accessors
        // above take none.
        std::lock_guard<std::mutex> g(c.m_objZoomFocusMutex);
        c.m_objZoomFocusParam.setLockZoomFocusEnable(lock);
    }
    static GThread* thread(ISensorController& c) { return c.m_pSensorThread; }
};
