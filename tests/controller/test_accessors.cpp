// One-feature getters and setters: stored keys, direct commands, the light interlock and the iris clamp.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "InitFixture.h"

namespace {

using testsupport::InitTest;
using testsupport::schemeFile;
using testsupport::StdoutCapture;
using testsupport::valueOf;

// Runs each test on a started controller over the simulated layer. A test sets values or failures
// in iasim, calls an accessor, and then compares the controller's row 0 with the recorded calls,
// which tells stored features from those that only send a command.
class AccessorsTest : public InitTest {
  protected:
    void SetUp() override {
        InitTest::SetUp();
        start();
        // Drops what was recorded up to here, so the tests count just their own calls.
        iasim::clearCalls();
    }
    // (command, first word) of every set call, in order.
    std::vector<std::pair<int, s32>> setCalls() {
        std::vector<std::pair<int, s32>> out;
        for (const iasim::Call& c : iasim::calls()) {
            // Reads are left out. A set call without words is listed with 0 and cannot be told
            // from one that sends 0.
            if (c.opt == IA_CMD_OPT_SET)
                out.emplace_back(c.cmd, c.words.empty() ? 0 : c.words[0]);
        }
        return out;
    }
};

// Both types have the same signature, as these setters also take their value by reference; the two
// names only keep the roles apart in the tables.
typedef bool (ISensorController::*IntGetter)(int&);
typedef bool (ISensorController::*IntRefSetter)(int&);

// Runs one check over all pairs: the getter returns the row's value if the key is there, and the
// setter must change exactly that key's value.
TEST_F(AccessorsTest, StoredPairsUseTheirKeys) {
    struct Case {
        IntGetter get;
        IntRefSetter set;
        int key;
    };
    typedef ISensorController C;
    const Case cases[] = {
        {&C::getWDRSwitch, &C::setWDRSwitch, 2368},
        {&C::getWDRStrength, &C::setWDRStrength, 2369},
        {&C::getHLCSwitch, &C::setHLCSwitch, 112},
        {&C::getHLCStrength, &C::setHLCStrength, 113},
        {&C::getBLCSwitch, &C::setBLCSwitch, 128},
        {&C::getBLCStrength, &C::setBLCStrength, 130},
        {&C::getDefogSwitch, &C::setDefogSwitch, 2400},
        {&C::getDefogStrength, &C::setDefogStrength, 2401},
        {&C::get2DSwitch, &C::set2DSwitch, 2304},
        {&C::get2DMode, &C::set2DMode, 2305},
        {&C::get2DAutoMaxStrength, &C::set2DAutoMaxStrength, 2306},
        {&C::get2DManualMaxStrength, &C::set2DManualMaxStrength, 2307},
        {&C::get3DSwitch, &C::set3DSwitch, 2308},
        {&C::get3DMode, &C::set3DMode, 2309},
        {&C::get3DAutoMaxStrength, &C::set3DAutoMaxStrength, 2312},
        {&C::get3DManualMaxStrength, &C::set3DManualMaxStrength, 2313},
        {&C::getBeaway, &C::setBeaway, 2385},
    };
    for (const Case& c : cases) {
        // Values the row lacks are read from the layer.
        const bool inRow = valueOf(row(0), c.key) != 0xFFFFFFFFu;
        // Gives the layer a known value, so a getter that finds no key in the row must return 7.
        iasim::setValue(0, c.key, 7);
        int got = -5;
        EXPECT_TRUE((ctrl().*c.get)(got)) << c.key;
        EXPECT_EQ(got, inRow ? static_cast<int>(valueOf(row(0), c.key)) : 7) << c.key;

        int v = 1;
        const bool set = (ctrl().*c.set)(v);
        // The setter takes a reference but must leave the caller's variable alone.
        EXPECT_EQ(v, 1) << c.key;
        // A key missing from the row has nothing stored to compare, so the setter's result is left
        // open for it.
        if (!inRow)
            continue;
        EXPECT_TRUE(set) << c.key;
        EXPECT_EQ(valueOf(row(0), c.key), 1u) << c.key;
        EXPECT_TRUE((ctrl().*c.get)(got)) << c.key;
        EXPECT_EQ(got, 1) << c.key;
    }
}

// When the layer refuses the command, the setter returns false and the new value 33 must not end
// up in the row.
TEST_F(AccessorsTest, StoredSettersFailWithTheHandler) {
    iasim::setFailure(KEY_HLC_STRG, IA_CMD_OPT_SET, -1);
    int v = 33;
    EXPECT_FALSE(ctrl().setHLCStrength(v));
    EXPECT_NE(valueOf(row(0), KEY_HLC_STRG), 33u);

    iasim::setFailure(KEY_DN_MODE, IA_CMD_OPT_SET, -1);
    EXPECT_FALSE(ctrl().setDNMode(2));
}

// Covers both sources: first the value stored in the row, then a row without the key and a layer
// that fails. The getter returns true even then, so its result does not tell whether the mode was
// read.
TEST_F(AccessorsTest, DNModeReadAlwaysSucceeds) {
    int v = -5;
    EXPECT_TRUE(ctrl().getDNMode(v));
    EXPECT_EQ(v, static_cast<int>(valueOf(row(0), KEY_DN_MODE)));
    // Not in the row and not readable.
    Access::setValue(ctrl(), 0, KEY_DN_MODE, 0);
    // Renames the key to 12, which takes the day/night mode out of the row and forces the getter
    // on to the layer.
    for (u32 i = 0; i < Access::keyValSum(ctrl()); ++i) {
        if (Access::row(ctrl(), 0)[i].key == KEY_DN_MODE)
            Access::row(ctrl(), 0)[i].key = 12;
    }
    iasim::setFailure(KEY_DN_MODE, IA_CMD_OPT_GET, -1);
    StdoutCapture cap;
    EXPECT_TRUE(ctrl().getDNMode(v));
}

TEST_F(AccessorsTest, DirectAccessorsReadTheirCommands) {
    struct Case {
        IntGetter get;
        int cmd;
    };
    typedef ISensorController C;
    const Case cases[] = {
        {&C::getIRSwitch, 160}, {&C::getWhiteSwitch, 168}, {&C::getWhiteMode, 169}, {&C::getLightType, 224},
        {&C::getIrisValue, 82}, {&C::getTempValue, 1607},  {&C::getDNState, 153},   {&C::getWDR, 2368},
    };
    // Each getter must pass on the layer's 42, and must return false once reading its command
    // fails.
    for (const Case& c : cases) {
        iasim::setValue(0, c.cmd, 42);
        int v = 0;
        EXPECT_TRUE((ctrl().*c.get)(v)) << c.cmd;
        EXPECT_EQ(v, 42) << c.cmd;
        iasim::setFailure(c.cmd, IA_CMD_OPT_GET, -1);
        EXPECT_FALSE((ctrl().*c.get)(v)) << c.cmd;
    }
    // The failures set in the loop stay active until they are cleared here.
    iasim::clearFailures();

    iasim::setValue(0, 1648, 9000);
    unsigned af = 0;
    EXPECT_TRUE(ctrl().getAFStatistic(af));
    EXPECT_EQ(af, 9000u);

    iasim::setExecStatus(1553, 2);
    int status = 0;
    EXPECT_TRUE(ctrl().getCmdExecStatus(1553, status));
    EXPECT_EQ(status, 2);
    // The execution status is asked for with its own option, not with a plain get.
    EXPECT_EQ(iasim::callsOf(1553, IA_CMD_OPT_GET_EXEC_STATUS).size(), 1u);

    // Direct setters store nothing.
    const std::vector<KeyVal> before = row(0);
    iasim::clearCalls();
    int strategy = 3;
    EXPECT_TRUE(ctrl().setExposureStrategy(strategy));
    EXPECT_TRUE(ctrl().setDNState(1));
    EXPECT_EQ(setCalls(), (std::vector<std::pair<int, s32>>{{225, 3}, {153, 1}}));
    EXPECT_TRUE(testsupport::sameRecords(row(0), before));
}

// Heat status turns the number of command 1606 into a bool, 1 to true and 0 to false.
TEST_F(AccessorsTest, HeatStatusAndTemperature) {
    bool hot = false;
    iasim::setValue(0, 1606, 1);
    EXPECT_TRUE(ctrl().getHeatStatus(hot));
    EXPECT_TRUE(hot);
    iasim::setValue(0, 1606, 0);
    EXPECT_TRUE(ctrl().getHeatStatus(hot));
    EXPECT_FALSE(hot);

    // The zoom/focus lock holds back the lens, not the thermal reads in its range.
    Access::setLensLock(ctrl(), true);
    iasim::setValue(0, 1606, 1);
    iasim::setValue(0, 1607, 55);
    iasim::clearCalls();
    hot = false;
    int temp = -1;
    EXPECT_TRUE(ctrl().getHeatStatus(hot));
    EXPECT_TRUE(ctrl().getTempValue(temp));
    EXPECT_TRUE(hot);
    EXPECT_EQ(temp, 55);
    // Two calls for two getters: with the lock on, both still reach the layer, once each.
    EXPECT_EQ(2u, iasim::calls().size());
    Access::setLensLock(ctrl(), false);
}

TEST_F(AccessorsTest, LightTypeAcceptsZeroToThree) {
    for (int bad : {4, -1}) {
        EXPECT_FALSE(ctrl().setLightType(bad)) << bad;
    }
    // Values outside 0 to 3 are refused before anything is sent.
    EXPECT_TRUE(iasim::calls().empty());
    EXPECT_TRUE(ctrl().setLightType(3));
    EXPECT_EQ(valueOf(row(0), KEY_LIGHT_TYPE), 3u);
}

// What counts is the other light's state in the layer, not its stored value. In the third case the
// row says 1 but the layer says 0, so no off command is sent and the stored 1 stays.
TEST_F(AccessorsTest, InfraredAndWhiteLightAreNeverOnTogether) {
    // Switching one on switches the other off first; with the other off only the own switch is set.
    struct Case {
        bool (ISensorController::*set)(int);
        int ownKey, ownCmd, otherKey, otherCmd;
        int otherOn;
        std::vector<std::pair<int, s32>> sets;
    };
    typedef ISensorController C;
    const Case cases[] = {
        {&C::setIRSwitch, KEY_IR_SWITCH, 160, KEY_WHITE_SWITCH, 168, 1, {{168, 0}, {160, 1}}},
        {&C::setWhiteSwitch, KEY_WHITE_SWITCH, 168, KEY_IR_SWITCH, 160, 1, {{160, 0}, {168, 1}}},
        {&C::setIRSwitch, KEY_IR_SWITCH, 160, KEY_WHITE_SWITCH, 168, 0, {{160, 1}}},
    };
    for (const Case& c : cases) {
        Access::setValue(ctrl(), 0, c.ownKey, 0);
        // Stored as on in all three cases; only otherOn, set in the layer below, differs.
        Access::setValue(ctrl(), 0, c.otherKey, 1);
        iasim::setValue(0, c.otherCmd, c.otherOn);
        iasim::clearCalls();
        EXPECT_TRUE((ctrl().*c.set)(1)) << c.ownKey << c.otherOn;
        // The order matters: sending the own switch first would leave both lights on for a moment.
        EXPECT_EQ(setCalls(), c.sets) << c.ownKey << c.otherOn;
        EXPECT_EQ(valueOf(row(0), c.ownKey), 1u);
        // The stored value drops to 0 only if the other light really had to be switched off.
        EXPECT_EQ(valueOf(row(0), c.otherKey), c.otherOn ? 0u : 1u);
    }

    // Switching off never looks at the other light.
    iasim::clearCalls();
    EXPECT_TRUE(ctrl().setWhiteSwitch(0));
    EXPECT_TRUE(iasim::callsOf(160, IA_CMD_OPT_GET).empty());
    EXPECT_EQ(setCalls(), (std::vector<std::pair<int, s32>>{{168, 0}}));
}

// Breaks the interlock at its two steps, reading the other light and switching it off. Both times
// the setter must return false and leave both stored switches as they were.
TEST_F(AccessorsTest, InterlockFailuresChangeNothing) {
    Access::setValue(ctrl(), 0, KEY_IR_SWITCH, 0);
    Access::setValue(ctrl(), 0, KEY_WHITE_SWITCH, 1);
    const std::vector<KeyVal> before = row(0);
    iasim::setValue(0, 168, 1);
    // If the other light's state is unknown, nothing may be switched at all.
    iasim::setFailure(168, IA_CMD_OPT_GET, -1);
    StdoutCapture cap;
    EXPECT_FALSE(ctrl().setIRSwitch(1));
    EXPECT_TRUE(setCalls().empty());

    // The other light cannot be switched off: the own stays as it was.
    iasim::clearFailures();
    iasim::setFailure(168, IA_CMD_OPT_SET, -1);
    EXPECT_FALSE(ctrl().setIRSwitch(1));
    // The own light must not be tried once the other one refuses to go off.
    EXPECT_TRUE(iasim::callsOf(160, IA_CMD_OPT_SET).empty());
    EXPECT_TRUE(testsupport::sameRecords(row(0), before));
}

// Values below 256 are raised to 256 and values up to 25600 pass unchanged. Anything above is not
// cut to 25600 but sent as 1048576, as 25601 shows.
TEST_F(AccessorsTest, IrisValueIsClampedAfterManualExposure) {
    struct Case {
        int in;
        s32 sent;
    };
    const Case cases[] = {{100, 256}, {-3, 256}, {256, 256}, {25600, 25600}, {25601, 1048576}};
    const std::vector<KeyVal> before = row(0);
    for (const Case& c : cases) {
        iasim::clearCalls();
        EXPECT_TRUE(ctrl().setIrisValue(c.in)) << c.in;
        // Command 16 with value 3 has to come before the iris value on command 82.
        EXPECT_EQ(setCalls(), (std::vector<std::pair<int, s32>>{{16, 3}, {82, c.sent}})) << c.in;
    }
    // Neither value is stored, so the row equals the copy taken before the loop.
    EXPECT_TRUE(testsupport::sameRecords(row(0), before));

    iasim::clearCalls();
    iasim::setFailure(16, IA_CMD_OPT_SET, -1);
    EXPECT_FALSE(ctrl().setIrisValue(1000));
    // If the first command fails, the iris command is never sent.
    EXPECT_TRUE(iasim::callsOf(82).empty());
}

TEST_F(AccessorsTest, MirrorModeIsFlushedOnlyWhenSet) {
    // With the scheme file gone, its presence after a call proves that the call wrote it.
    std::remove(root()->at(schemeFile(1, 0)).c_str());
    iasim::setFailure(KEY_MIRROR, IA_CMD_OPT_SET, -1);
    EXPECT_FALSE(ctrl().setMirrorMode(1));
    EXPECT_FALSE(root()->exists(schemeFile(1, 0)));

    iasim::clearFailures();
    EXPECT_TRUE(ctrl().setMirrorMode(1));
    // Reads the value back from the file and not from the row, so it shows the flush itself.
    EXPECT_EQ(valueOf(fileRecords(schemeFile(1, 0)), KEY_MIRROR), 1u);
    int v = 0;
    EXPECT_TRUE(ctrl().getMirrorValue(v));
    EXPECT_EQ(v, 1);
}

// The text is limited to 50 characters, so "tail" is lost, while a short text such as "V1.2" comes
// through whole.
TEST_F(AccessorsTest, CameraVersionIsCutAtFiftyCharacters) {
    const std::string fifty(50, 'v');
    iasim::setVersionText(fifty + "tail");
    std::string text;
    EXPECT_TRUE(ctrl().getCameraVerInf(text));
    EXPECT_EQ(text, fifty);

    iasim::setVersionText("V1.2");
    EXPECT_TRUE(ctrl().getCameraVerInf(text));
    EXPECT_EQ(text, "V1.2");

    iasim::setFailure(2496, IA_CMD_OPT_GET, -1);
    text = "kept";
    EXPECT_FALSE(ctrl().getCameraVerInf(text));
    // A failed read must leave the caller's text as it was.
    EXPECT_EQ(text, "kept");
}

TEST_F(AccessorsTest, IrLedInfoPassesTheRecordThrough) {
    int record[4] = {1, 2, 3, 4};
    EXPECT_TRUE(ctrl().setIrLedInfo(record));
    EXPECT_EQ(iasim::callsOf(178, IA_CMD_OPT_SET).size(), 1u);
    iasim::clearCalls();
    // Null is refused before the layer is called.
    EXPECT_FALSE(ctrl().setIrLedInfo(nullptr));
    EXPECT_TRUE(iasim::calls().empty());
}

}  // namespace
