#define SNS_SOURCE_FILE "ISensorController.cpp"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ControllerInternal.h"

namespace {

bool isStoredOnlyKey(u32 p_nKey) {
    switch (p_nKey) {
        case KEY_EMPTY1:
        case KEY_EMPTY2:
        case KEY_EMPTY3:
        case KEY_SCHEME_START_HOUR:
        case KEY_SCHEME_START_MIN:
        case KEY_SCHEME_END_HOUR:
        case KEY_SCHEME_END_MIN:
            return true;
        default:
            return false;
    }
}

// Keys that the day scheme shares with the night scheme.
bool isDayNightSharedKey(u32 p_nKey) {
    switch (p_nKey) {
        case KEY_DN_MODE:
        case KEY_DTN_THR:
        case KEY_NTD_THR:
        case KEY_DTN_H:
        case KEY_DTN_M:
        case KEY_NTD_H:
        case KEY_NTD_M:
            return true;
        default:
            return false;
    }
}

struct TwinPair {
    u32 base;
    u32 twin;
};

// Base keys and their intelligent-light twins.
const TwinPair kTwins[] = {
    {KEY_IR_MODE, KEY_IR_MODE_INTELL},
    {KEY_IR_MANUAL_STRG_NEAR, KEY_IR_MANUAL_STRG_NEAR_INTELL},
    {KEY_IR_MANUAL_STRG_MEDIUM, KEY_IR_MANUAL_STRG_MEDIUM_INTELL},
    {KEY_IR_MANUAL_STRG_FAR, KEY_IR_MANUAL_STRG_FAR_INTELL},
    {KEY_WHITE_MODE, KEY_WHITE_MODE_INTELL},
    {KEY_WHITE_MANUAL_STRG, KEY_WHITE_MANUAL_STRG_INTELL},
    {KEY_WHITE_MANUAL_STRG_MEDIUM, KEY_WHITE_MANUAL_STRG_MEDIUM_INTELL},
    {KEY_WHITE_MANUAL_STRG_FAR, KEY_WHITE_MANUAL_STRG_FAR_INTELL},
};

const u32 kLightTypeIntelligent = 2;
const u32 kIrPowerLimit = 100;

// Result that stops a list: the negated key, -1 for key 0 so that a stop never reads as success.
int stopResult(u32 p_nKey) {
    return p_nKey == 0 ? -1 : -static_cast<int>(p_nKey);
}

// The first position of each key of a row layout (the linear search's
// answer, also for repeated and large keys), built once per layout and kept
// per thread. All rows of a controller share one layout, fixed while its
// row table stands; a new key-command map marks a new layout.
class RowKeyIndex {
  public:
    // The index of the layout of the rows `p_ppRows`, built from row `p_nRow`
    // when it is not the one kept.
    static const RowKeyIndex& of(const KeyVal* const* p_ppRows, u32 p_nRow, u32 p_nCount) {
        thread_local RowKeyIndex t_index;
        const unsigned nGeneration = rowLayoutGeneration();
        if (t_index.m_nGeneration != nGeneration || t_index.m_ppRows != p_ppRows ||
            t_index.m_vecKeys.size() != p_nCount) {
            t_index.build(p_ppRows[p_nRow], p_nCount);
            t_index.m_nGeneration = nGeneration;
            t_index.m_ppRows = p_ppRows;
        }
        return t_index;
    }

    // Position of the first record of the key in a row of the layout, or -1.
    int find(const KeyVal* p_pRow, u32 p_nKey) const {
        if (m_vecSlots.empty())
            return -1;
        for (size_t i = slotOf(p_nKey);; i = (i + 1) & m_nMask) {
            const int32_t nPos = m_vecSlots[i];
            if (nPos < 0)
                return -1;
            if (m_vecKeys[static_cast<size_t>(nPos)] == p_nKey) {
                // A row that left the layout is searched as it stands.
                return p_pRow[nPos].key == p_nKey
                           ? nPos
                           : findKeyInRow(p_pRow, static_cast<u32>(m_vecKeys.size()), p_nKey);
            }
        }
    }

  private:
    size_t slotOf(u32 p_nKey) const { return (p_nKey * 2654435761u) & m_nMask; }

    void build(const KeyVal* p_pRow, u32 p_nCount) {
        m_vecKeys.resize(p_nCount);
        size_t nSlots = 16;
        while (nSlots < 2 * static_cast<size_t>(p_nCount)) nSlots *= 2;
        m_nMask = nSlots - 1;
        m_vecSlots.assign(nSlots, -1);
        for (u32 i = 0; i < p_nCount; ++i) {
            const u32 nKey = p_pRow[i].key;
            m_vecKeys[i] = nKey;
            size_t nSlot = slotOf(nKey);
            while (m_vecSlots[nSlot] >= 0 && m_vecKeys[static_cast<size_t>(m_vecSlots[nSlot])] != nKey)
                nSlot = (nSlot + 1) & m_nMask;
            if (m_vecSlots[nSlot] < 0)
                m_vecSlots[nSlot] = static_cast<int32_t>(i);  // the first occurrence stays
        }
    }

    std::vector<u32> m_vecKeys;
    std::vector<int32_t> m_vecSlots;  // positions, -1 free
    size_t m_nMask = 0;
    unsigned m_nGeneration = 0;
    const KeyVal* const* m_ppRows = nullptr;
};

// A value passed to the layer for a command that the host chose (a get of any
// key, a set of a key that the table does not know). Such a command may move a
// whole record, so the value is the first word of room for the largest record
// of the layer's interface.
union IaValueHolder {
    u32 nWord;
    dn_thr_st stThr;
    dn_time_st stTime;
    ia_sensor_check_st stCheck;
    ia_dynamic_cmd_list_st stCmdList;
    char szVersion[64];
};

}  // namespace

int ISensorController::setParameters(KeyVal* p_pKeyval, u32 p_nKeyValNum, bool p_bSave) {
    if (p_nKeyValNum == 0) {
        return SNS_SUCCESS;
    }
    if (p_pKeyval == nullptr || m_ppUserKeyVal == nullptr) {
        SNS_REPORT("NULL != p_pKeyval && NULL != m_ppUserKeyVal", "p_nKeyValNum(%u)\n", p_nKeyValNum);
        return -1;
    }

    // A list (a scheme switch) finds its records in the reference row through
    // the index of the row layout.
    const KeyVal* pRefRow = nullptr;
    const RowKeyIndex* pIndex = nullptr;
    if (p_bSave && p_nKeyValNum > 1) {
        const int nRef = m_stState.any(SensorState::bSwitchingScheme) ? m_nLastScheme : m_nCurScheme;
        if (static_cast<u32>(nRef) <= m_stSysConf.nSchemeSum) {
            pRefRow = m_ppUserKeyVal[nRef];
            pIndex = &RowKeyIndex::of(m_ppUserKeyVal, static_cast<u32>(nRef), m_nKeyValSum);
        }
    }

    for (u32 i = 0; i < p_nKeyValNum; ++i) {
        if (p_bSave) {
            const KeyVal& stRec = p_pKeyval[i];
            bool bSame;
            if (pIndex != nullptr) {
                const int nPos = pIndex->find(pRefRow, stRec.key);
                bSame = nPos >= 0 && pRefRow[nPos].value == stRec.value;
            } else {
                bSame = isKeyValSame(stRec);
            }
            if (bSame) {
                continue;
            }
        }
        bool bStop = false;
        const int nRet = applyOne(p_pKeyval, i, p_bSave, bStop, SNS_SITE());
        if (bStop) {
            return nRet;
        }
    }
    return SNS_SUCCESS;
}

// One record of setParameters; its lines name setParameters (p_stSite).
int ISensorController::applyOne(KeyVal* p_pKeyval, u32 p_nIndex, bool p_bSave, bool& p_bStop,
                                const SnsSite& p_stSite) {
    KeyVal& stRec = p_pKeyval[p_nIndex];
    const u32 nRecKey = stRec.key;
    const u32 nVal = stRec.value;
    const u32 nCur = static_cast<u32>(m_nCurScheme);
    bool bApply = true;
    bool bRouted = false;

    if (isStoredOnlyKey(nRecKey)) {
        bApply = false;
        bRouted = true;
    } else if (nRecKey == KEY_SCHEME_MODE) {
        if (m_nCurScheme == 0) {
            m_bSchemeByTime = (nVal == 1);
            m_bSchemeByDayNight = (nVal == 2);
            const u32 nMode = (nVal == 1 || nVal == 2) ? nVal : 0;
            for (u32 s = 1; s < m_stSysConf.nSchemeSum; ++s) {
                setKeyValToCache(s, KEY_SCHEME_MODE, nMode, true);
            }
        }
        bApply = false;
        bRouted = true;
    } else if (m_bThermal && (nRecKey == KEY_MIRROR || nRecKey == KEY_ANTI_SHAKE_SWITCH)) {
        if (nRecKey == KEY_MIRROR) {
            doMirror(nRecKey, IA_CMD_OPT_SET, &stRec.value);
        } else {
            doDIS(nRecKey, IA_CMD_OPT_SET, &stRec.value);
        }
        bApply = false;
        bRouted = true;
    } else if (m_bThermal && (nRecKey == KEY_NONE_COLOR_MODE || nRecKey == KEY_TEMPERATURE_STRIP_SWITCH)) {
        notifyToVideo(static_cast<int>(nRecKey), static_cast<int>(nVal));
        bApply = false;
        bRouted = true;
    }

    if (!bRouted) {
        // Day/night gate: the day scheme carries the shared keys into the night scheme.
        if (m_bSchemeByDayNight && isDayNightSharedKey(nRecKey)) {
            if (m_nCurScheme == 0) {
                setKeyValToCache(1, nRecKey, nVal, true);
            } else {
                bApply = false;
            }
        }

        u32 nLightType = 0;
        if (m_ppUserKeyVal != nullptr && nCur <= m_stSysConf.nSchemeSum) {
            const KeyVal* pRow = m_ppUserKeyVal[nCur];
            const int nPos = RowKeyIndex::of(m_ppUserKeyVal, nCur, m_nKeyValSum).find(pRow, KEY_LIGHT_TYPE);
            if (nPos >= 0) {
                nLightType = pRow[nPos].value;
            }
        } else {
            getKeyValFromCache(nCur, KEY_LIGHT_TYPE, nLightType);  // reports the scheme
        }

        if (m_bisLimitedIrPower &&
            (nRecKey == KEY_IR_MANUAL_STRG_NEAR || nRecKey == KEY_IR_MANUAL_STRG_FAR)) {
            const u32 nPartner =
                (nRecKey == KEY_IR_MANUAL_STRG_NEAR) ? KEY_IR_MANUAL_STRG_FAR : KEY_IR_MANUAL_STRG_NEAR;
            const char* szPartner =
                (nPartner == KEY_IR_MANUAL_STRG_FAR) ? "KEY_IR_MANUAL_STRG_FAR" : "KEY_IR_MANUAL_STRG_NEAR";
            u32 nPartnerVal = static_cast<u32>(-1);
            if (getKeyValFromCache(nCur, nPartner, nPartnerVal) == -1) {
                if (SNS_SUCCESS == doIaCmd(nPartner, IA_CMD_OPT_GET, &nPartnerVal)) {
                    printf("### %s doIaCmd sucess\n", szPartner);
                } else {
                    SNS_REPORT_AT(p_stSite, "SNS_SUCCESS == doIaCmd(nPartner, IA_CMD_OPT_GET, &nPartnerVal)",
                                  "get key(%d) val from 2a err", nPartner);
                    printf("### %s doIaCmd error\n", szPartner);
                }
                fflush(stdout);
            }
            if (nPartnerVal != static_cast<u32>(-1) && nPartnerVal + nVal > kIrPowerLimit) {
                p_bStop = true;
                return stopResult(p_pKeyval[0].key);
            }
        }

        u32 nKey = nRecKey;
        for (const TwinPair& stPair : kTwins) {
            if (nRecKey == stPair.base) {
                if (nLightType == kLightTypeIntelligent) {
                    return SNS_SUCCESS;
                }
                setKeyValToCache(nCur, stPair.twin, nVal, true);
                break;
            }
            if (nRecKey == stPair.twin) {
                if (nLightType != kLightTypeIntelligent) {
                    return SNS_SUCCESS;
                }
                setKeyValToCache(nCur, stPair.base, nVal, true);
                nKey = stPair.base;
                break;
            }
        }

        if (bApply) {
            keycmd stUnknown;
            const keycmd* pKeyCmd = findKeyCmd(m_pKeyCmdMap, m_nKeyCmdSum, nKey);
            IaValueHolder objHolder = {};
            void* pValue = &stRec.value;
            if (pKeyCmd == nullptr) {
                SNS_REPORT_AT(p_stSite, "-1 != findFromKeyCmdMap(m_pKeyCmdMap, nKey, stKeyCmdTmp)",
                              "p_pKeyval[%u].key(%u)", p_nIndex, nKey);
                SNS_DBG_LINE(0, 32, "not find (%d) \n", nKey);
                stUnknown.key = nKey;
                stUnknown.ia_cmd = nKey;
                stUnknown.func = &ISensorController::doIaCmd;
                snprintf(stUnknown.key_name, sizeof(stUnknown.key_name), "%s", "unknow key");
                snprintf(stUnknown.func_name, sizeof(stUnknown.func_name), "%s",
                         "ISensorController::doIaCmd");
                objHolder.nWord = stRec.value;
                pValue = &objHolder;
                pKeyCmd = &stUnknown;
            }
            const keycmd& stKeyCmdTmp = *pKeyCmd;
            SNS_DBG_LINE(0, 31,
                         "====================== set %s (%d,%d) func:%s ia_cmd:%d =====================\n",
                         stKeyCmdTmp.key_name, nRecKey, nVal, stKeyCmdTmp.func_name, stKeyCmdTmp.ia_cmd);
            // Records without a handler are the controller's own; they are only stored.
            if (stKeyCmdTmp.func != nullptr) {
                const int nRet = (this->*stKeyCmdTmp.func)(stKeyCmdTmp.ia_cmd, IA_CMD_OPT_SET, pValue);
                if (nRet != SNS_SUCCESS) {
                    if (nRet == -1 || nRet == -4 || nRet == -5) {
                        SNS_ERR_AT(p_stSite, "set %s (%d,%d) func:%s ia_cmd:%d ~~~failed ia_ret=%d\n",
                                   stKeyCmdTmp.key_name, nRecKey, nVal, stKeyCmdTmp.func_name,
                                   stKeyCmdTmp.ia_cmd, nRet);
                    }
                    p_bStop = true;
                    return stopResult(stKeyCmdTmp.key);
                }
            }
        }
    }

    if (p_bSave && -1 == setKeyValToCache(nCur, nRecKey, stRec.value, false)) {
        SNS_DBG_AT(
            p_stSite,
            "SET_KEY_VAL FAILED, m_nCurScheme(%d), p_pKeyval[%d].key(%d), p_pKeyval[%d].value(%d),  maybe "
            "jixin\n",
            m_nCurScheme, p_nIndex, nRecKey, p_nIndex, stRec.value);
    }
    return SNS_SUCCESS;
}

int ISensorController::setParameter(int p_nKey, int p_nVal, bool p_bSave) {
    SNS_API_LOCK();
    SNS_DBG("p_Parameters22222222222(%d, %d)\n", p_nKey, p_nVal);
    KeyVal stKeyVal = {static_cast<u32>(p_nKey), static_cast<u32>(p_nVal)};
    return setParameters(&stKeyVal, 1, p_bSave);
}

bool ISensorController::getParameter(int p_nKey, int& p_nVal) {
    SNS_API_LOCK();
    SNS_DBG("p_nKey(%d)\n", p_nKey);
    u32 nHolder = static_cast<u32>(-1);
    if (getKeyValFromCache(static_cast<u32>(m_nCurScheme), static_cast<u32>(p_nKey), nHolder) != -1) {
        p_nVal = static_cast<int>(nHolder);
        return true;
    }
    switch (p_nKey) {
        case KEY_IR_SWITCH:
        case KEY_IR_MODE:
        case KEY_IR_MANUAL_STRG_NEAR:
        case KEY_IR_MANUAL_STRG_MEDIUM:
        case KEY_IR_MANUAL_STRG_FAR:
            p_nVal = -1;
            return true;
        default:
            break;
    }
    // Any key of the host's reaches the layer here, also one whose answer is a record.
    IaValueHolder objHolder = {};
    objHolder.nWord = static_cast<u32>(p_nVal);
    if (SNS_SUCCESS != doIaCmd(static_cast<u32>(p_nKey), IA_CMD_OPT_GET, &objHolder)) {
        SNS_REPORT("SNS_SUCCESS == doIaCmd(p_nKey, IA_CMD_OPT_GET, &p_nVal)", "get key(%d) val from 2a err",
                   p_nKey);
        return false;
    }
    p_nVal = static_cast<int>(objHolder.nWord);
    return true;
}
