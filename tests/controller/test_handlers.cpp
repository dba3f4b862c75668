// The key-command handlers: day/night thresholds and times as one record,
// mirror and Beaway, WDR, and the order of video module and layer calls.
#include <string>
#include <vector>

#include "CoreFixture.h"

namespace {

using coretest::Access;
using coretest::CoreTest;

// Follows one key change from setParameter through its handler to three places: the simulated
// layer, the video module and the scheme row. The tests compare what each of them received or
// holds, since handlers may combine several keys, alter the value on its way out, or ignore one
// side's failure. Simulated failures show whose answer decides the result and whether the value is
// stored.
class Handlers : public CoreTest {
  protected:
    // Lists the notifications as {command, value} pairs in the order they arrived, so one
    // comparison covers order, count and content. The channel is left out.
    std::vector<std::vector<int>> notes() {
        std::vector<std::vector<int>> out;
        for (const auto& n : video.notifications()) out.push_back({n.command, n.value});
        return out;
    }
};

TEST_F(Handlers, DayNightThresholdsGoAsOneRecord) {
    // The scheme holds 145 = 30, 146 = 60, 154 = 2.
    struct Case {
        u32 key;
        u32 value;
        std::vector<s32> record;
    };
    const Case cases[] = {
        {145, 25, {25, 60, 2}},
        {146, 70, {30, 70, 2}},
        {154, 3, {30, 60, 3}},
    };
    for (const Case& c : cases) {
        iasim::clearCalls();
        // With false as the last argument the scheme stays as it was: the second case expects 30
        // for key 145, not the 25 sent by the first.
        EXPECT_EQ(0, ctl->setParameter(c.key, c.value, false));
        ASSERT_EQ(1u, sets(c.key).size()) << c.key;
        EXPECT_EQ(c.record, sets(c.key)[0]) << c.key;
    }
}

TEST_F(Handlers, DayNightTimesGoAsOneRecord) {
    // The scheme holds 149 = 18, 150 = 0, 151 = 6, 152 = 30.
    EXPECT_EQ(0, ctl->setParameter(152, 15, true));
    ASSERT_EQ(1u, sets(152).size());
    EXPECT_EQ((std::vector<s32>{18, 0, 6, 15}), sets(152)[0]);
    EXPECT_EQ(15u, val(0, 152));
    // The record now ends in 15 because the previous call, made with true, stored it.
    EXPECT_EQ(0, ctl->setParameter(150, 45, true));
    EXPECT_EQ((std::vector<s32>{18, 45, 6, 15}), sets(150)[0]);
}

TEST_F(Handlers, RestoringLastHidesThresholdFailuresOnly) {
    iasim::setFailure(145, IA_CMD_OPT_SET, -1);
    iasim::setFailure(149, IA_CMD_OPT_SET, -1);
    u32 v = 10;
    EXPECT_EQ(-1, ctl->doDNThr(145, IA_CMD_OPT_SET, &v));
    // In this state doDNThr turns the layer's failure into 0, while doDNTime still reports it.
    Access::state(*ctl).set(SensorState::bRestoringLast);
    EXPECT_EQ(0, ctl->doDNThr(145, IA_CMD_OPT_SET, &v));
    EXPECT_EQ(-1, ctl->doDNTime(149, IA_CMD_OPT_SET, &v));
}

TEST_F(Handlers, MirrorUnderBeaway) {
    struct Case {
        u32 beaway;
        u32 mirror;
        int sent;
    };
    // Beaway swaps 1 and 2 on the way out and leaves 0 and 3 alone. Without it the values go out
    // as given.
    const Case cases[] = {{1, 1, 2}, {1, 2, 1}, {1, 3, 3}, {1, 0, 0}, {0, 1, 1}, {0, 2, 2}};
    for (const Case& c : cases) {
        put(0, 2385, c.beaway);
        // 7 is none of the values under test, so the check after the call proves that a store took
        // place.
        put(0, 2384, 7);
        iasim::clearCalls();
        video.clearNotifications();
        EXPECT_EQ(0, ctl->setParameter(2384, c.mirror, true));
        // The scheme keeps the value asked for, not the one sent: with Beaway on, a request for 1
        // sends 2 and stores 1.
        EXPECT_EQ(c.mirror, val(0, 2384));
        ASSERT_EQ(1u, sets(2384).size());
        EXPECT_EQ(c.sent, sets(2384)[0][0]) << c.beaway << "/" << c.mirror;
        EXPECT_EQ((std::vector<std::vector<int>>{{2384, c.sent}}), notes());
    }
}

TEST_F(Handlers, BeawayResendsTheStoredMirror) {
    put(0, 2384, 2);
    EXPECT_EQ(0, ctl->setParameter(2385, 1, true));
    // The stored mirror 2 goes out first, swapped to 1, and Beaway itself follows. The stored 2
    // stays untouched, so repeated changes do not swap it back and forth.
    EXPECT_EQ((std::vector<std::vector<int>>{{2384, 1}, {2385, 1}}), notes());
    const auto calls = iasim::calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(2384, calls[0].cmd);
    EXPECT_EQ(1, calls[0].words[0]);
    EXPECT_EQ(2385, calls[1].cmd);
    EXPECT_EQ(1, calls[1].words[0]);
    EXPECT_EQ(2u, val(0, 2384));
    EXPECT_EQ(1u, val(0, 2385));
}

TEST_F(Handlers, BeawayNotOfferedStoresZero) {
    bool shown = true;
    ctl->setShowBeawayFalg(false);
    EXPECT_TRUE(ctl->getShowBeawayFalg(shown));
    EXPECT_FALSE(shown);
    // The request for 1 still answers 0, but neither the layer nor the module hears of it.
    EXPECT_EQ(0, ctl->setParameter(2385, 1, true));
    setshowBeawayFalg(true);
    EXPECT_EQ(0u, val(0, 2385));
    EXPECT_TRUE(iasim::calls().empty());
    EXPECT_TRUE(notes().empty());
}

TEST_F(Handlers, WdrBracketAndDecidingResult) {
    video.setResult(2368, -7);
    // A refusal by the module comes back as the negated key, whatever its own code was. The
    // closing 2370 is sent all the same, and the layer is called even though the value is not
    // stored.
    EXPECT_EQ(-2368, ctl->setParameter(2368, 2, true));
    EXPECT_EQ((std::vector<std::vector<int>>{{2370, 0}, {2368, 2}, {2370, 1}}), notes());
    ASSERT_EQ(1u, sets(2368).size());
    EXPECT_EQ(0u, val(0, 2368));

    // The layer fails but the module accepts: reported, and the value is stored.
    video.clearResults();
    iasim::setFailure(2368, IA_CMD_OPT_SET, -1);
    testsupport::StdoutCapture cap;
    EXPECT_EQ(0, ctl->setParameter(2368, 2, true));
    // The expected text is the source of the checked expression, so rewording that check in the
    // handler breaks this test.
    EXPECT_NE(std::string::npos,
              cap.take().find("SNS_SUCCESS == doIaCmd(p_nKey, p_nDir, p_pVal)   ~~~Assertion"));
    EXPECT_EQ(2u, val(0, 2368));
}

TEST_F(Handlers, WdrNotOfferedStoresZero) {
    // Starts from 1 so that the 0 found afterwards is a real overwrite.
    put(0, 2368, 1);
    ctl->setShowWDRFalg(false);
    bool shown = true;
    EXPECT_TRUE(ctl->getShowWDRFalg(shown));
    EXPECT_FALSE(shown);
    EXPECT_EQ(0, ctl->setParameter(2368, 2, true));
    EXPECT_EQ(0u, val(0, 2368));
    EXPECT_TRUE(notes().empty());
    EXPECT_TRUE(iasim::calls().empty());
}

TEST_F(Handlers, VideoAndLayerOrderOfTheFeatureHandlers) {
    // Capture offset: the layer first, the module decides.
    video.setResult(2436, -3);
    // The layer has already taken the value when the module's refusal makes the call fail, so only
    // the scheme keeps its old 0.
    EXPECT_EQ(-2436, ctl->setParameter(2436, 5, true));
    EXPECT_EQ(1u, sets(2436).size());
    EXPECT_EQ(0u, val(0, 2436));

    // Anti-shake: the module refuses, the layer decides.
    video.setResult(2416, -3);
    testsupport::StdoutCapture cap;
    EXPECT_EQ(0, ctl->setParameter(2416, 1, true));
    EXPECT_NE(std::string::npos, cap.take().find("SNS_SUCCESS == notifyToVideo(p_nKey, *(u32*)p_pVal)"));
    EXPECT_EQ(1u, val(0, 2416));

    // Panorama: only the module hears, and a refusal still stores the value.
    video.setResult(9302, -3);
    // Both records still hold the calls of the two features above and must be emptied before the
    // exact comparisons.
    video.clearNotifications();
    iasim::clearCalls();
    EXPECT_EQ(0, ctl->setParameter(9302, 15, true));
    EXPECT_EQ((std::vector<std::vector<int>>{{9302, 15}}), notes());
    EXPECT_TRUE(iasim::calls().empty());
    EXPECT_EQ(15u, val(0, 9302));
}

}  // namespace
