/*
 * Checks the table that maps keys to commands, handler pointers and printable names, mostly
 * through findFromKeyCmdMap, which returns the slot of a key and fills the caller's record. The
 * table and its row count are taken from the controller by way of Access, so the last test can
 * also walk the rows directly. The tests use the controller CoreTest provides; the last one adds a
 * freshly constructed one for comparison.
 */
#include <cstring>
#include <set>
#include <string>

#include "CoreFixture.h"

namespace {

using coretest::Access;
using coretest::CoreTest;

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
        // The fill pattern is not zero, so a field the lookup skips is noticed: key 8000 expects
        // command 0 and a null handler, which a zeroed record would show without any lookup.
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
    for (unsigned key : {12u, 0u}) {
        keycmd out;
        memset(&out, 0x5a, sizeof(out));
        keycmd before = out;
        testsupport::StdoutCapture cap;
        EXPECT_EQ(-1, ctl->findFromKeyCmdMap(Access::keyCmdMap(*ctl), key, out));
        EXPECT_NE(std::string::npos,
                  cap.take().find("cand not find key-cmd while key=" + std::to_string(key)));
        // A miss must not touch the record, so its bytes still have to be the 0x5a pattern set
        // before the call.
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
        EXPECT_EQ(std::string(c.full).substr(0, 31), out.key_name);
    }
}

// The table as a whole: 165 filled slots, unique keys and commands, 21 rows
// whose command is not the key, spare slots zero.
TEST_F(KeyCmd, TableShape) {
    // A controller straight from its constructor reports 170 rows, the fixture's reports 165. A
    // null map gives -1 even for key 34, which the table does contain.
    ISensorController fresh;
    EXPECT_EQ(170, Access::keyCmdSum(fresh));
    EXPECT_EQ(-1, [&] {
        keycmd out;
        return fresh.findFromKeyCmdMap(nullptr, 34, out);
    }());

    ASSERT_EQ(165, Access::keyCmdSum(*ctl));
    const keycmd* map = Access::keyCmdMap(*ctl);
    std::set<u32> keys, cmds;
    int cmdDiffers = 0;
    for (int i = 0; i < 165; ++i) {
        EXPECT_TRUE(keys.insert(map[i].key).second) << map[i].key;
        // Rows without a handler share command 0, so that value stays out of the uniqueness check.
        if (map[i].ia_cmd != 0) {
            EXPECT_TRUE(cmds.insert(map[i].ia_cmd).second) << map[i].ia_cmd;
        }
        // Counts rows such as key 17 with command 83 and key 8000 with command 0.
        if (map[i].ia_cmd != map[i].key)
            ++cmdDiffers;
        EXPECT_EQ(map[i].func == nullptr, map[i].ia_cmd == 0) << map[i].key;
        EXPECT_EQ(map[i].func == nullptr, std::string(map[i].func_name) == "NULL") << map[i].key;
    }
    EXPECT_EQ(21, cmdDiffers);
    keycmd zero;
    memset(&zero, 0, sizeof(zero));
    for (int i = 165; i < 170; ++i) EXPECT_EQ(0, memcmp(&zero, &map[i], sizeof(zero))) << i;
}

}  // namespace
