// Hostile or careless host calls: operations on a controller that is not
// running, schemes and modes out of range, unknown keys and extreme values,
// windows that overflow, and a reset racing the sensor thread. None may crash
// the process or damage the stored settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "InitFixture.h"
#include "Watchdog.h"

namespace {

using testsupport::InitTest;
using testsupport::recordsText;
using testsupport::sameKeys;
using testsupport::schemeFile;
using testsupport::StdoutCapture;
using testsupport::valueOf;

// The text() overloads turn bool and int results into strings, so that operations with different
// return types fit one table and one comparison.
std::string text(bool v) {
    return v ? "true" : "false";
}
std::string text(int v) {
    return std::to_string(v);
}

// One public operation with the result it must give on a controller that is
// not running, and whether it must report that it cannot do its work.
struct Op {
    const char* name;
    std::function<std::string(ISensorController&)> call;
    std::string result;
    // When true, the printed output must hold "[sensor assert]". When false, the output is not
    // checked, so a report there would not fail the test.
    bool reports;
};

// Seeds an int with `start`, passes it to `f` by reference and appends what it holds afterwards.
// "true -1" for getParamScheme thus means that the call succeeded and replaced the 7 with -1,
// while an unchanged seed would show that nothing was written.
template <class F>
std::string withOut(int start, F f) {
    int v = start;
    const std::string r = f(v);
    return r + " " + std::to_string(v);
}

// The rows run in this order on one controller, so each must leave it stopped for the next. An
// operation added here needs its exact result text, and it must not change the scheme files, which
// are compared after every row.
const std::vector<Op>& stoppedOps() {
    using C = ISensorController;
    static const std::vector<Op> ops = {
        {"getSensorStatus", [](C& c) { return text(c.getSensorStatus()); }, "0", false},
        {"setParameter", [](C& c) { return text(c.setParameter(KEY_BRIGHTNESS, 60, true)); }, "-1", true},
        {"setParameters list",
         [](C& c) {
             KeyVal kv[] = {{KEY_BRIGHTNESS, 60}};
             return text(c.setParameters(kv, 1, true));
         },
         "-1", true},
        {"setParameters text", [](C& c) { return text(c.setParameters(std::string("(34,60)(35,1)"), true)); },
         "-1", true},
        {"getAllParameters",
         [](C& c) {
             // The brackets make the output text visible even when it is empty: "true[]" is
             // success with nothing written.
             std::string out;
             return text(c.getAllParameters(out)) + "[" + out + "]";
         },
         "true[]", false},
        {"setParamScheme", [](C& c) { return text(c.setParamScheme(1)); }, "false", true},
        {"getParamScheme", [](C& c) { return withOut(7, [&](int& v) { return text(c.getParamScheme(v)); }); },
         "true -1", false},
        {"getParamMode", [](C& c) { return withOut(7, [&](int& v) { return text(c.getParamMode(v)); }); },
         "true 1", false},
        {"flush", [](C& c) { return text(c.flush()); }, "0", false},
        {"paramCheck", [](C& c) { return text(SensorControllerTestAccess::paramCheck(c)); }, "-1", false},
        {"restore", [](C& c) { return text(c.restore(KEY_BRIGHTNESS)); }, "-1", true},
        {"restoreAeMode", [](C& c) { return text(c.restoreAeMode()); }, "false", true},
        {"resetToLastParameters", [](C& c) { return text(c.resetToLastParameters()); }, "true", false},
        {"getUIStyleFile", [](C& c) { return c.getUIStyleFile(); }, "", true},
        {"getUICommonFile", [](C& c) { return c.getUICommonFile(0); }, "", false},
        {"getUILanguageFile", [](C& c) { return c.getUILanguageFile(0); }, "", false},
        {"switch_to", [](C& c) { return text(c.switch_to(0)); }, "0", true},
        {"LPR_switch_to", [](C& c) { return text(c.LPR_switch_to(0)); }, "0", true},
        {"sensorThread", [](C& c) { return text(c.sensorThread()); }, "0", false},
        {"judgeCurScheme",
         [](C& c) {
             // Both outputs start at 5, so the expected "000" proves that they were set to 0 as
             // well as that the call returned 0.
             int scheme = 5;
             int schedule = 5;
             const int r = c.judgeCurScheme(scheme, schedule);
             return text(r) + text(scheme) + text(schedule);
         },
         "000", false},
        {"getParameters",
         [](C& c) {
             std::string out;
             return text(c.getParameters("(34,35)", out));
         },
         "true", false},
        {"getSensorParamRange",
         [](C& c) {
             int d = 0;
             std::string range;
             return text(c.getSensorParamRange(KEY_MAX_SHUTTER, d, range)) + range;
         },
         "false", false},
        // Lens steps and direct commands go to the layer; they need no tables.
        {"focusFar", [](C& c) { return text(c.focusFar()); }, "true", false},
        {"setZoomValue", [](C& c) { return text(c.setZoomValue(5)); }, "true", false},
        {"getSensorZoomFocusParam",
         [](C& c) {
             SensorZoomFocusParam p;
             return text(c.getSensorZoomFocusParam(p));
         },
         "0", false},
        {"getShutterValue",
         [](C& c) { return withOut(0, [&](int& v) { return text(c.getShutterValue(v)); }); }, "false 0",
         false},
        {"shutterUp", [](C& c) { return text(c.shutterUp()); }, "false", false},
        {"setDNMode", [](C& c) { return text(c.setDNMode(1)); }, "false", true},
        {"setWDRSwitch", [](C& c) { return withOut(1, [&](int& v) { return text(c.setWDRSwitch(v)); }); },
         "false 1", true},
        {"setMirrorMode", [](C& c) { return text(c.setMirrorMode(1)); }, "false", true},
        {"setIRSwitch", [](C& c) { return text(c.setIRSwitch(1)); }, "false", true},
        {"setIrLedInfo(null)", [](C& c) { return text(c.setIrLedInfo(nullptr)); }, "false", false},
        // Nothing to rebuild: reported, and the controller stays stopped.
        {"resetParameters", [](C& c) { return text(c.resetParameters()) + text(c.getSensorStatus()); },
         "true0", true},
    };
    return ops;
}

// Helpers that look for damage from two sides: the rows in memory and the scheme files on flash.
class BadInputTest : public InitTest {
  protected:
    // Every row of the running controller still has the factory keys in order.
    void expectRowsWhole(const std::string& name) {
        // Only the keys and their order matter here; values may differ from the factory's, because
        // the tests record new ones on purpose.
        const u32 nSum = Access::sysConf(ctrl()).nSchemeSum;
        for (u32 s = 0; s < nSum; ++s) EXPECT_TRUE(sameKeys(row(s), factory())) << name << " scheme " << s;
    }
    // Raw contents of the four scheme files of channel 1, for comparing before and after an
    // operation.
    std::vector<std::string> schemeFiles() {
        std::vector<std::string> files;
        for (int s = 0; s < 4; ++s) files.push_back(root()->readFile(schemeFile(1, s)));
        return files;
    }
};

TEST_F(BadInputTest, OperationsOnAStoppedControllerAreSafe) {
    // Stopped has two forms: never initialised, and initialised and then shut down. Both must give
    // the same results, the second showing that nothing left by uinit() is still used.
    for (const bool initialisedBefore : {false, true}) {
        std::unique_ptr<ISensorController> c(new ISensorController());
        c->setChannelID(1);
        c->setVideoStreamModule(&m_video);
        if (initialisedBefore) {
            ASSERT_TRUE(c->init(config()));
            c->uinit();
        }
        // Taken after the optional init() and uinit(), so that whatever those write counts as the
        // starting state.
        const std::vector<std::string> files = schemeFiles();
        for (const Op& op : stoppedOps()) {
            const std::string name =
                std::string(op.name) + (initialisedBefore ? " after uinit" : " before init");
            // A new capture for each operation, so that a report from one row cannot satisfy the
            // check of the next.
            StdoutCapture out;
            EXPECT_EQ(op.call(*c), op.result) << name;
            const std::string printed = out.take();
            if (op.reports) {
                EXPECT_NE(printed.find("[sensor assert]"), std::string::npos) << name;
            }
            EXPECT_EQ(c->getSensorStatus(), 0) << name;
            EXPECT_TRUE(schemeFiles() == files) << name;
        }
    }
}

TEST_F(BadInputTest, SchemesAndModesOutOfRangeAreRefusedOrReported) {
    start();
    // The upper bound is inclusive: setParamScheme() takes nSum itself and refuses nSum + 1.
    const int nSum = static_cast<int>(Access::sysConf(ctrl()).nSchemeSum);
    const struct {
        int scheme;
        bool accepted;
    } schemes[] = {{-1, false},      {nSum + 1, false}, {INT_MAX, false},
                   {INT_MIN, false}, {nSum, true},      {1, true}};
    for (const auto& c : schemes) {
        // The scheme in force is read first, since a refused call must leave it as it was. The
        // seed -2 is not among the schemes tried, so a getter that wrote nothing would show up.
        int before = -2;
        ASSERT_TRUE(ctrl().getParamScheme(before));
        StdoutCapture out;
        EXPECT_EQ(ctrl().setParamScheme(c.scheme), c.accepted) << c.scheme;
        // The report quotes the failed condition, so its text must be missing exactly when the
        // scheme is accepted. A silent refusal fails here, and so does a report on a valid scheme.
        EXPECT_EQ(out.take().find("p_nScheme >= 0 && (u32)p_nScheme <= m_stSysConf.nSchemeSum") ==
                      std::string::npos,
                  c.accepted)
            << c.scheme;
        int now = -2;
        ASSERT_TRUE(ctrl().getParamScheme(now));
        EXPECT_EQ(now, c.accepted ? c.scheme : before) << c.scheme;
    }
    // A mode other than 0 and 1 is reported and still stored: any non-zero mode is "on".
    const int modes[] = {5, -1, INT_MIN, 0, 1};
    for (int mode : modes) {
        StdoutCapture out;
        EXPECT_TRUE(ctrl().setParamMode(mode)) << mode;
        // Only 0 and 1 may pass without the report, although the call returns true for all five
        // modes.
        EXPECT_EQ(out.take().find("0 == p_nMode || 1 == p_nMode") == std::string::npos,
                  mode == 0 || mode == 1)
            << mode;
        int stored = -2;
        ASSERT_TRUE(ctrl().getParamMode(stored));
        EXPECT_EQ(stored, mode);
    }
    expectRowsWhole("after the schemes");
}

TEST_F(BadInputTest, UnknownKeysAndExtremeValuesKeepTheTables) {
    start();
    ASSERT_EQ(ctrl().flush(), 0);
    // A copy of the row, against which each unknown key is checked. It must stay equal throughout
    // the loop, in values as well as keys.
    const std::vector<KeyVal> stored = row(0);
    // Keys the table lacks reach the layer and are not recorded.
    const int unknownKeys[] = {12345, -1, INT_MAX, INT_MIN, 0};
    for (int key : unknownKeys) {
        StdoutCapture out;
        // The result is 0 because the layer accepts the command, even though the key lookup fails
        // and is reported.
        EXPECT_EQ(ctrl().setParameter(key, 1, true), 0) << key;
        EXPECT_NE(out.take().find("-1 != findFromKeyCmdMap(m_pKeyCmdMap, nKey, stKeyCmdTmp)"),
                  std::string::npos)
            << key;
        int v = 0;
        ctrl().getParameter(key, v);
        // The table holds no record for the key, so there is nothing to restore and the call gives
        // -1.
        EXPECT_EQ(ctrl().restore(key), -1) << key;
        EXPECT_TRUE(testsupport::sameRecords(row(0), stored)) << key;
    }
    // Values are the layer's to judge: one it refuses stops the list and is not recorded.
    const int values[] = {-1, INT_MIN, INT_MAX};
    for (int value : values) {
        // Read again on each pass, because the previous pass ended by recording its own extreme
        // value.
        const u32 before = valueOf(row(0), KEY_BRIGHTNESS);
        iasim::setFailure(KEY_BRIGHTNESS, IA_CMD_OPT_SET, -1);
        // The error is the negated key, which tells the caller which command the layer refused.
        EXPECT_EQ(ctrl().setParameter(KEY_BRIGHTNESS, value, true), -KEY_BRIGHTNESS) << value;
        EXPECT_EQ(valueOf(row(0), KEY_BRIGHTNESS), before) << value;
        iasim::clearFailures();
        // With the failure cleared the same value goes through, so the refusal above came from the
        // layer and not from a range check in the controller.
        EXPECT_EQ(ctrl().setParameter(KEY_BRIGHTNESS, value, true), 0) << value;
        // Records hold the value unsigned, so -1 is stored as 4294967295 and the expected value is
        // cast to match.
        EXPECT_EQ(valueOf(row(0), KEY_BRIGHTNESS), static_cast<u32>(value)) << value;
    }
    // Malformed texts: whatever groups they hold, the rows keep their keys.
    const char* texts[] = {"",         "(",        "(34,60",           "(abc,def)", "(34,99999999999999)",
                           "(,)",      "((34,1))", "(34,1)(35",        "34,1",      "(-1,-1)",
                           "(34,1,2)", ")(",       "(34,60)junk(35,2)"};
    for (const char* t : texts) {
        // The result is ignored on purpose: some of these texts hold usable groups and others
        // none, and the rule tested is only that the rows keep their keys.
        ctrl().setParameters(std::string(t), true);
        expectRowsWhole(t);
    }
    std::string many;
    // A thousand groups are more than the table has records, so the count check must report the
    // list, even though each group alone is well formed.
    for (int i = 0; i < 1000; ++i) many += "(34," + std::to_string(i) + ")";
    StdoutCapture out;
    ctrl().setParameters(many, true);
    EXPECT_NE(out.take().find("nCount <= m_nKeyValSum"), std::string::npos);
    const char* ids[] = {"", "(", "()", "(34", "34,35", "(34)(35)"};
    // A key list is one bracketed group, such as "(34,35)". "34,35" is refused because it lacks
    // the brackets, and "(34)(35)" because it uses one group for each key.
    for (const char* t : ids) {
        std::string o = "x";
        EXPECT_FALSE(ctrl().getParameters(t, o)) << t;
        std::string check = t;
        EXPECT_EQ(ctrl().SensorCheck(check), 0) << t;
    }
    // Out-of-range steps and ranges are refused, not stored.
    EXPECT_FALSE(ctrl().setLightType(-1));
    EXPECT_FALSE(ctrl().setLightType(INT_MAX));
    int d = 0;
    std::string range;
    EXPECT_FALSE(ctrl().getSensorParamRange(INT_MIN, d, range));

    expectRowsWhole("after the bad input");
    ASSERT_EQ(ctrl().flush(), 0);
    // Flushing and restarting takes the rows through the scheme files, so the last check covers
    // what was stored as well as what was in memory.
    restart();
    expectRowsWhole("after a restart");
}

// hour x 100 + minute must not wrap round in 32 bits into a window that passes.
TEST_F(BadInputTest, WindowWithAHugeHourIsNotStored) {
    start();
    // The file as it was before any window is set; every refused flush must leave it byte for byte
    // the same.
    const std::string before = root()->readFile(schemeFile(1, 0));
    const struct {
        u32 sh, sm, eh, em;
        // The expected result of flush(): 505 where the start of the window is bad, 506 where the
        // end is, and 0 where the window is stored.
        int result;
    } cases[] = {
        {42949673u, 0, 24, 0, 505},  // 100 x hour wraps to 4
        {0, 0, 42949696u, 0, 506},   // ... to 2304
        {0xFFFFFFFFu, 0xFFFFFFFFu, 24, 0, 505},
        {0, 0xFFFFFFFFu, 24, 0, 505},
        {0, 0, 24, 0xFFFFFFFFu, 506},
        {8, 0, 18, 0, 0},
    };
    // Minutes can wrap as well as hours. In the fifth case 24 x 100 + 0xFFFFFFFF comes to 2399 in
    // 32 bits, which looks like an ordinary end time, so checking the sum alone would let it
    // through.
    for (const auto& c : cases) {
        const u32 vals[] = {c.sh, c.sm, c.eh, c.em};
        const int keys[] = {KEY_SCHEME_START_HOUR, KEY_SCHEME_START_MIN, KEY_SCHEME_END_HOUR,
                            KEY_SCHEME_END_MIN};
        // Each part is recorded without complaint, since one part says nothing about the whole
        // window; the window is judged at flush(). The cast carries the large unsigned values
        // through the int parameter.
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(ctrl().setParameter(keys[i], static_cast<int>(vals[i]), true), 0);
        EXPECT_EQ(ctrl().flush(), c.result) << c.sh << " " << c.eh;
        if (c.result != 0) {
            EXPECT_TRUE(root()->readFile(schemeFile(1, 0)) == before) << c.sh << " " << c.eh;
        }
    }
    // The last case, 8:00 to 18:00, is valid and was flushed, so the file must now match the row.
    // This also shows that the earlier refusals did not block later writes.
    EXPECT_TRUE(root()->readFile(schemeFile(1, 0)) == recordsText(row(0)));
}

// Three threads meet here: the flipper changes the day/night state, the sensor thread follows it
// by switching schemes, and the test thread resets the controller in between. The watchdog is
// there for a reset and a switch that wait for each other.
TEST_F(BadInputTest, ResetWhileTheSensorThreadSwitches) {
    testsupport::Watchdog dog(120, "reset while switching");
    hostsim::setWaitScale(0.001);  // a pass every millisecond
    start(testsupport::kDemoDetail, 1, /*keepThread=*/true);
    // Atomic because this thread sets it while the flipper reads it.
    std::atomic<bool> bStop(false);
    std::thread flipper([&] {
        for (int state = 0; !bStop; state ^= 1) {
            iasim::setDayNight(0, state);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    const int kRounds = 10;
    int switching = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Set again in every round, because the reset puts the mode back to 1, as checked below,
        // and the thread would then no longer follow the day/night state.
        ASSERT_EQ(ctrl().setParameter(KEY_SCHEME_MODE, 2, true), 0);
        // Wait until the thread has moved to the night scheme at least once.
        for (int i = 0; i < 2000; ++i) {
            int s = 0;
            ctrl().getParamScheme(s);
            if (s == 1) {
                ++switching;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_TRUE(ctrl().resetParameters()) << round;
        // The flipper is still running at this point, so scheme 0 must hold against a day/night
        // state that keeps changing. The seeds of -2 expose a getter that writes nothing.
        int s = -2;
        int mode = -2;
        ctrl().getParamScheme(s);
        ctrl().getParamMode(mode);
        EXPECT_EQ(s, 0) << round;
        EXPECT_EQ(mode, 1) << round;
        EXPECT_EQ(ctrl().getSensorStatus(), 1) << round;
        expectRowsWhole("round " + std::to_string(round));
        // Each file must hold exactly one full set of records, so a file cut short or written
        // twice over shows in its size.
        for (int f = 0; f < 4; ++f)
            EXPECT_EQ(root()->readFile(schemeFile(1, f)).size(), Access::keyValSum(ctrl()) * sizeof(KeyVal));
    }
    bStop = true;
    flipper.join();
    // A round that never saw scheme 1 would have reset a thread that was not switching, and its
    // other checks would prove little.
    EXPECT_EQ(switching, kRounds);
}

}  // namespace

// Commands whose data is a whole record, named by the host as plain keys: the
// layer must never write or read past the one value.
TEST_F(BadInputTest, RecordCommandsNamedAsKeysStayInsideTheirValue) {
    start();
    // Fifty characters cannot fit in the single value of a key, so an answer copied out whole
    // would run over what lies beside it.
    iasim::setVersionText(std::string(50, 'v'));
    std::string out;
    {
        StdoutCapture quiet;
        EXPECT_TRUE(ctrl().getParameters("(2496,4112,34)", out));
    }
    // Key 34 comes last in the list, so finding it shows that the two record commands before it
    // neither stopped the query nor spoilt its text.
    EXPECT_NE(out.find("(34,"), std::string::npos) << out;

    // A self-check command as the last group that fits the scratch table.
    std::string text;
    // Adds one group fewer than the table has records, so that the self-check group appended next
    // takes the last place. Reading a whole record from there would run past the end.
    for (u32 i = 0; i + 1 < Access::keyValSum(ctrl()); ++i) text += "(34,1)";
    text += "(2816,1)";
    // Forgets the calls made so far, so that the count below covers this list alone.
    iasim::clearCalls();
    {
        StdoutCapture quiet;
        ctrl().setParameters(text, false);
    }
    const std::vector<iasim::Call> checks = iasim::callsOf(2816, IA_CMD_OPT_SET);
    ASSERT_EQ(checks.size(), 1u);
    // The layer must see the given value 1 followed by zeros; other words would have come from
    // memory beyond the value.
    EXPECT_EQ(checks[0].words, (std::vector<s32>{1, 0, 0, 0}));
}
