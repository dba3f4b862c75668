// The handlers of the key-command table (day/night thresholds and times,
// mirror, Beaway, WDR, image adjust, ...) and the page flags. A handler is
// entered from applying a list, with the table lock held (and the host mutex
// too, from a locked operation); the flag accessors take no lock.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"
#include "SensorKeyFacts.h"

// Takes one key's value from a list being applied and passes it to the image-adjust layer, the
// video stream module or both. The day/night handlers fill a whole struct from the current
// scheme's cached values before sending it, while the mirror and Beaway handlers each read the
// other's cached value so that the combined result goes out. The remaining handlers differ in who
// is told first and whose result is returned. Two page flags gate Beaway and WDR: while one is
// off, its handler sends nothing and reports success.
void setshowBeawayFalg(bool p_bShow) {
    g_bShoWBeawayFalg = p_bShow;
}
bool getshowBeawayFalg() {
    return g_bShoWBeawayFalg;
}

namespace {

// Notification that brackets a WDR mode change: 0 before, 1 after.
const int kWdrChangeNotify = 2370;

// While Beaway is on, mirror values 1 and 2 trade places.
u32 beawayMirror(u32 p_nMirror, u32 p_nBeaway) {
    // The swap undoes itself when applied twice, and other values pass through: with Beaway on,
    // mirror 1 gives 2, while 0 and 3 stay as they are.
    if (p_nBeaway != 0) {
        if (p_nMirror == 1) {
            return 2;
        }
        if (p_nMirror == 2) {
            return 1;
        }
    }
    return p_nMirror;
}

// These handlers tell their keys apart by the command, which is the key.
static_assert(cmdNumber(keyfacts::cmdOf(KEY_DTN_THR)) == KEY_DTN_THR &&
                  cmdNumber(keyfacts::cmdOf(KEY_NTD_THR)) == KEY_NTD_THR &&
                  cmdNumber(keyfacts::cmdOf(KEY_DN_SENSITIVITY)) == KEY_DN_SENSITIVITY,
              "doDNThr reads its key from the command");
static_assert(cmdNumber(keyfacts::cmdOf(KEY_DTN_H)) == KEY_DTN_H &&
                  cmdNumber(keyfacts::cmdOf(KEY_DTN_M)) == KEY_DTN_M &&
                  cmdNumber(keyfacts::cmdOf(KEY_NTD_H)) == KEY_NTD_H &&
                  cmdNumber(keyfacts::cmdOf(KEY_NTD_M)) == KEY_NTD_M,
              "doDNTime reads its key from the command");

}  // namespace

// The layer takes the three settings as one struct, so changing one key must carry the current
// scheme's values of the other two. With KEY_DTN_THR at 40, d2n_thr is 40 and the other two
// members come from the cache.
int ISensorController::doDNThr(u32 p_nCmd, u32 p_nDir, void* p_pVal) {
    dn_thr_st stThr = {0, 0, 0};
    const u32 nCur = static_cast<u32>(m_nCurScheme);
    const u32 nVal = valueAt(p_pVal);
    if (p_nCmd == KEY_DTN_THR) {
        stThr.d2n_thr = nVal;
    } else {
        getKeyValFromCache(nCur, KEY_DTN_THR, stThr.d2n_thr);
    }
    if (p_nCmd == KEY_NTD_THR) {
        stThr.n2d_thr = nVal;
    } else {
        getKeyValFromCache(nCur, KEY_NTD_THR, stThr.n2d_thr);
    }
    // A command that is neither threshold ends up here, so its value counts as the sensitivity.
    if (p_nCmd != KEY_DTN_THR && p_nCmd != KEY_NTD_THR) {
        stThr.dn_sensitivity = nVal;
    } else {
        getKeyValFromCache(nCur, KEY_DN_SENSITIVITY, stThr.dn_sensitivity);
    }
    SNS_DBG_LINE(
        0, 0, "m_nCurScheme(%u) dn_thr_st.d2n_thr(%u) dn_thr_st.n2d_thr(%u)  dn_thr_st.dn_sensitivity(%u)\n",
        nCur, stThr.d2n_thr, stThr.n2d_thr, stThr.dn_sensitivity);
    const int nRet = doIaCmd(p_nCmd, p_nDir, &stThr);
    // During a restore the layer's result is dropped, although the command has been sent.
    if (m_stState.any(SensorState::bRestoringLast)) {
        return SNS_SUCCESS;
    }
    return nRet;
}

// Works like doDNThr with four members: KEY_NTD_H at 6 sends n2d_hour 6 together with the cached
// n2d_min, d2n_hour and d2n_min.
int ISensorController::doDNTime(u32 p_nCmd, u32 p_nDir, void* p_pVal) {
    dn_time_st stTime = {0, 0, 0, 0};
    const u32 nCur = static_cast<u32>(m_nCurScheme);
    const u32 nVal = valueAt(p_pVal);
    struct Field {
        u32 key;
        u32* field;
    };
    const Field aFields[] = {{KEY_DTN_H, &stTime.d2n_hour},
                             {KEY_DTN_M, &stTime.d2n_min},
                             {KEY_NTD_H, &stTime.n2d_hour},
                             {KEY_NTD_M, &stTime.n2d_min}};
    // Keys other than the first three count as the last.
    const u32 nOwnKey =
        (p_nCmd == KEY_DTN_H || p_nCmd == KEY_DTN_M || p_nCmd == KEY_NTD_H) ? p_nCmd : KEY_NTD_M;
    for (const Field& stField : aFields) {
        if (stField.key == nOwnKey) {
            *stField.field = nVal;
        } else {
            getKeyValFromCache(nCur, stField.key, *stField.field);
        }
    }
    SNS_DBG_LINE(0, 0,
                 "m_nCurScheme(%u) dn_time_st.d2n_hour(%u) dn_time_st.d2n_min(%u) dn_time_st.n2d_hour(%u) "
                 "dn_time_st.n2d_min(%u) \n",
                 nCur, stTime.d2n_hour, stTime.d2n_min, stTime.n2d_hour, stTime.n2d_min);
    return doIaCmd(p_nCmd, p_nDir, &stTime);
}

// Only the local copy is swapped; the caller's value keeps the plain mirror. Were the swapped
// value written back and cached, doBeaway would swap it a second time.
int ISensorController::doMirror(u32 p_nCmd, u32 p_nDir, void* p_pVal) {
    u32 nBeaway = 0;
    getKeyValFromCache(static_cast<u32>(m_nCurScheme), KEY_BEAWAY, nBeaway);
    u32 nMirror = beawayMirror(valueAt(p_pVal), nBeaway);
    SNS_CHECK(SNS_SUCCESS == notifyToVideo(static_cast<int>(p_nCmd), static_cast<int>(nMirror)),
              "SNS_SUCCESS == notifyToVideo(p_nKey, nMirror)", "%s", "");
    return doIaCmd(p_nCmd, p_nDir, &nMirror);
}

// A Beaway change also changes the effective mirror, so the mirror is sent again although its own
// key did not change: a cached mirror of 2 goes out as 1 when Beaway turns on, and as 2 again when
// it turns off.
int ISensorController::doBeaway(u32 p_nCmd, u32 p_nDir, void* p_pVal) {
    if (!getshowBeawayFalg()) {
        if (p_pVal != nullptr) {
            *static_cast<u32*>(p_pVal) = 0;
        }
        return SNS_SUCCESS;
    }
    u32 nBeaway = valueAt(p_pVal);
    u32 nMirror = 0;
    getKeyValFromCache(static_cast<u32>(m_nCurScheme), KEY_MIRROR, nMirror);
    nMirror = beawayMirror(nMirror, nBeaway);
    SNS_CHECK(SNS_SUCCESS == notifyToVideo(IA_CMD_UI_MIRROR, static_cast<int>(nMirror)),
              "SNS_SUCCESS == notifyToVideo(IA_CMD_UI_MIRROR, nMirror)", "%s", "");
    SNS_CHECK(SNS_SUCCESS == notifyToVideo(static_cast<int>(p_nCmd), static_cast<int>(nBeaway)),
              "SNS_SUCCESS == notifyToVideo(p_nKey, nBeaway)", "%s", "");
    doIaCmd(IA_CMD_UI_MIRROR, p_nDir, &nMirror);
    return doIaCmd(p_nCmd, p_nDir, &nBeaway);
}

void ISensorController::setShowWDRFalg(bool p_bShow) {
    storeFlag(m_bShowWDRFalg, p_bShow);
}

bool ISensorController::getShowWDRFalg(bool& p_bShow) {
    p_bShow = loadFlag(m_bShowWDRFalg);
    return true;
}

// The Beaway flag is a global, unlike the WDR flag, which is a member, so setting it through one
// controller changes it for the others too.
void ISensorController::setShowBeawayFalg(bool p_bShow) {
    setshowBeawayFalg(p_bShow);
}

bool ISensorController::getShowBeawayFalg(bool& p_bShow) {
    p_bShow = getshowBeawayFalg();
    return true;
}

// The result returned is the video module's answer to the mode itself; the layer's result goes
// only into the check.
int ISensorController::doHwdr(u32 p_nCmd, u32 p_nDir, void* p_pVal) {
    if (!loadFlag(m_bShowWDRFalg)) {
        if (p_pVal != nullptr) {
            *static_cast<u32*>(p_pVal) = 0;
        }
        return SNS_SUCCESS;
    }
    notifyToVideo(kWdrChangeNotify, 0);
    const int nRet = notifyToVideo(static_cast<int>(p_nCmd), static_cast<int>(valueAt(p_pVal)));
    SNS_CHECK(SNS_SUCCESS == doIaCmd(p_nCmd, p_nDir, p_pVal),
              "SNS_SUCCESS == doIaCmd(p_nKey, p_nDir, p_pVal)", "%s", "");
    notifyToVideo(kWdrChangeNotify, 1);
    return nRet;
}

// The layer is served first and the video module second, the reverse of doDIS; the result is that
// of the notification.
int ISensorController::doImageAdjust(u32 p_nCmd, u32 p_nDir, void* p_pVal) {
    SNS_CHECK(SNS_SUCCESS == doIaCmd(p_nCmd, p_nDir, p_pVal),
              "SNS_SUCCESS == doIaCmd(p_nKey, p_nDir, p_pVal)", "%s", "");
    return notifyToVideo(static_cast<int>(p_nCmd), static_cast<int>(valueAt(p_pVal)));
}

int ISensorController::doDIS(u32 p_nCmd, u32 p_nDir, void* p_pVal) {
    // The notification is made inside the check's condition, so removing the check would remove
    // the call as well.
    SNS_CHECK(SNS_SUCCESS == notifyToVideo(static_cast<int>(p_nCmd), static_cast<int>(valueAt(p_pVal))),
              "SNS_SUCCESS == notifyToVideo(p_nKey, *(u32*)p_pVal)", "%s", "");
    return doIaCmd(p_nCmd, p_nDir, p_pVal);
}

int ISensorController::doIaCmd_PanoTuning(u32 p_nCmd, u32 p_nDir, void* p_pVal) {
    (void)p_nDir;
    SNS_CHECK(SNS_SUCCESS == notifyToVideo(static_cast<int>(p_nCmd), static_cast<int>(valueAt(p_pVal))),
              "SNS_SUCCESS == notifyToVideo(nKey, nVal)", "%s", "");
    return SNS_SUCCESS;
}
