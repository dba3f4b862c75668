// keyval_correct: the listed keys of a list corrected by the layer, in list
// order; failures reported and passed over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DevicePath.h"
#include "SensorKeyVal.h"
#include "TestSupport.h"

namespace {

class KeyvalCorrect : public testsupport::SensorTest {};

TEST_F(KeyvalCorrect, CorrectsListedKeysInListOrder) {
    // Command 82 comes before 49 although the records stand the other way round, so the order of
    // the calls tells which list is followed. 1537 has no record and 34 is not a listed command.
    iasim::setDynamicCmds({82, 49, 1537});
    iasim::setRangeList(49, 30, {30, 60, 120});
    iasim::setRangeList(82, 0, {100, 200, 400});
    // Emptied first, so the line found at the end was logged by this call.
    root()->writeFile(kErrorLogFile, "");
    std::vector<KeyVal> list = {{49, 40}, {34, 7}, {82, 300}, {49, 110}};
    testsupport::StdoutCapture cap;
    EXPECT_EQ(0, keyval_correct(2, list.data(), list.size()));
    const std::string out = cap.take();
    EXPECT_NE(std::string::npos, out.find("[sensor assert]"));
    EXPECT_NE(std::string::npos, out.find("cmd_list[2]=1537\n"));
    EXPECT_EQ(std::string::npos, out.find("Assertion failed"));
    // With 30, 60 and 120 on offer, 40 becomes 30; below, 300 lies midway between 200 and 400 and
    // becomes 200.
    EXPECT_EQ(30u, list[0].value);
    EXPECT_EQ(7u, list[1].value);
    EXPECT_EQ(200u, list[2].value);
    EXPECT_EQ(110u, list[3].value);  // only the first record of a key

    const auto calls = iasim::calls();
    // One query for the command list and one correction for each listed key with a record; 1537
    // causes no call.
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
    // The refusal comes before the layer is asked for anything.
    EXPECT_TRUE(iasim::calls().empty());
}

TEST_F(KeyvalCorrect, FailuresAreReportedAndIgnored) {
    iasim::setDynamicCmds({49});
    iasim::setFailure(49, IA_CMD_OPT_CORRECT_PARAM, -1);
    std::vector<KeyVal> list = {{49, 40}};
    testsupport::StdoutCapture cap;
    // The result is still 0 after a failed correction, and the record keeps its 40.
    EXPECT_EQ(0, keyval_correct(0, list.data(), list.size()));
    EXPECT_NE(std::string::npos, cap.take().find("IA_CMD_OPT_CORRECT_PARAM, &p_pKeyval[index].value)"));
    EXPECT_EQ(40u, list[0].value);
}

}  // namespace
