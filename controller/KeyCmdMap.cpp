// The key-command table: built from the key list by init (no lock held) and
// looked up by the key's slot while a list is applied (table lock held).
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include <atomic>
#include <cstring>

#include "ControllerInternal.h"
#include "KeyCmdTable.inc"
#include "SensorKeyFacts.h"
#include "TextCopy.h"

namespace {

#define SNS_KC_ROW(name, key, cmd, handler, twin, facts)              \
    {key, cmd, #name, SNS_KC_HANDLER(SNS_KC_NONE_##handler, handler), \
     SNS_KC_HANDLER_NAME(SNS_KC_NONE_NAME_##handler, #handler)},

struct KeyCmdSource {
    u32 key;
    u32 ia_cmd;
    const char* key_name;
    SensorHandler func;
    const char* func_name;
};

const KeyCmdSource kKeyCmdRows[] = {SENSOR_KEY_CMD_TABLE(SNS_KC_ROW)};

#undef SNS_KC_ROW

// Row layouts laid out so far: every new key-command map marks one.
std::atomic<unsigned> g_nRowLayouts(0);

const int kKeyCmdRowCount = static_cast<int>(sizeof(kKeyCmdRows) / sizeof(kKeyCmdRows[0]));
static_assert(sizeof(kKeyCmdRows) / sizeof(kKeyCmdRows[0]) <= SENSOR_KEYCMD_CAPACITY,
              "the key-command table exceeds its capacity");

static_assert(static_cast<size_t>(kKeyCmdRowCount) == keyfacts::kSlotCount,
              "the key-command table holds the slots of the key list");

// The position of the key's first record: its slot when the map holds the
// table's rows there, else by a scan.
int keyCmdPosition(const keycmd* p_pKeyCmdMap, int p_nKeyCmdSum, u32 p_nKey) {
    if (p_pKeyCmdMap == nullptr) {
        return -1;
    }
    if (p_nKeyCmdSum == kKeyCmdRowCount) {
        // The table's rows are the slots of the key list, each key once.
        const int nRow = keyfacts::slotIndexOf(p_nKey);
        if (nRow < 0 || p_pKeyCmdMap[nRow].key == p_nKey) {
            // Rows before it hold their own keys, so none of them has this one.
            return nRow;
        }
    }
    for (int i = 0; i < p_nKeyCmdSum; ++i) {
        if (p_pKeyCmdMap[i].key == p_nKey) {
            return i;
        }
    }
    return -1;
}

}  // namespace

void ISensorController::buildKeyCmdMap() {
    delete[] m_pKeyCmdMap;
    m_pKeyCmdMap = new keycmd[SENSOR_KEYCMD_CAPACITY];
    memset(static_cast<void*>(m_pKeyCmdMap), 0, sizeof(keycmd) * SENSOR_KEYCMD_CAPACITY);
    for (int i = 0; i < kKeyCmdRowCount; ++i) {
        keycmd& stRec = m_pKeyCmdMap[i];
        stRec.key = kKeyCmdRows[i].key;
        stRec.ia_cmd = kKeyCmdRows[i].ia_cmd;
        stRec.func = kKeyCmdRows[i].func;
        copyText(stRec.key_name, kKeyCmdRows[i].key_name);
        copyText(stRec.func_name, kKeyCmdRows[i].func_name);
    }
    m_nKeyCmdSum = kKeyCmdRowCount;
    g_nRowLayouts.fetch_add(1, std::memory_order_acq_rel);
}

unsigned rowLayoutGeneration() {
    return g_nRowLayouts.load(std::memory_order_acquire);
}

const keycmd* findKeyCmd(const keycmd* p_pKeyCmdMap, int p_nKeyCmdSum, u32 p_nKey) {
    const int nPos = keyCmdPosition(p_pKeyCmdMap, p_nKeyCmdSum, p_nKey);
    if (nPos < 0) {
        SNS_DBG_LINE(0, 0, "cand not find key-cmd while key=%d\n", p_nKey);
        return nullptr;
    }
    return &p_pKeyCmdMap[nPos];
}

SensorHandler slotHandler(u32 p_nKey) {
    // A scan: only the thermal routes ask, and the index stays inlined where the hot path looks.
    for (const KeyCmdSource& stRow : kKeyCmdRows) {
        if (stRow.key == p_nKey) {
            return stRow.func;
        }
    }
    return nullptr;
}

int ISensorController::findFromKeyCmdMap(const keycmd* p_pKeyCmdMap, unsigned p_nKey, keycmd& p_stKeyCmd) {
    const keycmd* pRec = findKeyCmd(p_pKeyCmdMap, m_nKeyCmdSum, p_nKey);
    if (pRec == nullptr) {
        return -1;
    }
    p_stKeyCmd = *pRec;
    return static_cast<int>(pRec - p_pKeyCmdMap);
}
