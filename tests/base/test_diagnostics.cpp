// Debug level, console format, error log and the abort switch.
#define SNS_SOURCE_FILE "DiagTest.cpp"
#include <gtest/gtest.h>

#include <string>

#include "DevicePath.h"
#include "SensorReport.h"
#include "TestSupport.h"

using testsupport::SensorTest;
using testsupport::StdoutCapture;

namespace {

// clang-format off
const int kCheckLine = __LINE__; void failingCheck() { SNS_CHECK(1 == 2, "1 == 2", "value(%d)\n", 7); }
// clang-format on

using testsupport::countOf;

// Adds nothing to SensorTest. The tests steer the level and the abort switch through
// kDebugSwitchFile under root() and check what StdoutCapture and the error log hold afterwards.
class DiagnosticsTest : public SensorTest {};

// One content of the switch file with the values both globals must have after it is read.
struct LevelCase {
    const char* fileContent;  // nullptr: no switch file
    int level;
    bool enAssert;
};

// The first line gives the level, the second the abort switch, where any of the non-zero values
// here turns it on: "3\n-2\n" means level 3 with the switch on. An empty first line leaves level
// 1, but a word such as "abc" reads as 0.
TEST_F(DiagnosticsTest, SwitchFileSetsLevelAndAbortSwitch) {
    const LevelCase cases[] = {
        {nullptr, 1, false}, {"-1\n", -1, false}, {"\n1\n", 1, true},   {"6\n0\n", 6, false},
        {"abc\n", 0, false}, {"7", 7, false},     {"3\n-2\n", 3, true},
    };
    // The globals carry over between cases, so each read has to replace both: "6\n0\n" must turn
    // off the switch that "\n1\n" turned on.
    for (const auto& c : cases) {
        if (c.fileContent) {
            root()->writeFile(kDebugSwitchFile, c.fileContent);
        } else {
            std::remove(root()->at(kDebugSwitchFile).c_str());
        }
        updateDebugLevel();
        EXPECT_EQ(g_nDebugLevel.load(), c.level) << (c.fileContent ? c.fileContent : "(none)");
        EXPECT_EQ(g_bEnAssert.load(), c.enAssert) << (c.fileContent ? c.fileContent : "(none)");
    }
    // The last case leaves the abort switch on. Reading again without the file turns it off, so a
    // failing check later in this process does not abort it.
    std::remove(root()->at(kDebugSwitchFile).c_str());
    updateDebugLevel();
}

// The switch file follows SENSOR_ROOT from one message to the next, also
// back to a value it had before.
TEST_F(DiagnosticsTest, SwitchFileFollowsTheRoot) {
    const std::string home = root()->path();
    root()->writeFile("/other/tmp/Debug.sign", "6\n");
    // Creates a root without a switch file, which must give the default level 1 and not the level
    // of the root before it.
    root()->writeFile("/bare/.keep", "");
    root()->writeFile(kDebugSwitchFile, "3\n");
    const struct {
        const char* sub;  // under the test's root
        int level;
    } steps[] = {{"", 3}, {"/other", 6}, {"", 3}, {"/bare", 1}, {"/other", 6}, {"", 3}};
    // The roots "" and "/other" come up again after others, so a level remembered from the wrong
    // root shows as a mismatch.
    for (const auto& step : steps) {
        setenv("SENSOR_ROOT", (home + step.sub).c_str(), 1);
        updateDebugLevel();
        EXPECT_EQ(g_nDebugLevel.load(), step.level) << step.sub;
    }
    setenv("SENSOR_ROOT", home.c_str(), 1);
}

TEST_F(DiagnosticsTest, ReportPrintsRedBlocksAndWritesThreeLogEntries) {
    StdoutCapture cap;
    failingCheck();
    const std::string out = cap.take();
    // The line number can be compared because failingCheck sits on the same source line as
    // kCheckLine; splitting that line breaks this test.
    const std::string expected =
        std::string("\033[0m\033[31m[sensor assert] file:DiagTest.cpp fun:failingCheck line:") +
        std::to_string(kCheckLine) +
        "\n1 == 2   ~~~Assertion failed.\n\033[0m\033[0m\033[31mvalue(7)\n\033[0m";
    EXPECT_EQ(out, expected);
    const std::string log = root()->readFile(kErrorLogFile);
    // The console text carries the marker once, the log three times, one for each entry.
    EXPECT_EQ(countOf(log, "[sensor assert]"), 3) << log;
    EXPECT_NE(log.find("file:DiagTest.cpp fun:failingCheck line:"), std::string::npos);
    EXPECT_NE(log.find("1 == 2   ~~~Assertion failed."), std::string::npos);
    EXPECT_NE(log.find("value(7)"), std::string::npos);
}

TEST_F(DiagnosticsTest, NegativeLevelSilencesReports) {
    // The zero on the second line keeps the abort switch off, so failingCheck returns.
    root()->writeFile(kDebugSwitchFile, "-1\n0\n");
    StdoutCapture cap;
    failingCheck();
    EXPECT_EQ(cap.take(), "");
    // Silence covers the log too: the file is not even created.
    EXPECT_FALSE(root()->exists(kErrorLogFile));
}

// Debug and error messages share a threshold, absent at 1 and present at 6; info appears at 7 but
// not at 6.
TEST_F(DiagnosticsTest, GatedMessagesFollowThresholds) {
    struct Case {
        const char* level;
        bool dbg;
        bool info;
    } cases[] = {{"1", false, false}, {"6", true, false}, {"7", true, true}};
    for (const auto& c : cases) {
        // The test does not call updateDebugLevel itself, so the new level has to take effect
        // without it.
        root()->writeFile(kDebugSwitchFile, std::string(c.level) + "\n0\n");
        StdoutCapture cap;
        SNS_DBG("dbg line\n");
        SNS_ERR("err line\n");
        SNS_INFO("info line\n");
        const std::string out = cap.take();
        EXPECT_EQ(out.find("[sensor dbg]") != std::string::npos, c.dbg) << c.level;
        EXPECT_EQ(out.find("[sensor err]") != std::string::npos, c.dbg) << c.level;
        EXPECT_EQ(out.find("\033[0m\033[35m[sensor info]") != std::string::npos, c.info) << c.level;
    }
}

TEST_F(DiagnosticsTest, WarningOnlyAboveLevelThreeAndLogged) {
    {
        // The scope ends this capture before the second one starts.
        StdoutCapture cap;
        SNS_WARN("warn(%u)\n", 3u);
        EXPECT_EQ(cap.take(), "");
    }
    root()->writeFile(kDebugSwitchFile, "4\n");
    StdoutCapture cap;
    SNS_WARN("warn(%u)\n", 3u);
    const std::string out = cap.take();
    // rfind from position 0 matches only at the very start, so nothing may be printed before the
    // header.
    EXPECT_EQ(out.rfind("\033[0m\033[0m[sensor warn] file:DiagTest.cpp fun:TestBody line:", 0), 0u) << out;
    EXPECT_NE(out.find("warn(3)\n\033[0m"), std::string::npos);
    EXPECT_EQ(countOf(root()->readFile(kErrorLogFile), "[sensor warn]"), 2);
}

TEST_F(DiagnosticsTest, OverlongFollowUpIsCut) {
    std::string big(10000, 'x');
    StdoutCapture cap;
    SNS_REPORT("big", "%s", big.c_str());
    const std::string out = cap.take();
    // The 10000 characters must shrink to less than 4000 including the header, yet the next check
    // wants a good part of them kept.
    EXPECT_LT(out.size(), 4000u);
    EXPECT_GT(countOf(out, "xxxxxxxxxx"), 100);
}

TEST(DiagnosticsDeathTest, AbortSwitchEndsTheProcessAfterTheReport) {
    // This test has no fixture, so it brings its own root for the switch file.
    testsupport::TempRoot root;
    root.writeFile(kDebugSwitchFile, "\n1\n");
    // The check runs in a child process, and "bRet" must appear in what that child writes to
    // stderr.
    EXPECT_DEATH(failingCheck(), "bRet");
}

TEST(SafePointerReport, PrintsAndThrowsWithTypeName) {
    StdoutCapture cap;
    try {
        reportSafePointerError("Already destructed 1");
        FAIL() << "no exception";
    } catch (const KTRuntimeError& e) {
        // The type name is in mangled form: 17 is the length of function_obj_base, and IiE is its
        // int template argument.
        EXPECT_STREQ(e.what(), "SafePointer Report:17function_obj_baseIiE Already destructed 1");
    }
    EXPECT_EQ(cap.take(), "SafePointer Report:17function_obj_baseIiE Already destructed 1\n");
    // A null message must become an empty string, as building a string from null is undefined.
    const char* null = nullptr;
    EXPECT_STREQ(KTRuntimeError(null).what(), "");
}

TEST(DevicePathTest, RootPrefixAndQuoting) {
    unsetenv("SENSOR_ROOT");
    EXPECT_EQ(devicePath("/tmp/Debug.sign"), "/tmp/Debug.sign");
    setenv("SENSOR_ROOT", "/x/y/", 1);
    // The root ends in a slash and the path starts with one, but the result holds a single slash
    // between them.
    EXPECT_EQ(devicePath("/mnt/mtd/log/SensorError.log"), "/x/y/mnt/mtd/log/SensorError.log");
    unsetenv("SENSOR_ROOT");
    // A single quote cannot be escaped inside single quotes, so the quoting closes, adds an
    // escaped quote and opens again.
    EXPECT_EQ(shellQuote("a'b c"), "'a'\\''b c'");
}

}  // namespace
