// The operation named in the header of each report, warning, debug and error
// line, also when a helper or a lambda of the operation prints it.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "DevicePath.h"
#include "CoreFixture.h"
#include "InitFixture.h"
#include "ModuleConfig.h"
#include "SensorFile.h"
#include "XmlExt.h"

namespace {

using coretest::Access;
using testsupport::recordsText;
using testsupport::StdoutCapture;

// The path is as the device sees it. Tests pass it through root(), which maps it to a place under
// the test's own root directory.
const char* const kScheme0 = "/mnt/mtd/code/config_file/sensor1_0.cfg";

// The two groups of every match of a header line, "first second", in order.
std::vector<std::string> headerFields(const std::string& text, const std::regex& header) {
    // The regex iterator keeps references to both text and pattern, so both must outlive the loop.
    // A default-built iterator marks the end, and text without a match gives an empty list.
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), header), end; it != end; ++it) {
        out.push_back((*it)[1].str() + " " + (*it)[2].str());
    }
    return out;
}

// "tag name" of every header line printed, in order.
std::vector<std::string> headersOf(const std::string& text) {
    // The line number is matched but not captured, so moving code in the sources does not break an
    // expectation. A line such as "[sensor dbg] file:SensorFile.cpp fun:loadFromFile line:12"
    // becomes "[sensor dbg] loadFromFile". Colour codes before the tag are skipped, because the
    // search may start anywhere.
    static const std::regex header("(\\[sensor [a-z]+\\]) file:[^ ]+ fun:([^ ]+) line:[0-9]+\n");
    return headerFields(text, header);
}

// "source name" of every report header printed, in order.
std::vector<std::string> reportSourcesOf(const std::string& text) {
    // Takes assert lines only and keeps the source file in place of the tag, so a report printed
    // from the wrong file shows up as well as one with the wrong operation.
    static const std::regex header("\\[sensor assert\\] file:([^ ]+) fun:([^ ]+) line:[0-9]+\n");
    return headerFields(text, header);
}

using Headers = std::vector<std::string>;

class ReportSites : public coretest::CoreTest {
  protected:
    // A file for scheme 0 with a record whose key the row lacks.
    void writeSchemeWithUnknownKey() {
        // The extra record goes at the end, so the file holds everything the default row has plus
        // one key that matches nothing in it.
        std::vector<KeyVal> records = coretest::defaultFactory();
        records.push_back({9999, 1});
        root()->writeFile(kScheme0, recordsText(records));
    }
};

TEST_F(ReportSites, HelpersNameTheirOperation) {
    // Each header list is exact in content and order, so one more or one fewer line from an
    // operation fails its case. Debug headers are expected only where the case calls verbose().
    const struct {
        const char* name;
        std::function<void()> run;
        Headers headers;
    } cases[] = {
        {"a set of a key the table lacks",
         [&] {
             verbose();
             // One call passes through two functions: setParameter prints its own debug line, then
             // setParameters reports the missing key and adds a debug line.
             ctl->setParameter(12, 1, true);
         },
         {"[sensor dbg] setParameter", "[sensor assert] setParameters", "[sensor dbg] setParameters"}},
        {"a failed handler",
         [&] {
             verbose();
             iasim::setFailure(KEY_BRIGHTNESS, IA_CMD_OPT_SET, -1);
             ctl->setParameter(KEY_BRIGHTNESS, 51, true);
         },
         {"[sensor dbg] setParameter", "[sensor err] setParameters"}},
        {"an unreadable infrared partner",
         [&] {
             // Renaming the far record to 9998 removes the partner from the table while the record
             // count stays the same. The failing get below closes the other source, the layer, so
             // the partner's value can be had from neither.
             std::vector<KeyVal> factory = coretest::defaultFactory();
             for (KeyVal& kv : factory) {
                 if (kv.key == KEY_IR_MANUAL_STRG_FAR)
                     kv.key = 9998;
             }
             Access::layOut(*ctl, factory);
             Access::limitedIr(*ctl) = true;
             iasim::setFailure(KEY_IR_MANUAL_STRG_FAR, IA_CMD_OPT_GET, -1);
             ctl->setParameter(KEY_IR_MANUAL_STRG_NEAR, 10, true);
         },
         {"[sensor assert] setParameters"}},
        {"the trimming of a command's element",
         [&] {
             verbose();
             TiXmlDocument doc;
             LoadMem(doc, "<s><p id=\"5\" value=\"1\"><o index=\"0\"/><o index=\"1\"/></p></s>");
             // The zeroed record with a count of 1 lists the single value 0, so option 0 is
             // covered by the list and option 1 is not.
             ia_dynamic_params_attr_st param = {};
             param.items_cnt = 1;
             doDnaStyle(doc.RootElement(), 5, &param);
         },
         {"[sensor dbg] doDnaStyle", "[sensor dbg] doDnaStyle"}},
        {"factory values beyond the capacity",
         [&] {
             std::string style = "<s>";
             // The loop runs up to and including the capacity, which gives one element more than
             // the table below can hold. Only one report is expected for the surplus.
             for (int i = 0; i <= SENSOR_FCT_CAPACITY; ++i) style += "<p id=\"1\" value=\"0\"/>";
             TiXmlDocument doc;
             LoadMem(doc, (style + "</s>").c_str());
             std::vector<KeyVal> table(SENSOR_FCT_CAPACITY);
             u32 count = 0;
             style2KeyVal(doc.RootElement(), table.data(), &count);
         },
         {"[sensor assert] style2KeyVal"}},
        {"the steps of the diversity merge",
         [&] {
             verbose();
             ModuleConfig cfg = {};
             // The lens id 3 matches the second d element of the diversity text and not the first,
             // so the merge has a Modify block to work on.
             snprintf(cfg.szDetail, sizeof(cfg.szDetail), "%s", "(lensId=3)");
             std::string div =
                 "<d lensId=\"9\"/><d lensId=\"3\"><Modify tab_key=\"a\"><t key=\"a\" v=\"2\"/></Modify></d>";
             std::string bad;  // no document
             for (std::string* pDiv : {&div, &bad}) {
                 // The style is passed by address, so the buffer must come from new[]: whatever
                 // pointer is left there after the merge is released with delete[] below. The
                 // first merge accounts for seven of the expected headers, the one with the empty
                 // text for the last three.
                 char* style = new char[32];
                 snprintf(style, 32, "%s", "<s><t key=\"a\"/></s>");
                 mergeStyle(9, &cfg, &style, &(*pDiv)[0]);
                 delete[] style;
             }
         },
         // Each merge reads its copy back, with the line of loadFromFile.
         {"[sensor dbg] mergeStyle", "[sensor dbg] mergeStyle", "[sensor dbg] mergeStyle",
          "[sensor dbg] mergeStyle", "[sensor dbg] mergeStyle", "[sensor dbg] mergeStyle",
          "[sensor dbg] loadFromFile", "[sensor assert] mergeStyle", "[sensor assert] mergeStyle",
          "[sensor dbg] loadFromFile"}},
        {"the file-open notice",
         [&] {
             verbose();
             char buf[4];
             loadFromFile(root()->at(kScheme0).c_str(), buf, 4);
         },
         {"[sensor dbg] loadFromFile"}},
        {"the answer from a scheme file with an unknown key",
         [&] {
             // The same file gives two reports here and one in the restore case that follows.
             writeSchemeWithUnknownKey();
             std::string out;
             ctl->getAllParameters(out);
         },
         {"[sensor assert] getAllParameters", "[sensor assert] getAllParameters"}},
        {"the restore from a scheme file with an unknown key",
         [&] {
             writeSchemeWithUnknownKey();
             ctl->resetToLastParameters();
         },
         {"[sensor assert] resetToLastParameters"}},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh table, a rewritten debug switch file and a reset layer,
        // so failures and the debug setting of one case do not reach the next. The capture begins
        // after this, so only output of the run itself is compared.
        Access::layOut(*ctl, coretest::defaultFactory());
        root()->writeFile(kDebugSwitchFile, "1\n0\n");
        iasim::reset();
        StdoutCapture cap;
        c.run();
        EXPECT_EQ(headersOf(cap.take()), c.headers) << c.name;
    }
}

// The one query of the layer's command list reports a failure in the source
// and operation of each caller, and its list then counts as empty.
TEST_F(ReportSites, FailedCommandListQueryNamesItsCaller) {
    // The three callers live in three source files. A shared helper that printed its own name or
    // file would fail all of them.
    const struct {
        const char* source;
        std::function<void()> run;
    } cases[] = {
        {"SensorKeyVal.cpp keyval_correct",
         [] {
             KeyVal kv = {KEY_MAX_SHUTTER, 40};
             keyval_correct(0, &kv, 1);
         }},
        {"ISensorController.cpp getSensorParamRange",
         [&] {
             int nDefault = 0;
             std::string text;
             // With the failed query's list counted as empty, the command is not served although
             // the layer has it set up.
             EXPECT_FALSE(ctl->getSensorParamRange(KEY_MAX_SHUTTER, nDefault, text));
         }},
        {"SensorFile.cpp getDnaStyle",
         [] {
             std::string out;
             getDnaStyle(1, "<s><p id=\"49\" value=\"1\"><o index=\"1\"/></p></s>", out, true, true);
         }},
    };
    for (const auto& c : cases) {
        iasim::reset();
        // The command is listed on purpose: had the query worked, the callers could go on to ask
        // for its range. The single call checked below is therefore the failed query alone.
        iasim::setDynamicCmds({KEY_MAX_SHUTTER});
        iasim::setFailure(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, -1);
        StdoutCapture cap;
        c.run();
        EXPECT_EQ(reportSourcesOf(cap.take()), Headers{c.source}) << c.source;
        EXPECT_EQ(iasim::calls().size(), 1u) << c.source;  // nothing asked about a listed command
    }
}

// The file-open notice is the one debug line in the colour pair 0, 37.
TEST_F(ReportSites, FileOpenNoticeColour) {
    verbose();
    StdoutCapture cap;
    char buf[4];
    loadFromFile(root()->at(kScheme0).c_str(), buf, 4);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix. The line number is left open.
    EXPECT_EQ(cap.take().rfind("\033[0m\033[37m[sensor dbg] file:SensorFile.cpp fun:loadFromFile line:", 0),
              0u);
}

// An empty follow-up line is the empty text: nothing between colour and reset.
TEST_F(ReportSites, EmptyFollowUpLineIsTheEmptyText) {
    StdoutCapture cap;
    std::string out;
    ctl->getAllParameters(out);
    const std::string console = cap.take();
    const std::string condition =
        "objStyleXmlDoc.LoadFile(filename, TIXML_ENCODING_UTF8)   ~~~Assertion failed.\n";
    // After the condition line come its reset, then 0 and 31 to open the follow-up line in red,
    // then the closing reset. Any character printed between the last two codes would break the
    // match.
    EXPECT_NE(console.find(condition + "\033[0m\033[0m\033[31m\033[0m"), std::string::npos) << console;
}

// Uses the init fixture because the report has to come from a real start of the controller, not
// from a table laid out by hand.
class InitReportSites : public testsupport::InitTest {};

TEST_F(InitReportSites, SchemeFileReadNamesInit) {
    // The first start fills the row from which the file is built. The capture opens only before
    // the restart, so reports of the first start are not counted.
    start();
    std::vector<KeyVal> records = row(0);
    records.push_back({9999, 1});
    root()->writeFile(testsupport::schemeFile(1, 0), recordsText(records));
    StdoutCapture cap;
    restart();
    EXPECT_EQ(headersOf(cap.take()), Headers{"[sensor assert] init"});
}

}  // namespace
