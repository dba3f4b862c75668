// Scheme switches and selection: only the differences applied, the factory
// scheme, out-of-range schemes, the mode, waits for a running switch, failed
// records, the LPR switch and daily windows.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CoreFixture.h"

namespace {

using coretest::Access;
using coretest::CoreTest;

class Schemes : public CoreTest {};

TEST_F(Schemes, SwitchAppliesOnlyTheDifferences) {
    put(1, 34, 70);
    put(1, 2353, 71);
    EXPECT_TRUE(ctl->setParamScheme(1));
    int scheme = -1;
    EXPECT_TRUE(ctl->getParamScheme(scheme));
    EXPECT_EQ(1, scheme);
    EXPECT_EQ(0, Access::lastScheme(*ctl));
    const auto calls = iasim::calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(34, calls[0].cmd);
    EXPECT_EQ(70, calls[0].words[0]);
    EXPECT_EQ(2353, calls[1].cmd);
    EXPECT_FALSE(Access::state(*ctl).any(SensorState::bSwitchingScheme));

    // The current scheme again: nothing differs.
    iasim::clearCalls();
    EXPECT_TRUE(ctl->setParamScheme(1));
    EXPECT_TRUE(iasim::calls().empty());
    EXPECT_EQ(1, Access::lastScheme(*ctl));
}

// A row may repeat a key or hold keys of 16384 and more: each record of the
// new scheme is compared with the first record of its key in the old one.
TEST_F(Schemes, SwitchComparesWithTheFirstRecordOfAKey) {
    struct Case {
        u32 oldSecond, newSecond;  // the repeated brightness record of schemes 0 and 1
        u32 oldLarge, newLarge;    // the record of key 20000
        size_t brightnessSets, largeSets;
    };
    const Case cases[] = {
        {50, 50, 7, 7, 0, 0},  // nothing differs
        {70, 50, 7, 7, 0, 0},  // equal to the first record: not applied, whatever its twin held
        {50, 70, 7, 8, 1, 1},  // differs from the first record; the large key differs too
    };
    for (const Case& c : cases) {
        std::vector<KeyVal> factory = coretest::defaultFactory();
        factory.push_back({KEY_BRIGHTNESS, 0});
        factory.push_back({20000, 0});
        Access::layOut(*ctl, factory);
        const size_t n = factory.size();
        for (u32 s = 0; s < 2; ++s) put(s, KEY_BRIGHTNESS, 50);
        Access::row(*ctl, 0)[n - 2].value = c.oldSecond;
        Access::row(*ctl, 1)[n - 2].value = c.newSecond;
        Access::row(*ctl, 0)[n - 1].value = c.oldLarge;
        Access::row(*ctl, 1)[n - 1].value = c.newLarge;
        Access::lastScheme(*ctl) = 0;
        iasim::clearCalls();
        testsupport::StdoutCapture cap;
        EXPECT_TRUE(ctl->setParamScheme(1));
        EXPECT_EQ(c.brightnessSets, sets(KEY_BRIGHTNESS).size()) << c.oldSecond << "->" << c.newSecond;
        EXPECT_EQ(c.largeSets, sets(20000).size()) << c.oldLarge << "->" << c.newLarge;
    }
}

TEST_F(Schemes, FactorySchemeIsAppliedWithoutTouchingUserRows) {
    put(0, 34, 10);
    put(4, 161, 1);
    Access::schemeByDayNight(*ctl) = true;
    put(0, 144, 1);  // factory holds 0: a shared day/night key, not applied outside scheme 0
    EXPECT_TRUE(ctl->setParamScheme(4));
    int scheme = -1;
    ctl->getParamScheme(scheme);
    EXPECT_EQ(4, scheme);
    EXPECT_EQ(1u, sets(34).size());
    EXPECT_EQ(1u, sets(161).size());
    EXPECT_TRUE(sets(144).empty());
    EXPECT_EQ(10u, val(0, 34));
    EXPECT_EQ(1u, val(4, 168));  // the twin rule writes into the factory row
    for (u32 s = 0; s < 4; ++s) EXPECT_EQ(0u, val(s, 168));
}

TEST_F(Schemes, OutOfRangeSchemeMakesNoSwitch) {
    for (int bad : {-1, 5}) {
        testsupport::StdoutCapture cap;
        EXPECT_FALSE(ctl->setParamScheme(bad));
        const std::string out = cap.take();
        EXPECT_NE(std::string::npos, out.find("p_nScheme >= 0 && (u32)p_nScheme <= m_stSysConf.nSchemeSum"));
        EXPECT_NE(std::string::npos, out.find("p_nScheme(" + std::to_string(bad) + ")"));
        EXPECT_EQ(0, Access::curScheme(*ctl));
    }
    Access::tearDown(*ctl);
    EXPECT_FALSE(ctl->setParamScheme(0));
    EXPECT_EQ(0, ctl->switch_to(0));
    EXPECT_EQ(0, ctl->LPR_switch_to(0));
    EXPECT_EQ(-1, Access::curScheme(*ctl));
}

TEST_F(Schemes, ParamModeIsStoredEvenWhenReported) {
    for (int mode : {0, 1, 5}) {
        testsupport::StdoutCapture cap;
        EXPECT_TRUE(ctl->setParamMode(mode));
        EXPECT_EQ(mode == 5, cap.take().find("0 == p_nMode || 1 == p_nMode") != std::string::npos);
        int out = -1;
        EXPECT_TRUE(ctl->getParamMode(out));
        EXPECT_EQ(mode, out);
    }
}

TEST_F(Schemes, SchemeWaitsForARunningSwitch) {
    Access::state(*ctl).set(SensorState::bSwitchingScheme);
    std::thread clearer([&] {
        while (hostsim::waitCount() < 3) std::this_thread::yield();
        Access::state(*ctl).clear(SensorState::bSwitchingScheme);
    });
    EXPECT_TRUE(ctl->setParamScheme(2));
    clearer.join();
    EXPECT_GE(hostsim::waitCount(), 3);
    EXPECT_EQ(hostsim::waitedMicros(), hostsim::waitCount() * 500000LL);
    EXPECT_EQ(2, Access::curScheme(*ctl));
}

TEST_F(Schemes, FirstAndForcedSwitchesApplyEverything) {
    const u32 n = Access::keyValSum(*ctl);
    Access::curScheme(*ctl) = -1;
    EXPECT_EQ(0, ctl->switch_to(0));
    const size_t first = iasim::calls().size();
    EXPECT_GT(first, 20u);

    iasim::clearCalls();
    put(0, 34, 1);  // recorded values stay as they are on a forced switch
    EXPECT_EQ(0, ctl->switch_to(1, true));
    EXPECT_EQ(first, iasim::calls().size());
    EXPECT_EQ(1u, val(0, 34));
    EXPECT_EQ(n, Access::keyValSum(*ctl));
}

TEST_F(Schemes, FailedRecordIsReportedAndTheSwitchStands) {
    put(1, 34, 70);
    put(1, 2353, 71);
    iasim::setFailure(34, IA_CMD_OPT_SET, -1);
    testsupport::StdoutCapture cap;
    EXPECT_EQ(0, ctl->switch_to(1));
    EXPECT_NE(std::string::npos, cap.take().find("m_nCurScheme(1) m_nKeyValSum("));
    EXPECT_EQ(1, Access::curScheme(*ctl));
    EXPECT_TRUE(sets(2353).empty());
}

TEST_F(Schemes, LprSwitchHoldsTheDayNightModeAtZero) {
    put(1, 144, 2);
    put(1, 34, 70);
    EXPECT_EQ(0, ctl->LPR_switch_to(1));
    EXPECT_EQ(1, Access::curScheme(*ctl));
    EXPECT_EQ(0, Access::lastScheme(*ctl));
    ASSERT_EQ(1u, sets(144).size());
    EXPECT_EQ(0, sets(144)[0][0]);
    EXPECT_EQ(2u, val(1, 144));
    EXPECT_EQ(1u, sets(34).size());  // every record is applied
    EXPECT_EQ(1u, sets(2353).size());
}

TEST_F(Schemes, DailyWindows) {
    auto window = [&](u32 s, u32 h1, u32 m1, u32 h2, u32 m2) {
        put(s, 8001, h1);
        put(s, 8002, m1);
        put(s, 8003, h2);
        put(s, 8004, m2);
    };
    window(0, 8, 0, 18, 0);
    window(1, 0, 0, 0, 0);
    window(2, 6, 0, 9, 0);
    window(3, 0, 0, 0, 0);
    struct Case {
        int hour;
        int minute;
        int scheme;
        int schedule;
    };
    const Case cases[] = {{7, 59, 2, 1}, {8, 0, 0, 1}, {17, 59, 0, 1}, {18, 0, 0, 0}, {5, 0, 0, 0}};
    for (const Case& c : cases) {
        hostsim::setClock(c.hour, c.minute);
        int scheme = -1, schedule = -1;
        EXPECT_EQ(0, ctl->judgeCurScheme(scheme, schedule));
        EXPECT_EQ(c.scheme, scheme) << c.hour << ":" << c.minute;
        EXPECT_EQ(c.schedule, schedule) << c.hour << ":" << c.minute;
    }

    window(0, 0, 0, 0, 0);
    window(2, 0, 0, 0, 0);
    window(3, 18, 0, 24, 0);
    window(1, 18, 0, 0, 0);
    hostsim::setClock(23, 59);
    int scheme = -1, schedule = -1;
    ctl->judgeCurScheme(scheme, schedule);
    EXPECT_EQ(3, scheme);
    EXPECT_EQ(1, schedule);
    window(3, 18, 0, 0, 0);
    ctl->judgeCurScheme(scheme, schedule);
    EXPECT_EQ(0, scheme);
    EXPECT_EQ(0, schedule);
}

}  // namespace
