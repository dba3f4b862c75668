// getSensorParamRange: default and range text of a served command, the
// outcomes by command and record, a failing list query.
#include <string>
#include <vector>

#include "DevicePath.h"
#include "CoreFixture.h"
#include "SensorFile.h"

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
    ia_dynamic_params_attr_st kind1{};
    kind1.type = 1;
    kind1.default_val = 9;
    kind1.items_cnt = 2;
    iasim::setRange(50, kind1);
    iasim::setRangeList(51, 7, {});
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

// A failed query that still wrote a list: the range and the correction go on
// with it (reported), only the page's trimming takes no list from it.
TEST_F(Ranges, FailedListQueryGoesOnWithWhatTheRecordHolds) {
    iasim::setDynamicCmds({49});
    iasim::setRangeList(49, 30, {30, 60});
    iasim::setFailure(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, -1);
    iasim::setFailedGetWrites(true);
    testsupport::StdoutCapture cap;
    int def = -1;
    std::string text;
    EXPECT_TRUE(ctl->getSensorParamRange(49, def, text));
    EXPECT_EQ(30, def);
    EXPECT_EQ("30 60", text);
    std::vector<KeyVal> list = {{49, 59}};
    EXPECT_EQ(0, keyval_correct(0, list.data(), list.size()));
    EXPECT_EQ(60u, list[0].value);
    std::string page;
    getDnaStyle(1, "<s><p id=\"49\" value=\"100\"><o index=\"30\"/><o index=\"45\"/></p></s>", page, true,
                true);
    EXPECT_NE(std::string::npos, page.find("index=\"45\"")) << page;
    // The range query's record, none for the page.
    EXPECT_EQ(1u, iasim::callsOf(49, IA_CMD_OPT_GET_PARAM_RNAGE).size());
    const std::string out = cap.take();
    EXPECT_NE(std::string::npos, out.find("fun:getSensorParamRange")) << out;
    EXPECT_NE(std::string::npos, out.find("fun:keyval_correct")) << out;
    EXPECT_NE(std::string::npos, out.find("fun:getDnaStyle")) << out;
}

}  // namespace
