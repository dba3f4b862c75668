/*
 * Covers two uses of the ranges held by the simulated layer: getSensorParamRange reads a default
 * and a list of values for one command, and keyval_correct adjusts key values in place. Both go by
 * the list of dynamic commands, so the tests give iasim that list, ranges or a forced failure
 * before the call. Results are judged by the returned values, the captured output and the calls
 * iasim recorded.
 */
#include <string>
#include <vector>

#include "DevicePath.h"
#include "CoreFixture.h"

namespace {

using coretest::CoreTest;

class Ranges : public CoreTest {};

TEST_F(Ranges, ServedCommandGivesDefaultAndText) {
    iasim::setDynamicCmds({82, 49});
    iasim::setRangeList(49, 30, {30, 60, 120});
    int def = -1;
    std::string text;
    testsupport::StdoutCapture cap;
    EXPECT_TRUE(ctl->getSensorParamRange(49, def, text));
    EXPECT_EQ("cmd=49 DefaltParam=30 strParamRange=30 60 120\n", cap.take());
    EXPECT_EQ(30, def);
    EXPECT_EQ("30 60 120", text);
    ASSERT_EQ(1u, iasim::callsOf(49, IA_CMD_OPT_GET_PARAM_RNAGE).size());
    EXPECT_EQ(0, iasim::callsOf(49, IA_CMD_OPT_GET_PARAM_RNAGE)[0].channel);
}

TEST_F(Ranges, OutcomesByCommandAndRecord) {
    iasim::setDynamicCmds({34, 50, 51, 55, 56});
    iasim::setRangeList(34, 5, {1, 2});
    // A record of type 1 is not a list of values: the call for 50 still succeeds, but the default
    // 9 and the two items must not reach the caller.
    ia_dynamic_params_attr_st kind1{};
    kind1.type = 1;
    kind1.default_val = 9;
    kind1.items_cnt = 2;
    iasim::setRange(50, kind1);
    iasim::setRangeList(51, 7, {});
    // items_cnt claims 1000 while IA_DYNAMIC_ITEM_MAX items are filled; the expected text ends at
    // the last array item, so the count has to be capped.
    ia_dynamic_params_attr_st many{};
    many.default_val = -4;
    many.items_cnt = 1000;
    for (int i = 0; i < IA_DYNAMIC_ITEM_MAX; ++i) many.item[i] = i;
    iasim::setRange(55, many);
    std::string full;
    for (int i = 0; i < IA_DYNAMIC_ITEM_MAX; ++i) full += (i ? " " : "") + std::to_string(i);

    struct Case {
        int cmd;
        bool served;
        int def;
        std::string text;
        bool printed;
    };
    const Case cases[] = {
        {34, false, -1, "x", false},                                 // listed but not a range command
        {49, false, -1, "x", false},                                 // a range command that is not listed
        {50, true, -1, "x", false},                                  // not a list of values
        {51, true, 7, "x", true},                                    // no items: the text is left as it is
        {55, true, -4, "x" + full, true}, {56, true, 0, "x", true},  // the layer has no record: zeroes
    };
    for (const Case& c : cases) {
        // These start values show what was written: def stays -1 if untouched, and 55 yields x
        // followed by the items, as values are appended to the text.
        int def = -1;
        std::string text = "x";
        testsupport::StdoutCapture cap;
        EXPECT_EQ(c.served, ctl->getSensorParamRange(c.cmd, def, text)) << c.cmd;
        EXPECT_EQ(c.printed, cap.take().find("cmd=" + std::to_string(c.cmd)) != std::string::npos) << c.cmd;
        EXPECT_EQ(c.def, def) << c.cmd;
        EXPECT_EQ(c.text, text) << c.cmd;
    }
}

TEST_F(Ranges, FailingListQueryIsReported) {
    iasim::setFailure(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, -1);
    int def = -1;
    std::string text;
    testsupport::StdoutCapture cap;
    EXPECT_FALSE(ctl->getSensorParamRange(49, def, text));
    EXPECT_NE(std::string::npos,
              cap.take().find("IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, (void*)(&dnaCmdList))"));
}

class KeyvalCorrect : public testsupport::SensorTest {};

TEST_F(KeyvalCorrect, CorrectsListedKeysInListOrder) {
    iasim::setDynamicCmds({82, 49, 1537});
    iasim::setRangeList(49, 30, {30, 60, 120});
    iasim::setRangeList(82, 0, {100, 200, 400});
    root()->writeFile(kErrorLogFile, "");
    // With the ranges above, 40 becomes 30 and 300 becomes 200, while 110 in the second record for
    // 49 stays although it is not a listed value. Key 34 is not a listed command and keeps 7.
    std::vector<KeyVal> list = {{49, 40}, {34, 7}, {82, 300}, {49, 110}};
    testsupport::StdoutCapture cap;
    EXPECT_EQ(0, keyval_correct(2, list.data(), list.size()));
    const std::string out = cap.take();
    EXPECT_NE(std::string::npos, out.find("[sensor assert]"));
    EXPECT_NE(std::string::npos, out.find("cmd_list[2]=1537\n"));
    EXPECT_EQ(std::string::npos, out.find("Assertion failed"));
    EXPECT_EQ(30u, list[0].value);
    EXPECT_EQ(7u, list[1].value);
    EXPECT_EQ(200u, list[2].value);
    EXPECT_EQ(110u, list[3].value);  // only the first record of a key

    const auto calls = iasim::calls();
    // One query for the list plus one correction each for 82 and 49, in the order of the command
    // list; 1537 is listed but has no record, so nothing is sent for it.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, calls[0].cmd);
    EXPECT_EQ(82, calls[1].cmd);
    EXPECT_EQ(49, calls[2].cmd);
    EXPECT_EQ(2, calls[1].channel);
    EXPECT_TRUE(root()->readFile(kErrorLogFile).find("cmd_list[2]=1537") != std::string::npos);
}

TEST_F(KeyvalCorrect, NullListIsRefused) {
    testsupport::StdoutCapture cap;
    EXPECT_EQ(-1, keyval_correct(0, nullptr, 3));
    EXPECT_NE(std::string::npos, cap.take().find("NULL != p_pKeyval   ~~~Assertion failed."));
    EXPECT_TRUE(iasim::calls().empty());
}

TEST_F(KeyvalCorrect, FailuresAreReportedAndIgnored) {
    iasim::setDynamicCmds({49});
    iasim::setFailure(49, IA_CMD_OPT_CORRECT_PARAM, -1);
    std::vector<KeyVal> list = {{49, 40}};
    testsupport::StdoutCapture cap;
    // A failed correction still gives 0; the value stays at 40 and the failed call appears in the
    // output.
    EXPECT_EQ(0, keyval_correct(0, list.data(), list.size()));
    EXPECT_NE(std::string::npos, cap.take().find("IA_CMD_OPT_CORRECT_PARAM, &p_pKeyval[index].value)"));
    EXPECT_EQ(40u, list[0].value);
}

}  // namespace
