// The controller's text operations: setParameters and getParameters on pair
// texts, id lists, getAllParameters from the row or the file, SensorCheck.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "InitFixture.h"
#include "SensorKeyVal.h"

namespace {

using testsupport::InitTest;
using testsupport::schemeFile;
using testsupport::StdoutCapture;
using testsupport::valueOf;

// Style file in the simulated root whose content decides how getAllParameters answers; the tests
// write or delete it to choose the branch.
const char* const kMergedStyle = "/tmp/merge_style_ch1.xml";

// Fixture that starts a controller and then clears the simulator's call log, so that the calls a
// test counts come from its own operations and not from the start.
class TextParamsTest : public InitTest {
  protected:
    void SetUp() override {
        InitTest::SetUp();
        start();
        iasim::clearCalls();
    }
    // Builds the expected text with keyval_st2str itself, so the tests compare which records
    // appear and in what order without fixing the format a second time. The const_cast is there
    // because that function takes a non-const pointer.
    std::string textOf(const std::vector<KeyVal>& records) {
        std::string out;
        keyval_st2str(out, const_cast<KeyVal*>(records.data()), static_cast<u32>(records.size()));
        return out;
    }
};

// Covers three inputs: groups with stray text between them, an empty text, and a set that fails
// halfway through the list.
TEST_F(TextParamsTest, SetParametersAppliesAndRecordsTheGroups) {
    EXPECT_EQ(ctrl().setParameters(std::string("(34,60)x(2353,40)"), true), 0);
    EXPECT_EQ(valueOf(row(0), KEY_BRIGHTNESS), 60u);
    EXPECT_EQ(valueOf(row(0), KEY_CONTRAST), 40u);
    EXPECT_EQ(iasim::callsOf(KEY_BRIGHTNESS, IA_CMD_OPT_SET).size(), 1u);

    iasim::clearCalls();
    // An empty text counts as success and reaches the layer with no call at all.
    EXPECT_EQ(ctrl().setParameters(std::string(""), true), 0);
    EXPECT_TRUE(iasim::calls().empty());

    // The result is the negated key of the group that failed. Groups are not rolled back:
    // brightness, applied before the failure, keeps 61, while contrast stays at the 40 from the
    // first call.
    iasim::setFailure(KEY_CONTRAST, IA_CMD_OPT_SET, -1);
    EXPECT_EQ(ctrl().setParameters(std::string("(34,61)(2353,41)"), true), -KEY_CONTRAST);
    EXPECT_EQ(valueOf(row(0), KEY_BRIGHTNESS), 61u);
    EXPECT_EQ(valueOf(row(0), KEY_CONTRAST), 40u);
}

TEST_F(TextParamsTest, SetParametersIgnoresGroupsBeyondTheTable) {
    // Stored-only key 13 in every group: the value kept is that of the last group that fits.
    const u32 n = Access::keyValSum(ctrl());
    std::string text;
    // The groups carry the values 1 to n + 5. The table holds n entries, so the last group that
    // fits has the value n, which is what key 13 must end up with.
    for (u32 i = 0; i < n + 5; ++i) text += "(13," + std::to_string(i + 1) + ")";
    StdoutCapture cap;
    EXPECT_EQ(ctrl().setParameters(text, true), 0);
    const std::string out = cap.take();
    EXPECT_EQ(valueOf(row(0), KEY_EMPTY3), n);
    size_t reports = 0;
    // Searching on from pos + 1 counts all occurrences. Five groups are too many, yet the overflow
    // must be reported once and not five times.
    for (size_t pos = out.find("nCount <= m_nKeyValSum"); pos != std::string::npos;
         pos = out.find("nCount <= m_nKeyValSum", pos + 1)) {
        ++reports;
    }
    EXPECT_EQ(reports, 1u) << out;
}

TEST_F(TextParamsTest, ParsesIdLists) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::string> items;
    };
    // A list is one pair of parentheses around the whole text. Items are split at commas without
    // trimming, and an empty item is kept, so "(34,,144)" gives three. Rejected texts leave the
    // list empty.
    const Case cases[] = {
        {"(34)", true, {"34"}},
        {"(34,,144)", true, {"34", "", "144"}},
        {"( 34,x)", true, {" 34", "x"}},
        {"()", false, {}},
        {"(34", false, {}},
        {"34)", false, {}},
        {"(34)x", false, {}},
        {"(34)(1)", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> items;
        EXPECT_EQ(ctrl().parseSensorParameter(c.text, items), c.ok) << c.text;
        EXPECT_EQ(items, c.items) << c.text;
    }
}

TEST_F(TextParamsTest, GetParametersLeavesOutKeysThatCannotBeRead) {
    // Key 12 cannot be read, so it is missing from the answer, but the call still succeeds with
    // the other two keys. The old content of out is replaced, not extended.
    iasim::setFailure(12, IA_CMD_OPT_GET, -1);
    std::string out = "old";
    StdoutCapture cap;
    EXPECT_TRUE(ctrl().getParameters("(34,12,2353)", out));
    EXPECT_EQ(out, "(34,50)(2353,50)");
    EXPECT_NE(cap.take().find("@@ out_Parameters = (34,50)(2353,50) @@\n"), std::string::npos);

    // A malformed list fails before out is touched, so the caller keeps its old text.
    for (const char* bad : {"()", "(34", "34,12", ""}) {
        out = "old";
        StdoutCapture capBad;
        EXPECT_FALSE(ctrl().getParameters(bad, out)) << bad;
        EXPECT_EQ(out, "old") << bad;
        EXPECT_NE(capBad.take().find(std::string("getParameters fail p_strIds = ") + bad + " \n"),
                  std::string::npos)
            << bad;
    }
}

TEST_F(TextParamsTest, GetAllParametersAnswersFromRowOrFile) {
    enum Answer { kCorrectedRow, kFile, kNothing };
    struct Case {
        const char* style;  // merged style; nullptr: none
        bool factory;       // factory values in force
        Answer answer;
    };
    // The last entry with id 49 in document order decides, nested ones included: 250 followed by a
    // nested 150 acts as 150. In these cases 100 and 150 select the row, while 200, 250 or no such
    // entry select the file. With the factory values in force, 200 adds nothing.
    const Case cases[] = {
        {"<s><p id=\"49\" value=\"100\"/></s>", false, kCorrectedRow},
        {"<s><p id=\"49\" value=\"200\"/></s>", false, kFile},
        {"<s><p id=\"49\" value=\"150\"/><p id=\"49\" value=\"250\"/></s>", false, kFile},
        {"<s><p id=\"49\" value=\"250\"/><t><p id=\"49\" value=\"150\"/></t></s>", false, kCorrectedRow},
        {"<s><p id=\"50\" value=\"100\"/></s>", false, kFile},
        {nullptr, false, kFile},
        {"<s><p id=\"49\" value=\"200\"/></s>", true, kNothing},
        {"<s><p id=\"49\" value=\"100\"/></s>", true, kCorrectedRow},
    };
    // Brightness is corrected to the nearest allowed value.
    iasim::setDynamicCmds({KEY_BRIGHTNESS});
    // The row value 77 used below is not in this list. It lies 23 from 100 and 27 from 50, so the
    // correction must give 100.
    iasim::setRangeList(KEY_BRIGHTNESS, 50, {0, 50, 100});
    // Taken once before the loop, because the cases change the row in memory and leave the scheme
    // file alone.
    const std::string fileText = textOf(fileRecords(schemeFile(1, 0)));
    for (const Case& c : cases) {
        const char* name = c.style ? c.style : "(no style)";
        if (c.style) {
            root()->writeFile(kMergedStyle, c.style);
        } else {
            // Earlier cases have left a style file behind, so the case without one has to delete
            // it.
            std::remove(root()->at(kMergedStyle).c_str());
        }
        const u32 row = c.factory ? 4 : 0;
        Access::curScheme(ctrl()) = static_cast<int>(row);
        // Written straight into the row, so row and file differ. A value still at 77 afterwards
        // shows that the correction did not run.
        Access::setValue(ctrl(), row, KEY_BRIGHTNESS, 77);
        std::string out = "head";
        StdoutCapture cap;
        EXPECT_TRUE(ctrl().getAllParameters(out)) << name;
        const std::string console = cap.take();
        EXPECT_EQ(console.find("objStyleXmlDoc.LoadFile") != std::string::npos, c.style == nullptr) << name;
        switch (c.answer) {
            case kCorrectedRow:
                EXPECT_EQ(Access::value(ctrl(), row, KEY_BRIGHTNESS), 100u) << name;
                // The answer is appended to what the caller passed in, hence the "head" in front,
                // unlike getParameters, which replaces the text.
                EXPECT_EQ(out, "head" + textOf(this->row(row))) << name;
                break;
            case kFile:
                EXPECT_EQ(Access::value(ctrl(), row, KEY_BRIGHTNESS), 77u) << name;
                EXPECT_EQ(out, "head" + fileText) << name;
                break;
            case kNothing:
                EXPECT_EQ(out, "head") << name;
                break;
        }
    }
    Access::curScheme(ctrl()) = 0;
}

TEST_F(TextParamsTest, GetAllParametersFillsWhatAShortFileLacksFromTheRow) {
    // The value 200 selects the answer from the file.
    root()->writeFile(kMergedStyle, "<s><p id=\"49\" value=\"200\"/></s>");
    // The scratch table holds a parsed text before the read.
    ASSERT_EQ(ctrl().setParameters(std::string("(13,9)(13,8)(13,7)(13,6)(13,5)(13,4)"), true), 0);
    std::vector<KeyVal> records = row(0);
    // The file now ends after three records. The rest must come from the row and not from the key
    // 13 entries left in the scratch table.
    records.resize(3);
    root()->writeFile(schemeFile(1, 0), testsupport::recordsText(records));
    std::string out;
    StdoutCapture cap;
    EXPECT_TRUE(ctrl().getAllParameters(out));
    EXPECT_EQ(out, textOf(row(0)));
}

TEST_F(TextParamsTest, SensorCheckPassesThreeNumbers) {
    struct Case {
        const char* text;
        int opt;
        std::vector<s32> sent;  // first three words
        const char* after;
    };
    // The second number chooses the direction: 2 reads, and 1 or a missing number sets. Missing
    // numbers are sent as 0. A read replaces the text with the result, 123 here, while a set
    // leaves the text as it was.
    const Case cases[] = {
        {"(7,2,0)", IA_CMD_OPT_GET, {7, 2, 0}, "123"},
        {"(7,1,5)", IA_CMD_OPT_SET, {7, 1, 5}, "(7,1,5)"},
        {"(7,2)", IA_CMD_OPT_GET, {7, 2, 0}, "123"},
        {"(7)", IA_CMD_OPT_SET, {7, 0, 0}, "(7)"},
    };
    iasim::setSensorCheckResult(123);
    for (const Case& c : cases) {
        iasim::clearCalls();
        std::string text = c.text;
        EXPECT_EQ(ctrl().SensorCheck(text), 0) << c.text;
        EXPECT_EQ(text, c.after) << c.text;
        const std::vector<iasim::Call> calls = iasim::callsOf(IA_CMD_SENSOR_CHECK);
        ASSERT_EQ(calls.size(), 1u) << c.text;
        EXPECT_EQ(calls[0].opt, c.opt) << c.text;
        EXPECT_EQ(calls[0].channel, 0);
        EXPECT_EQ(std::vector<s32>(calls[0].words.begin(), calls[0].words.begin() + 3), c.sent) << c.text;
    }

    iasim::clearCalls();
    // Without parentheses the text is not sent on: the result is 0, the text is unchanged and the
    // layer sees no call.
    std::string bad = "7,2,0";
    StdoutCapture cap;
    EXPECT_EQ(ctrl().SensorCheck(bad), 0);
    EXPECT_EQ(bad, "7,2,0");
    EXPECT_TRUE(iasim::calls().empty());
    cap.take();

    // An error from the layer is returned unchanged.
    iasim::setFailure(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_SET, -3);
    std::string text = "(1,1,1)";
    EXPECT_EQ(ctrl().SensorCheck(text), -3);
}

// After uinit() the two operations answer differently: setParameters fails with -1, while
// getAllParameters still returns true and adds nothing.
TEST_F(TextParamsTest, WithoutTablesTextOperationsAreSafe) {
    ctrl().uinit();
    iasim::clearCalls();
    StdoutCapture cap;
    EXPECT_EQ(ctrl().setParameters(std::string("(34,60)"), true), -1);
    std::string out;
    EXPECT_TRUE(ctrl().getAllParameters(out));
    EXPECT_EQ(out, "");
    cap.take();
    EXPECT_TRUE(iasim::callsOf(KEY_BRIGHTNESS).empty());
}

}  // namespace
