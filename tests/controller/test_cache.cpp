// The scheme tables: rows in one block, the row index rules, reads and writes
// by key, the reference row of the same-value check, no tables before init.
#include <string>
#include <vector>

#include "CoreFixture.h"

namespace {

using coretest::Access;
using coretest::CoreTest;

// Checks how a row index and a key are resolved in the scheme tables. The tests place values with
// put or layOut, call the controller's get, set and same-value methods, and look at the raw rows
// through Access. A result of zero or more is the key's position in its row; -1 and -2 are two
// different refusals, and the tests keep them apart.
class SchemeCache : public CoreTest {};

TEST_F(SchemeCache, RowsLiveInOneBlock) {
    std::vector<KeyVal> factory;
    for (u32 i = 0; i < 120; ++i) factory.push_back({1000 + i, i});
    Access::layOut(*ctl, factory, 4);
    // Rows follow each other without gaps, 120 entries each: row 2 starts at 2 * 120 = 240, and
    // the factory row is row 4, at 480.
    EXPECT_EQ(Access::block(*ctl) + 240, Access::row(*ctl, 2));
    EXPECT_EQ(Access::block(*ctl) + 480, Access::row(*ctl, 4));
    EXPECT_EQ(Access::block(*ctl) + 480, Access::factory(*ctl));
    u32 v = 0;
    EXPECT_EQ(119, ctl->getKeyValFromCache(4, 1119, v));
    EXPECT_EQ(119u, v);
}

TEST_F(SchemeCache, RowIndexRules) {
    const u32 fct = 4;
    put(fct, 34, 77);
    u32 v = 0;
    EXPECT_EQ(5, ctl->getKeyValFromCache(fct, 34, v));
    EXPECT_EQ(77u, v);

    struct Case {
        u32 scheme;
        bool force;
        int result;
    };
    // Row 4 is the factory row here and answers -2 unless force is set. Row 5 lies past it and is
    // refused even with force.
    const Case cases[] = {
        {3, false, 5}, {fct, false, -2}, {fct, true, 5}, {fct + 1, true, -2}, {fct + 1, false, -2},
    };
    for (const Case& c : cases) {
        const u32 before = c.scheme <= fct ? val(c.scheme, 34) : 0;
        EXPECT_EQ(c.result, ctl->setKeyValToCache(c.scheme, 34, before + 1, c.force)) << c.scheme << c.force;
        if (c.scheme <= fct) {
            EXPECT_EQ(c.result >= 0 ? before + 1 : before, val(c.scheme, 34));
        }
    }
    // The key words never change.
    for (u32 s = 0; s <= fct; ++s) EXPECT_EQ(34u, Access::row(*ctl, s)[5].key);
}

TEST_F(SchemeCache, InvalidRowReadsNothingAndTellsOnlyWhenVerbose) {
    for (bool loud : {false, true}) {
        if (loud)
            verbose();
        for (u32 scheme : {5u, static_cast<u32>(-1)}) {
            u32 v = 1234;
            testsupport::StdoutCapture cap;
            EXPECT_EQ(-1, ctl->getKeyValFromCache(scheme, 34, v));
            EXPECT_EQ(1234u, v);
            const std::string line =
                "can not find val, invalid sheme(" + std::to_string(static_cast<int>(scheme));
            EXPECT_EQ(loud, cap.take().find(line) != std::string::npos) << scheme;
        }
    }
}

TEST_F(SchemeCache, AbsentKeyFindsNothing) {
    verbose();
    u32 v = 99;
    testsupport::StdoutCapture cap;
    EXPECT_EQ(-1, ctl->getKeyValFromCache(0, 12, v));
    EXPECT_EQ(-1, ctl->setKeyValToCache(0, 12, 5, false));
    // Force lifts the factory-row refusal, so what remains is the missing key's -1.
    EXPECT_EQ(-1, ctl->setKeyValToCache(4, 12, 5, true));
    EXPECT_EQ("", cap.take());
    EXPECT_EQ(99u, v);
    EXPECT_FALSE(ctl->isKeyValSame({12, 0}));
}

TEST_F(SchemeCache, SameValueReferenceRow) {
    put(0, 34, 10);
    put(1, 34, 20);
    Access::curScheme(*ctl) = 1;
    Access::lastScheme(*ctl) = 0;
    EXPECT_TRUE(ctl->isKeyValSame({34, 20}));
    EXPECT_FALSE(ctl->isKeyValSame({34, 10}));
    // While this bit is set the comparison uses lastScheme (row 0, value 10) instead of curScheme
    // (row 1, value 20). A lastScheme of -1 names no row, so nothing matches.
    Access::state(*ctl).set(SensorState::bSwitchingScheme);
    EXPECT_TRUE(ctl->isKeyValSame({34, 10}));
    EXPECT_FALSE(ctl->isKeyValSame({34, 20}));
    Access::lastScheme(*ctl) = -1;
    EXPECT_FALSE(ctl->isKeyValSame({34, 10}));
}

TEST_F(SchemeCache, NoTablesBeforeInit) {
    ISensorController fresh;
    u32 v = 3;
    EXPECT_EQ(-1, fresh.getKeyValFromCache(0, 34, v));
    EXPECT_EQ(3u, v);
    // Without tables an unforced write gets -2, while a forced one gets -1.
    EXPECT_EQ(-2, fresh.setKeyValToCache(0, 34, 1, false));
    EXPECT_EQ(-1, fresh.setKeyValToCache(0, 34, 1, true));
    EXPECT_FALSE(fresh.isKeyValSame({34, 0}));
}

}  // namespace
