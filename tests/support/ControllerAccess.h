// Test access to the controller's private state: lays out the tables with
// init's own layout and sizes, without style files, scheme files or the
// sensor thread, so a write past a table is caught as it would be in init.
#pragma once

#include <cstring>
#include <vector>

#include "ControllerInternal.h"

// Builds a controller's private tables by hand, gives tests direct reach to its members, and takes
// the tables down again. layOut begins with tearDown, so it can be called repeatedly on one
// controller. The row accessors index m_ppUserKeyVal without a check and need a laid-out
// controller, while block returns null when there are no rows. Members returned by reference are
// changed in place, past any setter.
struct SensorControllerTestAccess {
    // Rows 0..nSchemeSum-1 and the factory row all start as copies of `factory`;
    // scheme 0 is current.
    static void layOut(ISensorController& c, const std::vector<KeyVal>& factory, u32 nSchemeSum = 4) {
        // Frees the tables of an earlier layOut first, because the pointers to them are
        // overwritten below.
        tearDown(c);
        const u32 n = static_cast<u32>(factory.size());
        c.m_stSysConf.nSchemeSum = nSchemeSum;
        c.m_nKeyValSum = n;
        c.m_ppUserKeyVal = newSchemeRows(nSchemeSum, n);
        // The bound is inclusive because the factory row follows the schemes: with nSchemeSum 4,
        // rows 0 to 3 are schemes and row 4 is the factory row.
        for (u32 s = 0; s <= nSchemeSum; ++s) {
            // An empty vector may return a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (n > 0)
                memcpy(c.m_ppUserKeyVal[s], factory.data(), n * sizeof(KeyVal));
        }
        // Points into the scheme rows and owns nothing, so tearDown only clears it. Writing
        // through row nSchemeSum changes the factory values too.
        c.m_pFctKeyVal = c.m_ppUserKeyVal[nSchemeSum];
        // This table has a fixed capacity that does not depend on n; the empty brackets zero its
        // records.
        c.m_pstKeyValLpr = new KeyVal[SENSOR_FCT_CAPACITY]();
        c.buildKeyCmdMap();
        // Sized to exactly n records, so that one write too many leaves the allocation.
        c.m_pstKeyValTmp = new KeyVal[n]();
        c.m_nCurScheme = 0;
        c.m_nLastScheme = -1;
    }

    // Frees what layOut allocated and returns the controller to its constructed state.
    static void tearDown(ISensorController& c) {
        delete[] c.m_pKeyCmdMap;
        delete[] c.m_pstKeyValTmp;
        delete[] c.m_pstKeyValLpr;
        // Releases the factory row as well, since m_pFctKeyVal points to the last of these rows.
        freeSchemeRows(c.m_ppUserKeyVal);
        // Cleared pointers keep a second tearDown, such as the one that opens the next layOut,
        // from deleting the same tables twice.
        c.m_pKeyCmdMap = nullptr;
        c.m_pstKeyValTmp = nullptr;
        c.m_pstKeyValLpr = nullptr;
        c.m_ppUserKeyVal = nullptr;
        c.m_pFctKeyVal = nullptr;
        // With a count of zero, value and setValue end their loops at once and do not touch the
        // null row pointer.
        c.m_nKeyValSum = 0;
        c.m_nKeyCmdSum = SENSOR_KEYCMD_CAPACITY;
        c.m_stSysConf.nSchemeSum = 0;
        c.m_nCurScheme = -1;
        c.m_nLastScheme = -1;
    }

    // Passing nSchemeSum as s gives the factory row; larger values are not checked.
    static KeyVal* row(ISensorController& c, u32 s) { return c.m_ppUserKeyVal[s]; }
    // Value of key in row s, or `missing` when the row lacks it.
    static u32 value(ISensorController& c, u32 s, u32 key, u32 missing = 0xFFFFFFFFu) {
        // The first record with the key wins. The default for missing equals a stored -1, so a
        // test that must tell the two apart passes another value.
        for (u32 i = 0; i < c.m_nKeyValSum; ++i) {
            if (c.m_ppUserKeyVal[s][i].key == key)
                return c.m_ppUserKeyVal[s][i].value;
        }
        return missing;
    }
    // Sets key in row s; false when the row lacks it.
    static bool setValue(ISensorController& c, u32 s, u32 key, u32 val) {
        // Changes the first matching record only and never adds one, so the row keeps its length
        // and key order.
        for (u32 i = 0; i < c.m_nKeyValSum; ++i) {
            if (c.m_ppUserKeyVal[s][i].key == key) {
                c.m_ppUserKeyVal[s][i].value = val;
                return true;
            }
        }
        return false;
    }

    static int& curScheme(ISensorController& c) { return c.m_nCurScheme; }
    static int& lastScheme(ISensorController& c) { return c.m_nLastScheme; }
    static int& paramMode(ISensorController& c) { return c.m_nParamMode; }
    static int& cameraId(ISensorController& c) { return c.m_nCameraID; }
    static u32 keyValSum(ISensorController& c) { return c.m_nKeyValSum; }
    static int keyCmdSum(ISensorController& c) { return c.m_nKeyCmdSum; }
    static const keycmd* keyCmdMap(ISensorController& c) { return c.m_pKeyCmdMap; }
    // The scheme block: row 0 starts it.
    static KeyVal* block(ISensorController& c) {
        return c.m_ppUserKeyVal != nullptr ? c.m_ppUserKeyVal[0] : nullptr;
    }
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
    static bool& forceShutter(ISensorController& c) { return c.m_bForceShutter; }
    static bool& showWdr(ISensorController& c) { return c.m_bShowWDRFalg; }
    static bool& showLdc(ISensorController& c) { return c.m_bShowLDCFlag; }
    // Reads the whole parameter set, changes the lock and writes the set back, so the other zoom
    // and focus settings keep their values.
    static void setLensLock(ISensorController& c, bool lock) {
        SensorZoomFocusParam objParam;
        c.getSensorZoomFocusParam(objParam);
        objParam.setLockZoomFocusEnable(lock);
        c.setSensorZoomFocusParam(objParam);
    }
    static int paramCheck(ISensorController& c) { return c.paramCheck(); }
    static GThread* thread(ISensorController& c) { return c.m_pSensorThread; }

    // Offsets of the members, in declaration order.
    template <class T>
    static std::vector<size_t> memberOffsets(const T& c) {
        const char* base = reinterpret_cast<const char*>(&c);
        // Subtracting char pointers gives the distance in bytes from the start of the object.
        auto at = [base](const void* p) { return static_cast<size_t>(static_cast<const char*>(p) - base); };
        // Results are identified only by their position, so a member added to or moved in the
        // controller needs the same change here.
        return {at(&c.m_stSysConf),      at(&c.m_nCameraID),         at(&c.m_objMutex),
                at(&c.m_pSensorThread),  at(&c.m_nLastScheme),       at(&c.m_nCurScheme),
                at(&c.m_nParamMode),     at(&c.m_ppUserKeyVal),      at(&c.m_pstKeyValTmp),
                at(&c.m_pFctKeyVal),     at(&c.m_nKeyValSum),        at(&c.m_pstKeyValLpr),
                at(&c.m_pKeyCmdMap),     at(&c.m_nVersion),          at(&c.m_pVideoStreamModule),
                at(&c.m_objMachineInfo), at(&c.m_stState),           at(&c.m_nKeyCmdSum),
                at(&c.m_nLastSchedule),  at(&c.m_bLprDevice),        at(&c.m_bShowWDRFalg),
                at(&c.m_bSchemeByTime),  at(&c.m_bSchemeByDayNight), at(&c.m_bisLimitedIrPower),
                at(&c.m_bHasLens),       at(&c.m_bForceShutter),     at(&c.m_bThermal),
                at(&c.m_bShowLDCFlag),   at(&c.m_objZoomFocusParam)};
    }
};
