// The key-command table: lookup, unknown keys, name texts, its shape and its
// slots against the key list.
#include <cstring>
#include <set>
#include <string>

#include "CoreFixture.h"
#include "ControllerInternal.h"
#include "SensorKeyFacts.h"

namespace {

using coretest::Access;
using coretest::CoreTest;

// Checks the key-command map of a prepared controller from two sides. Single lookups through
// findFromKeyCmdMap cover the returned slot, the copied record and the failure path. The later
// tests walk the whole map and compare it with keyfacts and with a second table expanded from the
// same key list, so position, command, handler and names must agree everywhere.
class KeyCmd : public CoreTest {};

TEST_F(KeyCmd, LookupReturnsSlotCommandAndHandler) {
    struct Case {
        unsigned key;
        int slot;
        u32 cmd;
        SensorHandler func;
        const char* keyName;
        const char* funcName;
    };
    // The command may differ from the key, as 17 maps to 83. Key 8000 is found although it has no
    // command: it gives 0, a null handler and the text NULL.
    const Case cases[] = {
        {34, 1, 34, &ISensorController::doIaCmd, "KEY_BRIGHTNESS", "&ISensorController::doIaCmd"},
        {17, 20, 83, &ISensorController::doIaCmd_User, "KEY_IRIS_UP", "&ISensorController::doIaCmd_User"},
        {8000, 91, 0, nullptr, "KEY_SCHEME_MODE", "NULL"},
        {8211, 122, 8211, &ISensorController::doIaCmdShutter, "KEY_SHUTTER_ADJUST",
         "&ISensorController::doIaCmdShutter"},
        {773, 164, 773, &ISensorController::doIaCmd, "KEY_WB_BG", "&ISensorController::doIaCmd"},
    };
    for (const Case& c : cases) {
        keycmd out;
        // Filled with a pattern so that a field the lookup fails to write cannot pass by chance.
        memset(&out, 0x5a, sizeof(out));
        EXPECT_EQ(c.slot, ctl->findFromKeyCmdMap(Access::keyCmdMap(*ctl), c.key, out)) << c.key;
        EXPECT_EQ(c.key, out.key);
        EXPECT_EQ(c.cmd, out.ia_cmd) << c.key;
        EXPECT_TRUE(out.func == c.func) << c.key;
        EXPECT_STREQ(c.keyName, out.key_name);
        EXPECT_STREQ(c.funcName, out.func_name);
    }
}

TEST_F(KeyCmd, UnknownKeysAreNotFoundAndLeaveTheRecord) {
    verbose();
    // Key 0 equals the key word of the zeroed spare slots, so it also proves that those never
    // count as a match.
    for (unsigned key : {12u, 0u}) {
        keycmd out;
        memset(&out, 0x5a, sizeof(out));
        keycmd before = out;
        testsupport::StdoutCapture cap;
        EXPECT_EQ(-1, ctl->findFromKeyCmdMap(Access::keyCmdMap(*ctl), key, out));
        EXPECT_NE(std::string::npos,
                  cap.take().find("cand not find key-cmd while key=" + std::to_string(key)));
        EXPECT_EQ(0, memcmp(&before, &out, sizeof(out)));
    }
}

TEST_F(KeyCmd, LongNamesAreCutTo31Characters) {
    struct Case {
        unsigned key;
        const char* full;
    };
    const Case cases[] = {
        {8104, "KEY_MIXSTREAM_THERMAL_TO_VISION_SYNC_FOV"},
        {8102, "KEY_MIXSTREAM_DISTANCE_WIDTH_OFFSET"},
        {8103, "KEY_MIXSTREAM_DISTANCE_HEIGHT_OFFSET"},
        {8101, "KEY_MIXSTREAM_DISTANCE_Y_OFFSET"},  // exactly 31: kept whole
    };
    for (const Case& c : cases) {
        keycmd out;
        ASSERT_GE(ctl->findFromKeyCmdMap(Access::keyCmdMap(*ctl), c.key, out), 0);
        // The name field keeps 31 characters, so KEY_MIXSTREAM_DISTANCE_WIDTH_OFFSET, 35 long,
        // ends in WIDTH_OF.
        EXPECT_EQ(std::string(c.full).substr(0, 31), out.key_name);
    }
}

// The table as a whole: one filled slot per slot of the key list, unique keys
// and commands, the rows whose command is not the key as the list has them,
// spare slots zero.
TEST_F(KeyCmd, TableShape) {
    const int nSlots = static_cast<int>(keyfacts::kSlotCount);
    ISensorController fresh;
    // A fresh controller reports the full capacity as its count; the prepared one below reports
    // just the filled slots.
    EXPECT_EQ(SENSOR_KEYCMD_CAPACITY, Access::keyCmdSum(fresh));
    EXPECT_EQ(-1, [&] {
        keycmd out;
        return fresh.findFromKeyCmdMap(nullptr, 34, out);
    }());

    // An empty list would let the loops below pass without checking anything. The next assertion
    // ties the map's count to the list before it is indexed.
    ASSERT_LT(0, nSlots);
    ASSERT_EQ(nSlots, Access::keyCmdSum(*ctl));
    const keycmd* map = Access::keyCmdMap(*ctl);
    std::set<u32> keys, cmds;
    int cmdDiffers = 0, listDiffers = 0;
    for (int i = 0; i < nSlots; ++i) {
        EXPECT_TRUE(keys.insert(map[i].key).second) << map[i].key;
        // Rows without a command share 0, so they are left out of the uniqueness check.
        if (map[i].ia_cmd != 0) {
            EXPECT_TRUE(cmds.insert(map[i].ia_cmd).second) << map[i].ia_cmd;
        }
        if (map[i].ia_cmd != map[i].key)
            ++cmdDiffers;
        if (keyfacts::kSlots[i].cmd != keyfacts::kSlots[i].key)
            ++listDiffers;
        // A null handler, command 0 and the text NULL must occur together; a row with just one of
        // them is an error.
        EXPECT_EQ(map[i].func == nullptr, map[i].ia_cmd == 0) << map[i].key;
        EXPECT_EQ(map[i].func == nullptr, std::string(map[i].func_name) == "NULL") << map[i].key;
    }
    // Makes sure that some rows do differ, so the equality below is not merely 0 against 0.
    EXPECT_LT(0, cmdDiffers);
    EXPECT_EQ(listDiffers, cmdDiffers);
    keycmd zero;
    memset(&zero, 0, sizeof(zero));
    for (int i = nSlots; i < SENSOR_KEYCMD_CAPACITY; ++i)
        EXPECT_EQ(0, memcmp(&zero, &map[i], sizeof(zero))) << i;
}

// One row of the key list in plain form, with the full key name and the bare handler name as text.
struct ListSlot {
    const char* name;
    u32 key;
    u32 cmd;
    SensorHandler func;
    const char* handler;
};

// SENSOR_KEY_SLOTS applies this to each slot; twin and facts are not used. The # and ## operators
// take handler as written, so a slot with NULL yields the text NULL and the token
// SNS_KC_NONE_NULL, not the expansion of NULL.
#define TEST_SLOT(name, key, cmd, handler, twin, facts) \
    {#name, key, cmd, SNS_KC_HANDLER(SNS_KC_NONE_##handler, handler), #handler},
const ListSlot kListSlots[] = {SENSOR_KEY_SLOTS(TEST_SLOT)};

// Every slot of the map is the list's slot at that position: key, command,
// handler and both names; the facts' lookup finds the same row.
TEST_F(KeyCmd, EverySlotIsTheListsSlot) {
    const keycmd* map = Access::keyCmdMap(*ctl);
    // The loop indexes both tables up to kSlotCount, so a difference in length has to stop the
    // test here.
    ASSERT_EQ(sizeof(kListSlots) / sizeof(kListSlots[0]), keyfacts::kSlotCount);
    for (size_t i = 0; i < keyfacts::kSlotCount; ++i) {
        const ListSlot& slot = kListSlots[i];
        SCOPED_TRACE(slot.name);
        EXPECT_EQ(slot.key, map[i].key);
        EXPECT_EQ(slot.cmd, map[i].ia_cmd);
        EXPECT_TRUE(slot.func == map[i].func);
        // The map cuts long names, so the list's name is cut to the field size less its
        // terminator. The facts row further down keeps the name whole.
        EXPECT_EQ(std::string(slot.name).substr(0, sizeof(map[i].key_name) - 1), map[i].key_name);
        const std::string handler = slot.handler;
        // doIaCmd in the list stands as &ISensorController::doIaCmd in the map, while NULL gets no
        // prefix.
        EXPECT_EQ(handler == "NULL" ? handler : "&ISensorController::" + handler,
                  std::string(map[i].func_name));
        const keyfacts::KeyRow row = keyfacts::rowOf(slot.key);
        EXPECT_EQ(slot.key, row.key);
        EXPECT_EQ(slot.cmd, row.cmd);
        EXPECT_STREQ(slot.name, row.name);
        EXPECT_EQ(slot.cmd, cmdNumber(keyfacts::cmdOf(static_cast<SensorKey>(slot.key))));
    }
}

// Keys without a slot have a name and facts but no command; unknown keys have neither.
TEST_F(KeyCmd, KeysBesideTheTable) {
    for (const keyfacts::KeyRow& r : keyfacts::kOthers) {
        SCOPED_TRACE(r.name);
        keycmd out;
        EXPECT_EQ(-1, ctl->findFromKeyCmdMap(Access::keyCmdMap(*ctl), r.key, out));
        EXPECT_EQ(0u, r.cmd);
        EXPECT_STREQ(r.name, keyfacts::keyName(r.key));
        EXPECT_EQ(r.facts, keyfacts::factsOf(r.key));
    }
    // Asking for an unknown key is allowed: facts and twin answer 0, but the name is null and must
    // be checked before it is used as text.
    for (u32 key : {0u, 12u, 9999u}) {
        EXPECT_EQ(nullptr, keyfacts::keyName(key));
        EXPECT_EQ(0u, keyfacts::factsOf(key));
        EXPECT_EQ(0u, keyfacts::twinOf(key));
    }
}

}  // namespace
