// Applying lists of records (setParameters on a list, applyOne and its
// steps) and setParameter/getParameter. setParameter and getParameter take
// both controller locks; the list operations are entered with the table lock
// held.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ControllerInternal.h"
#include "SensorKeyFacts.h"
#include "TextCopy.h"

namespace {

const u32 kLightTypeIntelligent = 2;
const u32 kIrPowerLimit = 100;

// The layer's results that a failed set prints.
constexpr int kPrintedSetFailures[] = {-1, -4, -5};

constexpr bool isPrintedSetFailure(int p_nRet) {
    for (const int nFailure : kPrintedSetFailures) {
        if (p_nRet == nFailure)
            return true;
    }
    return false;
}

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
            // Callers pass a laid-out row table; the analyzer, taking this on its own, assumes null.
            // NOLINTNEXTLINE(clang-analyzer-core.NullDereference)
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
    // The multiplicative hash wraps in 32 bits.
    size_t slotOf(u32 p_nKey) const { return static_cast<size_t>(p_nKey * 2654435761u) & m_nMask; }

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
    SNS_ASSERT_TABLES_HELD();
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
        if (m_ppUserKeyVal != nullptr && static_cast<u32>(nRef) <= m_stSysConf.nSchemeSum) {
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

// The steps of routing one record of setParameters; their lines name
// setParameters (p_stSite).
struct ParameterSteps {
    // The day scheme's scheme mode goes to every scheme.
    static void schemeMode(ISensorController& c, u32 p_nVal) {
        if (c.m_nCurScheme != 0) {
            return;
        }
        c.m_bSchemeByTime = (p_nVal == 1);
        c.m_bSchemeByDayNight = (p_nVal == 2);
        const u32 nMode = (p_nVal == 1 || p_nVal == 2) ? p_nVal : 0;
        for (u32 s = 1; s < c.m_stSysConf.nSchemeSum; ++s) {
            c.setKeyValToCache(s, KEY_SCHEME_MODE, nMode, true);
        }
    }

    // The slot's handler alone (its command is the key); its result does not count.
    static void ownHandler(ISensorController& c, KeyVal& p_stRec) {
        const SensorHandler fnHandler = slotHandler(p_stRec.key);
        if (fnHandler != nullptr) {
            (c.*fnHandler)(p_stRec.key, IA_CMD_OPT_SET, &p_stRec.value);
        }
    }

    // The light type of the scheme in force. Only the twins' rule uses it, so
    // for other keys a row in force is not searched (that search prints nothing).
    static u32 lightType(ISensorController& c, unsigned p_nFacts) {
        const u32 nCur = static_cast<u32>(c.m_nCurScheme);
        u32 nLightType = 0;
        if (c.m_ppUserKeyVal != nullptr && nCur <= c.m_stSysConf.nSchemeSum) {
            if ((p_nFacts & keyfacts::kHasTwin) == 0) {
                return nLightType;
            }
            const KeyVal* pRow = c.m_ppUserKeyVal[nCur];
            const int nPos =
                RowKeyIndex::of(c.m_ppUserKeyVal, nCur, c.m_nKeyValSum).find(pRow, KEY_LIGHT_TYPE);
            if (nPos >= 0) {
                nLightType = pRow[nPos].value;
            }
        } else {
            c.getKeyValFromCache(nCur, KEY_LIGHT_TYPE, nLightType);  // reports the scheme
        }
        return nLightType;
    }

    // With limited infrared power, near and far together stay within the limit.
    static bool irPowerExceeded(ISensorController& c, u32 p_nKey, u32 p_nVal, const SnsSite& p_stSite) {
        const u32 nPartner = keyfacts::irPowerPartner(p_nKey);
        const char* szPartner = keyfacts::keyName(nPartner);
        u32 nPartnerVal = static_cast<u32>(-1);
        if (c.getKeyValFromCache(static_cast<u32>(c.m_nCurScheme), nPartner, nPartnerVal) == -1) {
            if (SNS_SUCCESS == c.doIaCmd(nPartner, IA_CMD_OPT_GET, &nPartnerVal)) {
                printf("### %s doIaCmd sucess\n", szPartner);
            } else {
                SNS_REPORT_AT(p_stSite, "SNS_SUCCESS == doIaCmd(nPartner, IA_CMD_OPT_GET, &nPartnerVal)",
                              "get key(%d) val from 2a err", nPartner);
                printf("### %s doIaCmd error\n", szPartner);
            }
            fflush(stdout);
        }
        return nPartnerVal != static_cast<u32>(-1) && nPartnerVal + p_nVal > kIrPowerLimit;
    }

    // The twin of the other light type takes the value; false when the record
    // belongs to the light type not in force. p_nKey becomes the base key.
    static bool twinInForce(ISensorController& c, unsigned p_nFacts, u32 p_nLightType, u32& p_nKey,
                            u32 p_nVal) {
        if ((p_nFacts & keyfacts::kHasTwin) == 0) {
            return true;
        }
        const u32 nTwin = keyfacts::twinOf(p_nKey);
        const bool bIntelligent = (p_nFacts & keyfacts::kIntelligent) != 0;
        if ((p_nLightType == kLightTypeIntelligent) != bIntelligent) {
            return false;
        }
        c.setKeyValToCache(static_cast<u32>(c.m_nCurScheme), nTwin, p_nVal, true);
        if (bIntelligent) {
            p_nKey = nTwin;
        }
        return true;
    }

    // The record through its slot's handler to the layer; a key the table
    // lacks goes to the layer as its own command. Non-zero stops the list.
    // Inlined, as applied() is: the set path stays one frame.
    [[gnu::always_inline]] static int toLayer(ISensorController& c, KeyVal* p_pKeyval, u32 p_nIndex,
                                              u32 p_nKey, const SnsSite& p_stSite) {
        KeyVal& stRec = p_pKeyval[p_nIndex];
        const u32 nVal = stRec.value;
        keycmd stUnknown;
        const keycmd* pKeyCmd = findKeyCmd(c.m_pKeyCmdMap, c.m_nKeyCmdSum, p_nKey);
        IaValueHolder objHolder;  // cleared where it is used
        void* pValue = &stRec.value;
        if (pKeyCmd == nullptr) {
            SNS_REPORT_AT(p_stSite, "-1 != findFromKeyCmdMap(m_pKeyCmdMap, nKey, stKeyCmdTmp)",
                          "p_pKeyval[%u].key(%u)", p_nIndex, p_nKey);
            SNS_DBG_LINE(0, 32, "not find (%d) \n", p_nKey);
            stUnknown.key = p_nKey;
            stUnknown.ia_cmd = p_nKey;
            stUnknown.func = &ISensorController::doIaCmd;
            copyText(stUnknown.key_name, "unknow key");
            copyText(stUnknown.func_name, "ISensorController::doIaCmd");
            objHolder = {};
            objHolder.nWord = stRec.value;
            pValue = &objHolder;
            pKeyCmd = &stUnknown;
        }
        const keycmd& stKeyCmd = *pKeyCmd;
        SNS_DBG_LINE(0, 31, "====================== set %s (%d,%d) func:%s ia_cmd:%d =====================\n",
                     stKeyCmd.key_name, stRec.key, nVal, stKeyCmd.func_name, stKeyCmd.ia_cmd);
        // Records without a handler are the controller's own; they are only stored.
        if (stKeyCmd.func == nullptr) {
            return SNS_SUCCESS;
        }
        const int nRet = (c.*stKeyCmd.func)(stKeyCmd.ia_cmd, IA_CMD_OPT_SET, pValue);
        if (nRet == SNS_SUCCESS) {
            return SNS_SUCCESS;
        }
        if (isPrintedSetFailure(nRet)) {
            SNS_ERR_AT(p_stSite, "set %s (%d,%d) func:%s ia_cmd:%d ~~~failed ia_ret=%d\n", stKeyCmd.key_name,
                       stRec.key, nVal, stKeyCmd.func_name, stKeyCmd.ia_cmd, nRet);
        }
        return stopResult(stKeyCmd.key);
    }

    // A record that reaches the layer: the day/night gate, the infrared power
    // limit, the light twins, then the handler. Sets p_bStored false when the
    // record is not to be stored (a stop, or a twin not in force).
    [[gnu::always_inline]] static int applied(ISensorController& c, KeyVal* p_pKeyval, u32 p_nIndex,
                                              unsigned p_nFacts, bool& p_bStop, bool& p_bStored,
                                              const SnsSite& p_stSite) {
        const KeyVal& stRec = p_pKeyval[p_nIndex];
        u32 nKey = stRec.key;
        bool bApply = true;
        if (c.m_bSchemeByDayNight && (p_nFacts & keyfacts::kDayNightShared) != 0) {
            if (c.m_nCurScheme == 0) {
                c.setKeyValToCache(1, nKey, stRec.value, true);
            } else {
                bApply = false;
            }
        }
        const u32 nLightType = lightType(c, p_nFacts);
        if (c.m_bisLimitedIrPower && (p_nFacts & keyfacts::kIrPowerPair) != 0 &&
            irPowerExceeded(c, nKey, stRec.value, p_stSite)) {
            p_bStop = true;
            p_bStored = false;
            return stopResult(p_pKeyval[0].key);
        }
        if (!twinInForce(c, p_nFacts, nLightType, nKey, stRec.value)) {
            p_bStored = false;
            return SNS_SUCCESS;
        }
        const int nRet = bApply ? toLayer(c, p_pKeyval, p_nIndex, nKey, p_stSite) : SNS_SUCCESS;
        if (nRet != SNS_SUCCESS) {
            p_bStop = true;
            p_bStored = false;
        }
        return nRet;
    }
};

// One record of setParameters; its lines name setParameters (p_stSite).
int ISensorController::applyOne(KeyVal* p_pKeyval, u32 p_nIndex, bool p_bSave, bool& p_bStop,
                                const SnsSite& p_stSite) {
    KeyVal& stRec = p_pKeyval[p_nIndex];
    const u32 nCur = static_cast<u32>(m_nCurScheme);
    const unsigned nFacts = keyfacts::factsOf(stRec.key);
    bool bStored = true;
    int nRet = SNS_SUCCESS;
    if ((nFacts & keyfacts::kStoredOnly) != 0) {
    } else if ((nFacts & keyfacts::kSchemeMode) != 0) {
        ParameterSteps::schemeMode(*this, stRec.value);
    } else if (m_bThermal && (nFacts & keyfacts::kThermalHandler) != 0) {
        ParameterSteps::ownHandler(*this, stRec);
    } else if (m_bThermal && (nFacts & keyfacts::kThermalVideo) != 0) {
        notifyToVideo(static_cast<int>(stRec.key), static_cast<int>(stRec.value));
    } else {
        nRet = ParameterSteps::applied(*this, p_pKeyval, p_nIndex, nFacts, p_bStop, bStored, p_stSite);
    }
    if (bStored && p_bSave && -1 == setKeyValToCache(nCur, stRec.key, stRec.value, false)) {
        SNS_DBG_AT(
            p_stSite,
            "SET_KEY_VAL FAILED, m_nCurScheme(%d), p_pKeyval[%d].key(%d), p_pKeyval[%d].value(%d),  maybe "
            "jixin\n",
            m_nCurScheme, p_nIndex, stRec.key, p_nIndex, stRec.value);
    }
    return nRet;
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
    if (keyfacts::readsNoneWhenUnset(static_cast<u32>(p_nKey))) {
        p_nVal = -1;
        return true;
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
