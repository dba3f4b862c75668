// Flush with its window check, restore of single keys and of the last stored values.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "InitFixture.h"

namespace {

using testsupport::InitTest;
using testsupport::recordsText;
using testsupport::schemeFile;
using testsupport::StdoutCapture;
using testsupport::valueOf;
using testsupport::withValue;

// Starts a controller and then clears the call log, so the tests see only calls they cause
// themselves.
class RestoreFlushTest : public InitTest {
  protected:
    void SetUp() override {
        InitTest::SetUp();
        start();
        iasim::clearCalls();
    }
    // Window of the current scheme, in memory.
    void setWindow(int startHour, int startMin, int endHour, int endMin) {
        // The values go through setParameter with true as last argument, which records them in the
        // row. Hours such as 25 are accepted here; the window is judged only by paramCheck and
        // flush. The ASSERT leaves just this helper, not the calling test.
        const int keys[] = {KEY_SCHEME_START_HOUR, KEY_SCHEME_START_MIN, KEY_SCHEME_END_HOUR,
                            KEY_SCHEME_END_MIN};
        const int vals[] = {startHour, startMin, endHour, endMin};
        for (int i = 0; i < 4; ++i) ASSERT_EQ(ctrl().setParameter(keys[i], vals[i], true), 0) << keys[i];
    }
    // The result of the removal is ignored, so a file that is already gone is fine.
    void removeSchemeFile(int scheme) { std::remove(root()->at(schemeFile(1, scheme)).c_str()); }
    bool schemeFileExists(int scheme) { return root()->exists(schemeFile(1, scheme)); }
    std::vector<s32> brightnessSets() {
        // Collects the first word of each brightness set in call order, so a test can check both
        // the values sent and their sequence.
        std::vector<s32> out;
        for (const iasim::Call& c : iasim::callsOf(KEY_BRIGHTNESS, IA_CMD_OPT_SET))
            out.push_back(c.words.at(0));
        return out;
    }
};

TEST_F(RestoreFlushTest, FlushChecksTheWindowBeforeWriting) {
    struct Case {
        int sh, sm, eh, em;
        int result;
    };
    // Times compare as minutes of the day with 24:00 as the last valid one. A start beyond it
    // gives 505, also when the end is beyond it too (25:00-26:00). An end beyond it gives 506, as
    // 24:01 does while 24:00 passes. A start that is not before the end gives 507, so an empty
    // window such as 12:30-12:30 is refused.
    const Case cases[] = {
        {8, 0, 18, 0, 0},   {18, 0, 8, 0, 507}, {0, 0, 0, 0, 507},   {25, 0, 26, 0, 505},
        {0, 0, 24, 1, 506}, {0, 0, 24, 0, 0},   {24, 1, 24, 2, 505}, {12, 30, 12, 30, 507},
    };
    for (const Case& c : cases) {
        // The old file must go first. Otherwise its presence after flush would not show whether
        // flush wrote it.
        removeSchemeFile(0);
        setWindow(c.sh, c.sm, c.eh, c.em);
        const std::string name = std::to_string(c.sh) + ":" + std::to_string(c.sm) + "-" +
                                 std::to_string(c.eh) + ":" + std::to_string(c.em);
        EXPECT_EQ(Access::paramCheck(ctrl()), c.result) << name;
        EXPECT_EQ(ctrl().flush(), c.result) << name;
        EXPECT_EQ(schemeFileExists(0), c.result == 0) << name;
        if (c.result == 0) {
            // The file must hold the whole row, not just the four window keys changed here.
            EXPECT_EQ(root()->readFile(schemeFile(1, 0)), recordsText(row(0))) << name;
        }
    }
}

TEST_F(RestoreFlushTest, FlushWritesNothingWhileFactoryValuesAreInForce) {
    for (int s = 0; s < 4; ++s) removeSchemeFile(s);
    // Schemes 0 to 3 are the user rows and 4 stands for the factory values. Flush then counts as a
    // success, although none of the four files appears.
    Access::curScheme(ctrl()) = 4;
    EXPECT_EQ(ctrl().flush(), 0);
    for (int s = 0; s < 4; ++s) EXPECT_FALSE(schemeFileExists(s)) << s;
}

TEST_F(RestoreFlushTest, FlushThatCannotWriteFailsAndKeepsFileAndRow) {
    const std::string before = root()->readFile(schemeFile(1, 0));
    // An empty text here would let the comparisons in the loop pass without proving that stored
    // content survived.
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(ctrl().setParameter(KEY_BRIGHTNESS, 77, true), 0);
    const hostsim::FileFault faults[] = {hostsim::FileFault::FailOpen, hostsim::FileFault::WriteError,
                                         hostsim::FileFault::ShortWrite};
    for (hostsim::FileFault fault : faults) {
        // Clears the previous fault first, so each round meets exactly one kind of failure.
        hostsim::clearFileFaults();
        hostsim::injectFileFault("sensor1_0.cfg", fault, ENOSPC, 16);
        EXPECT_NE(ctrl().flush(), 0) << static_cast<int>(fault);
        // The stored text must survive a write that breaks off midway too, so flush may not damage
        // the old file before the new content is complete.
        EXPECT_EQ(root()->readFile(schemeFile(1, 0)), before) << static_cast<int>(fault);
        // The unsaved value stays in the row after a failure. That is what lets the flush after
        // the loop store 77 without setting it again.
        EXPECT_EQ(valueOf(row(0), KEY_BRIGHTNESS), 77u);
    }
    hostsim::clearFileFaults();
    EXPECT_EQ(ctrl().flush(), 0);
    EXPECT_EQ(valueOf(fileRecords(schemeFile(1, 0)), KEY_BRIGHTNESS), 77u);
}

TEST_F(RestoreFlushTest, RestoreSendsTheRecordedValueAgain) {
    ASSERT_EQ(valueOf(row(0), KEY_BRIGHTNESS), 50u);
    // With false as last argument the value 80 goes to the layer but is not recorded, so the row
    // still holds 50 and restore has something to bring back.
    ASSERT_EQ(ctrl().setParameter(KEY_BRIGHTNESS, 80, false), 0);
    EXPECT_EQ(ctrl().restore(KEY_BRIGHTNESS), 0);
    EXPECT_EQ(brightnessSets(), (std::vector<s32>{80, 50}));
    EXPECT_EQ(valueOf(row(0), KEY_BRIGHTNESS), 50u);

    // A failing handler is passed on as the negated key.
    iasim::setFailure(KEY_BRIGHTNESS, IA_CMD_OPT_SET, -1);
    EXPECT_EQ(ctrl().restore(KEY_BRIGHTNESS), -KEY_BRIGHTNESS);
    EXPECT_EQ(valueOf(row(0), KEY_BRIGHTNESS), 50u);
}

TEST_F(RestoreFlushTest, RestoreOfAKeyTheRowLacksIsReported) {
    StdoutCapture cap;
    // A missing key gives -1 and nothing is sent to the layer, unlike a failing handler, whose
    // result is the negated key.
    EXPECT_EQ(ctrl().restore(12), -1);
    const std::string out = cap.take();
    EXPECT_NE(out.find("-1 != nPos"), std::string::npos) << out;
    EXPECT_NE(out.find("restore key(12) failed!"), std::string::npos) << out;
    EXPECT_TRUE(iasim::calls().empty());
}

TEST_F(RestoreFlushTest, RestoreAeModeFollowsLensAndThermalFlags) {
    struct Case {
        bool lens, thermal, dropFocusKey;
        bool result;
        std::vector<int> restored;  // commands set, in order
    };
    // The lens flag decides whether the focus mode is restored, the thermal flag whether the
    // exposure mode is left out. Focus goes first: when its key is missing the result is false and
    // the exposure mode is not sent either. With nothing to restore the result is still true.
    const Case cases[] = {
        {true, false, false, true, {KEY_AUTO_FOCUS_MODE, KEY_EXPOSE_MODE}},
        {false, false, false, true, {KEY_EXPOSE_MODE}},
        {false, true, false, true, {}},
        {true, true, false, true, {KEY_AUTO_FOCUS_MODE}},
        {true, false, true, false, {}},
    };
    for (const Case& c : cases) {
        Access::hasLens(ctrl()) = c.lens;
        Access::thermal(ctrl()) = c.thermal;
        KeyVal* focus = nullptr;
        // Looks up the focus record itself, because the last case hides it by changing its key in
        // place.
        for (u32 i = 0; i < Access::keyValSum(ctrl()); ++i) {
            if (Access::row(ctrl(), 0)[i].key == KEY_AUTO_FOCUS_MODE)
                focus = &Access::row(ctrl(), 0)[i];
        }
        ASSERT_NE(focus, nullptr);
        if (c.dropFocusKey)
            focus->key = 12;
        iasim::clearCalls();
        EXPECT_EQ(ctrl().restoreAeMode(), c.result) << c.lens << c.thermal << c.dropFocusKey;
        std::vector<int> restored;
        for (const iasim::Call& call : iasim::calls()) {
            // Only sets count as a restore; other operations in the call log are passed over.
            if (call.opt == IA_CMD_OPT_SET)
                restored.push_back(call.cmd);
        }
        EXPECT_EQ(restored, c.restored) << c.lens << c.thermal << c.dropFocusKey;
        // Gives the record its key back, so that the row is whole again after a case that hid it.
        focus->key = KEY_AUTO_FOCUS_MODE;
    }
    Access::thermal(ctrl()) = false;
}

TEST_F(RestoreFlushTest, ResetToLastParametersAppliesWhatTheFileHolds) {
    // Changes the row but not the file, which still holds 50 from the start. The reset therefore
    // has one difference to apply.
    ASSERT_EQ(ctrl().setParameter(KEY_BRIGHTNESS, 80, true), 0);
    iasim::clearCalls();
    EXPECT_TRUE(ctrl().resetToLastParameters());
    EXPECT_EQ(brightnessSets(), (std::vector<s32>{50}));
    EXPECT_EQ(valueOf(row(0), KEY_BRIGHTNESS), 50u);
    // The flag marks a restore in progress and must be down again once the call returns.
    EXPECT_FALSE(Access::state(ctrl()).any(SensorState::bRestoringLast));

    // A second call finds nothing to change.
    iasim::clearCalls();
    EXPECT_TRUE(ctrl().resetToLastParameters());
    EXPECT_TRUE(iasim::callsOf(KEY_BRIGHTNESS, IA_CMD_OPT_SET).empty());
}

TEST_F(RestoreFlushTest, ResetToLastParametersAppliesOnlyWhatAShortOrMissingFileHeld) {
    // The file holds the five scheme records and then brightness 60; contrast
    // (not in the file) was changed in memory and stays.
    std::vector<KeyVal> records = row(0);
    // The cut to six records below relies on this position: indexes 0 to 4 are the scheme records
    // and 5 is brightness.
    ASSERT_EQ(records[5].key, static_cast<u32>(KEY_BRIGHTNESS));
    records.resize(6);
    records[5].value = 60;
    root()->writeFile(schemeFile(1, 0), recordsText(records));
    ASSERT_EQ(ctrl().setParameter(KEY_CONTRAST, 70, true), 0);
    // Built after contrast was set to 70, so the expected row has contrast 70 from memory and
    // brightness 60 from the file.
    const std::vector<KeyVal> expected = withValue(row(0), KEY_BRIGHTNESS, 60);
    iasim::clearCalls();
    {
        StdoutCapture cap;
        EXPECT_TRUE(ctrl().resetToLastParameters());
    }
    EXPECT_EQ(brightnessSets(), (std::vector<s32>{60}));
    EXPECT_TRUE(iasim::callsOf(KEY_CONTRAST, IA_CMD_OPT_SET).empty());
    EXPECT_TRUE(testsupport::sameRecords(row(0), expected));

    removeSchemeFile(0);
    iasim::clearCalls();
    {
        StdoutCapture cap;
        // A missing file is no failure: the result is true, nothing is sent and the row keeps what
        // the first restore left.
        EXPECT_TRUE(ctrl().resetToLastParameters());
    }
    EXPECT_TRUE(iasim::calls().empty());
    EXPECT_TRUE(testsupport::sameRecords(row(0), expected));
}

TEST_F(RestoreFlushTest, ResetToLastParametersReportsAFailedApplication) {
    ASSERT_EQ(ctrl().setParameter(KEY_BRIGHTNESS, 80, true), 0);
    iasim::setFailure(KEY_BRIGHTNESS, IA_CMD_OPT_SET, -1);
    EXPECT_FALSE(ctrl().resetToLastParameters());
    // The flag must come down on the failing path as well, not only after a successful restore.
    EXPECT_FALSE(Access::state(ctrl()).any(SensorState::bRestoringLast));
}

TEST_F(RestoreFlushTest, WithoutTablesEveryOperationHasADefinedResult) {
    // The log is not cleared after this call, so the last check also covers uinit itself: it sends
    // nothing to the layer.
    ctrl().uinit();
    StdoutCapture cap;
    EXPECT_EQ(ctrl().flush(), 0);
    EXPECT_EQ(Access::paramCheck(ctrl()), -1);
    EXPECT_EQ(ctrl().restore(KEY_BRIGHTNESS), -1);
    EXPECT_TRUE(ctrl().resetToLastParameters());
    cap.take();
    EXPECT_TRUE(iasim::calls().empty());
}

// The whole-scheme answer from the file and the restore of the file read it by
// key: a short file, a longer one, one in another order.
class SchemeFileByKey : public coretest::CoreTest {};

TEST_F(SchemeFileByKey, AnswerAndRestoreTakeEachKeyOnce) {
    // Scheme keys, contrast 50, brightness 50.
    const std::vector<KeyVal> row = {{8000, 0}, {8001, 0},  {8002, 0}, {8003, 0},
                                     {8004, 0}, {2353, 50}, {34, 50}};
    const std::vector<KeyVal> head(row.begin(), row.begin() + 5);
    // Puts records before and after the five scheme records. Both lists are taken by value, so the
    // first can serve as the result.
    auto file = [&](std::vector<KeyVal> before, std::vector<KeyVal> after) {
        before.insert(before.end(), head.begin(), head.end());
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    const struct {
        const char* name;
        std::vector<KeyVal> records;
        u32 contrast;
        // True only for the first case, whose file has 6 records or 48 bytes where the row of 7
        // needs 56. Longer files are read without this report.
        bool shortReport;  // by each of the two reads
    } cases[] = {
        {"short, brightness where the row has contrast", file({}, {{34, 60}}), 50, true},
        {"longer, with a key the row lacks", file({{9999, 1}}, {{2353, 40}, {34, 60}}), 40, false},
        {"another order", file({{34, 60}, {2353, 40}}, {}), 40, false},
        {"longer, later duplicates", file({}, {{2353, 40}, {34, 60}, {34, 99}, {2353, 1}}), 40, false},
        {"a duplicate before its place", file({{34, 60}}, {{2353, 40}, {34, 99}}), 40, false},
    };
    for (const auto& c : cases) {
        // Brightness ends at 60 in every case, because the first record of a key wins: 60 stands
        // against a later 99 even when it comes ahead of the scheme records. A key the file lacks
        // keeps the row's value, so contrast stays 50 in the short file. Reading by position would
        // put the 60 into contrast there.
        const std::vector<KeyVal> expected =
            testsupport::withValue(testsupport::withValue(row, 2353, c.contrast), 34, 60);
        root()->writeFile("/mnt/mtd/code/config_file/sensor1_0.cfg", recordsText(c.records));

        coretest::Access::layOut(*ctl, row);
        std::string answer;
        std::string wanted;
        keyval_st2str(wanted, const_cast<KeyVal*>(expected.data()), static_cast<u32>(expected.size()));
        std::string out;
        {
            StdoutCapture cap;
            // The answer is asked for before the restore, while the row still holds 50 and 50.
            // Values from the file in it can then only come from reading the file, not from a row
            // already updated.
            EXPECT_TRUE(ctl->getAllParameters(answer));
            EXPECT_TRUE(ctl->resetToLastParameters());
            out = cap.take();
        }
        const std::string sizeReport =
            "nSize(" + std::to_string(8 * c.records.size()) + ") sizeof(KeyVal) = 8, p_nKeyValNum(7)";
        // Two reports, because the answer and the restore each read the file once.
        EXPECT_EQ(c.shortReport ? 2 : 0, testsupport::countOf(out, sizeReport)) << c.name << out;
        EXPECT_EQ(answer, wanted) << c.name;
        const KeyVal* current = coretest::Access::row(*ctl, 0);
        // The row keeps its own order of keys, also when the file lists them in another one.
        EXPECT_TRUE(testsupport::sameRecords(std::vector<KeyVal>(current, current + row.size()), expected))
            << c.name;
    }

    // A missing file: both reports of the read, by each operation; the row stands.
    coretest::Access::layOut(*ctl, row);
    std::remove(root()->at("/mnt/mtd/code/config_file/sensor1_0.cfg").c_str());
    StdoutCapture cap;
    std::string answer;
    EXPECT_TRUE(ctl->getAllParameters(answer));
    EXPECT_TRUE(ctl->resetToLastParameters());
    const std::string out = cap.take();
    // Two operations with two reports each: the failed open, and the size of -1 that follows from
    // it.
    EXPECT_EQ(4, testsupport::countOf(out, "fun:keyValFromFile line:"));
    EXPECT_EQ(2, testsupport::countOf(out, "file.open(file_name)   ~~~")) << out;
    EXPECT_EQ(2, testsupport::countOf(out, "nSize(-1) sizeof(KeyVal) = 8, p_nKeyValNum(7)")) << out;
    std::string wanted;
    keyval_st2str(wanted, const_cast<KeyVal*>(row.data()), static_cast<u32>(row.size()));
    // Without a file the answer is made from the row as it stands in memory.
    EXPECT_EQ(answer, wanted);
}

}  // namespace
