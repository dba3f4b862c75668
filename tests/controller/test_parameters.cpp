// Applying lists and single settings: the skip of same values, what is
// recorded, stored-only keys, scheme mode, day/night and twin keys, limited
// infrared power, failing records, thermal keys and getParameter's fallbacks.
#include <string>
#include <vector>

#include "CoreFixture.h"

namespace {

using coretest::Access;
using coretest::CoreTest;

// Checks how lists and single settings pass from the controller to the simulated layer and into
// the scheme rows. The fixture supplies a controller whose tables are laid out directly: rows 0 to
// 3 are the schemes and row 4 holds the factory values. A test sets the current scheme, flags or
// layer failures, applies a setting, then compares what was sent with what was recorded. The two
// can differ, since a value may be sent without being stored or stored without being sent. A
// failure comes back as a negative number, usually the key.
class Parameters : public CoreTest {};

TEST_F(Parameters, EmptyListAndSameValue) {
    EXPECT_EQ(0, ctl->setParameters(nullptr, 0, true));
    verbose();
    testsupport::StdoutCapture cap;
    EXPECT_EQ(0, ctl->setParameter(34, 50, true));  // the row already holds 50
    EXPECT_EQ(std::string::npos, cap.take().find("====="));
    // The skip compares with the row, so an equal value causes no call, and no log line even in
    // verbose mode.
    EXPECT_TRUE(iasim::calls().empty());
}

TEST_F(Parameters, AppliedValueIsRecordedOnlyWhenSaving) {
    EXPECT_EQ(0, ctl->setParameter(34, 60, false));
    EXPECT_EQ(50u, val(0, 34));
    EXPECT_EQ(0, ctl->setParameter(34, 60, true));
    EXPECT_EQ(60u, val(0, 34));
    // Both calls are sent: the first did not record its value, so the row still held 50 and the
    // second 60 was not taken for a repeat.
    EXPECT_EQ(2u, sets(34).size());
    int v = 0;
    EXPECT_TRUE(ctl->getParameter(34, v));
    EXPECT_EQ(60, v);
}

TEST_F(Parameters, StoredOnlyKeysReachNoHandler) {
    EXPECT_EQ(0, ctl->setParameter(10, 5, true));
    EXPECT_EQ(0, ctl->setParameter(8003, 18, true));
    EXPECT_EQ(5u, val(0, 10));
    EXPECT_EQ(18u, val(0, 8003));
    EXPECT_TRUE(iasim::calls().empty());
}

TEST_F(Parameters, SchemeModeIsCopiedFromTheBaseScheme) {
    struct Case {
        int current;
        u32 value;
        bool byTime;
        bool byDayNight;
        std::vector<u32> rows;  // scheme mode of rows 0..3 afterwards
    };
    // Set in scheme 0, the mode is copied to rows 1 to 3 and updates the switching flags. Set in
    // scheme 2, it stays in that row and the flags do not change.
    const Case cases[] = {
        {0, 1, true, false, {1, 1, 1, 1}},
        {0, 2, false, true, {2, 2, 2, 2}},
        {0, 5, false, false, {5, 0, 0, 0}},
        {2, 1, false, false, {0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        for (u32 s = 0; s < 4; ++s) put(s, 8000, 0);
        Access::schemeByTime(*ctl) = false;
        Access::schemeByDayNight(*ctl) = false;
        Access::curScheme(*ctl) = c.current;
        EXPECT_EQ(0, ctl->setParameter(8000, c.value, true));
        EXPECT_EQ(c.byTime, Access::schemeByTime(*ctl)) << c.current << "/" << c.value;
        EXPECT_EQ(c.byDayNight, Access::schemeByDayNight(*ctl)) << c.current << "/" << c.value;
        std::vector<u32> rows;
        for (u32 s = 0; s < 4; ++s) rows.push_back(val(s, 8000));
        EXPECT_EQ(c.rows, rows) << c.current << "/" << c.value;
        // The factory row must stay out of the copying, or a reset would bring back the user's
        // mode.
        EXPECT_EQ(0u, val(4, 8000));
    }
    EXPECT_TRUE(iasim::calls().empty());
}

TEST_F(Parameters, DayNightKeysFollowTheDayScheme) {
    Access::schemeByDayNight(*ctl) = true;
    // With day/night switching on, key 144 set in scheme 0 is sent and recorded in rows 0 and 1.
    // Set in scheme 1, it changes that row alone and is not sent.
    EXPECT_EQ(0, ctl->setParameter(144, 1, true));
    EXPECT_EQ(1u, sets(144).size());
    EXPECT_EQ(1u, val(0, 144));
    EXPECT_EQ(1u, val(1, 144));

    iasim::clearCalls();
    Access::curScheme(*ctl) = 1;
    EXPECT_EQ(0, ctl->setParameter(144, 2, true));
    EXPECT_TRUE(sets(144).empty());
    EXPECT_EQ(1u, val(0, 144));
    EXPECT_EQ(2u, val(1, 144));
}

TEST_F(Parameters, TwinsFollowTheLightType) {
    struct Case {
        u32 lightType;
        u32 key;
        bool applied;
    };
    // Key 224 decides which twin may be set: for 2 it is 168 and not 161, for 0 the other way
    // round, and for 3 it is 163 and not 200. A setting for the wrong twin is dropped with result
    // 0.
    const Case cases[] = {
        {2, 161, false}, {2, 168, true}, {0, 168, false}, {0, 161, true}, {3, 200, false}, {3, 163, true},
    };
    for (const Case& c : cases) {
        // Laid out afresh because an accepted case leaves 1 in both twins, and the same value
        // would then be skipped.
        Access::layOut(*ctl, coretest::defaultFactory());
        put(0, 224, c.lightType);
        iasim::clearCalls();
        EXPECT_EQ(0, ctl->setParameter(c.key, 1, true));
        const u32 base = c.key == 168 || c.key == 161 ? 161 : 163;
        const u32 twin = base == 161 ? 168 : 200;
        // An accepted twin is sent under the base key, yet recorded under both keys. Setting 168
        // to 1 thus produces one call for 161.
        EXPECT_EQ(c.applied ? 1u : 0u, sets(base).size()) << c.lightType << "/" << c.key;
        EXPECT_TRUE(sets(twin).empty());
        EXPECT_EQ(c.applied ? 1u : 0u, val(0, base)) << c.lightType << "/" << c.key;
        EXPECT_EQ(c.applied ? 1u : 0u, val(0, twin)) << c.lightType << "/" << c.key;
    }
}

TEST_F(Parameters, LimitedInfraredPower) {
    Access::limitedIr(*ctl) = true;
    put(0, 167, 60);
    struct Case {
        std::vector<KeyVal> list;
        int result;
        u32 near;
        u32 brightness;
    };
    // Keys 163 and 167 are limited together: with 167 at 60, a value of 50 (sum 110) is refused
    // and 40 (sum 100) passes. The refusal ends the list, so brightness 51 ahead of it stays and
    // 2353 behind it is untouched. Rows carry over between cases.
    const Case cases[] = {
        {{{163, 50}}, -163, 0, 50},
        {{{34, 51}, {163, 50}, {2353, 52}}, -34, 0, 51},
        {{{163, 40}}, 0, 40, 51},
    };
    for (const Case& c : cases) {
        std::vector<KeyVal> list = c.list;
        EXPECT_EQ(c.result, ctl->setParameters(list.data(), list.size(), true));
        EXPECT_EQ(c.near, val(0, 163));
        EXPECT_EQ(c.brightness, val(0, 34));
        EXPECT_EQ(50u, val(0, 2353));
    }
}

TEST_F(Parameters, LimitedInfraredAsksTheLayerForAMissingPartner) {
    std::vector<KeyVal> factory;
    for (const KeyVal& kv : coretest::defaultFactory())
        if (kv.key != 167)
            factory.push_back(kv);
    Access::layOut(*ctl, factory);
    Access::limitedIr(*ctl) = true;
    iasim::setValue(0, 167, 70);
    testsupport::StdoutCapture cap;
    // The row has no key 167, so its value is read from the layer: 70 and 40 make 110, and the
    // setting is refused.
    EXPECT_EQ(-163, ctl->setParameter(163, 40, true));
    EXPECT_NE(std::string::npos, cap.take().find("### KEY_IR_MANUAL_STRG_FAR doIaCmd sucess\n"));

    iasim::setFailure(167, IA_CMD_OPT_GET, -1);
    testsupport::StdoutCapture cap2;
    // With the partner unreadable there is nothing to add up, so the limit is not enforced and 40
    // is applied and recorded.
    EXPECT_EQ(0, ctl->setParameter(163, 40, true));
    const std::string out = cap2.take();
    EXPECT_NE(std::string::npos, out.find("get key(167) val from 2a err"));
    EXPECT_NE(std::string::npos, out.find("### KEY_IR_MANUAL_STRG_FAR doIaCmd error\n"));
    EXPECT_EQ(40u, val(0, 163));
}

TEST_F(Parameters, FailingRecordStopsTheList) {
    iasim::setFailure(12, IA_CMD_OPT_SET, -1);
    std::vector<KeyVal> list = {{34, 51}, {12, 5}, {2353, 60}};
    testsupport::StdoutCapture cap;
    // The result names the failing key. Records before it keep their effect, and those after it
    // are not tried, so a failed list is left partly applied.
    EXPECT_EQ(-12, ctl->setParameters(list.data(), list.size(), true));
    const std::string out = cap.take();
    EXPECT_NE(std::string::npos, out.find("-1 != findFromKeyCmdMap(m_pKeyCmdMap, nKey, stKeyCmdTmp)"));
    EXPECT_NE(std::string::npos, out.find("p_pKeyval[1].key(12)"));
    EXPECT_EQ(51u, val(0, 34));
    EXPECT_EQ(50u, val(0, 2353));
    EXPECT_TRUE(sets(2353).empty());
}

TEST_F(Parameters, ErrorLineOnlyForLayerErrors) {
    verbose();
    struct Case {
        int code;
        bool errLine;
    };
    // The extra log line depends on the code, but the result does not: each failure gives -2353
    // and leaves the row at 50. That also keeps 61 from being skipped as a repeat in the next
    // case.
    const Case cases[] = {{-1, true}, {-2, false}, {-4, true}, {-5, true}, {7, false}};
    for (const Case& c : cases) {
        iasim::setFailure(2353, IA_CMD_OPT_SET, c.code);
        testsupport::StdoutCapture cap;
        EXPECT_EQ(-2353, ctl->setParameter(2353, 61, true));
        EXPECT_EQ(c.errLine, cap.take().find("[sensor err]") != std::string::npos) << c.code;
        EXPECT_EQ(50u, val(0, 2353));
    }
}

TEST_F(Parameters, FactoryRowCurrentRecordsNothing) {
    verbose();
    // Row 4 holds the factory values. With it current, a setting still reaches the layer, but no
    // row may change and this is not logged as a failure.
    Access::curScheme(*ctl) = 4;
    testsupport::StdoutCapture cap;
    EXPECT_EQ(0, ctl->setParameter(34, 61, true));
    EXPECT_EQ(std::string::npos, cap.take().find("SET_KEY_VAL FAILED"));
    EXPECT_EQ(1u, sets(34).size());
    for (u32 s = 0; s <= 4; ++s) EXPECT_EQ(50u, val(s, 34));
}

TEST_F(Parameters, KeyMissingFromTheRowIsAppliedNotRecorded) {
    verbose();
    testsupport::StdoutCapture cap;
    // Recording fails because the row has no such key; that is logged, but the result is still 0
    // since the value was applied.
    EXPECT_EQ(0, ctl->setParameter(2337, 40, true));
    EXPECT_NE(std::string::npos, cap.take().find("SET_KEY_VAL FAILED, m_nCurScheme(0)"));
    EXPECT_EQ(1u, sets(2337).size());
}

TEST_F(Parameters, ThermalDirectKeys) {
    Access::thermal(*ctl) = true;
    // On a thermal device key 8201 goes to the video module as a notification instead of to the
    // layer, and is recorded all the same.
    EXPECT_EQ(0, ctl->setParameter(8201, 3, true));
    EXPECT_TRUE(iasim::calls().empty());
    ASSERT_EQ(1u, video.notifications().size());
    EXPECT_EQ(8201, video.notifications()[0].command);
    EXPECT_EQ(3u, val(0, 8201));

    // A failing mirror does not stop a thermal list.
    iasim::setFailure(2384, IA_CMD_OPT_SET, -1);
    EXPECT_EQ(0, ctl->setParameter(2384, 1, true));
    EXPECT_EQ(1u, val(0, 2384));
}

TEST_F(Parameters, GetParameterFallbacks) {
    std::vector<KeyVal> factory = {{8000, 0}, {8001, 0}, {8002, 0}, {8003, 0}, {8004, 0}};
    Access::layOut(*ctl, factory);
    int v = 5;
    // A key missing from the rows is normally read from the layer, as 162 is below. Key 163 is an
    // exception: it gives -1 with success and makes no call.
    EXPECT_TRUE(ctl->getParameter(163, v));
    EXPECT_EQ(-1, v);
    EXPECT_TRUE(iasim::calls().empty());

    iasim::setValue(0, 162, 33);
    EXPECT_TRUE(ctl->getParameter(162, v));
    EXPECT_EQ(33, v);

    iasim::setFailure(162, IA_CMD_OPT_GET, -1);
    testsupport::StdoutCapture cap;
    EXPECT_FALSE(ctl->getParameter(162, v));
    EXPECT_NE(std::string::npos, cap.take().find("get key(162) val from 2a err"));
}

TEST_F(Parameters, WithoutTablesNothingIsTouched) {
    Access::tearDown(*ctl);
    testsupport::StdoutCapture cap;
    // Without tables a setting is refused before it is sent, while a read can still fall back to
    // the layer.
    EXPECT_EQ(-1, ctl->setParameter(34, 60, true));
    EXPECT_NE(std::string::npos, cap.take().find("NULL != m_ppUserKeyVal"));
    EXPECT_TRUE(iasim::calls().empty());
    int v = 0;
    iasim::setValue(0, 34, 12);
    EXPECT_TRUE(ctl->getParameter(34, v));
    EXPECT_EQ(12, v);
}

TEST_F(Parameters, FailureOfKeyZeroIsNoSuccess) {
    iasim::setFailure(0, IA_CMD_OPT_SET, -1);
    // Negating the key would give 0 here, which callers take for success, so a failure of key 0
    // needs a result of its own.
    EXPECT_EQ(-1, ctl->setParameter(0, 1, false));
}

}  // namespace
