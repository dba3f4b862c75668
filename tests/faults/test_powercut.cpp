// Power cuts while a scheme file or the version stamp is written: the process
// dies after every prefix of the data and before every step of the
// replacement; what is on flash afterwards is the old file or the new one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DevicePath.h"
#include "HostControl.h"
#include "InitFixture.h"
#include "SensorFileHook.h"

namespace {

using testsupport::InitTest;
using testsupport::recordsText;
using testsupport::sameRecords;
using testsupport::schemeFile;
using testsupport::versionText;

const char* const kSteps[] = {"create", "write", "sync", "close", "rename", "dirsync", "done"};

// One point at which the writing process dies.
struct CutPoint {
    const char* step;  // null: after `bytes` bytes of the data
    unsigned bytes;
    std::string name() const {
        return step != nullptr ? std::string(step) : std::to_string(bytes) + " bytes";
    }
};

// Every byte count from none to all of the data, then every step.
std::vector<CutPoint> cutPoints(unsigned dataBytes) {
    std::vector<CutPoint> points;
    for (unsigned n = 0; n <= dataBytes; ++n) points.push_back({nullptr, n});
    for (const char* step : kSteps) points.push_back({step, 0});
    return points;
}

// Set in the child only, before the cut is armed.
const char* g_cutStep = nullptr;
const char* g_cutFile = nullptr;

void cutAtStep(const char* step, const char* fileName) {
    if (strcmp(step, g_cutStep) == 0 && strstr(fileName, g_cutFile) != nullptr) {
        _exit(hostsim::kCutExitStatus);
    }
}

// Runs `act` in a child process that dies at `cut` while it replaces a file
// whose name holds `filePart`. True when the child died there.
bool diesAt(const CutPoint& cut, const char* filePart, const std::function<void()>& act) {
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return false;
    }
    if (pid == 0) {
        if (cut.step != nullptr) {
            g_cutStep = cut.step;
            g_cutFile = filePart;
            g_sensorFileStepHook = &cutAtStep;
        } else {
            hostsim::injectFileFault(filePart, hostsim::FileFault::CrashAfterBytes, 0, cut.bytes);
        }
        act();
        _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "waitpid failed";
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == hostsim::kCutExitStatus;
}

class PowerCutTest : public InitTest {
  protected:
    void SetUp() override {
        InitTest::SetUp();
        setDebugLevel(-1);  // hundreds of children: keep their reports off the console
        start();
    }

    // The rows a fresh controller reads from the files as they are now.
    std::vector<std::vector<KeyVal>> rowsAfterReboot() {
        ISensorController fresh;
        fresh.setChannelID(1);
        fresh.setVideoStreamModule(&m_video);
        EXPECT_TRUE(fresh.init(config()));
        Access::thread(fresh)->stop();
        std::vector<std::vector<KeyVal>> rows;
        for (u32 s = 0; s < Access::sysConf(fresh).nSchemeSum; ++s) {
            const KeyVal* p = Access::row(fresh, s);
            rows.emplace_back(p, p + Access::keyValSum(fresh));
        }
        fresh.uinit();
        return rows;
    }
};

TEST_F(PowerCutTest, FlushCutAnywhereLeavesTheOldOrTheNewScheme) {
    const std::string file = schemeFile(1, 0);
    const std::string oldBytes = root()->readFile(file);
    const auto oldRows = rowsAfterReboot();

    // A new value for every record after the window, so that any mix shows.
    KeyVal* pRow = Access::row(ctrl(), 0);
    const u32 nSum = Access::keyValSum(ctrl());
    ASSERT_GT(nSum, 5u);
    for (u32 i = 5; i < nSum; ++i) pRow[i].value += 1;
    const std::string newBytes = recordsText(row(0));
    ASSERT_EQ(ctrl().flush(), 0);
    ASSERT_EQ(root()->readFile(file), newBytes);
    const auto newRows = rowsAfterReboot();
    ASSERT_FALSE(sameRecords(oldRows[0], newRows[0]));

    int tried = 0;
    int sawOld = 0;
    int sawNew = 0;
    for (const CutPoint& cut : cutPoints(static_cast<unsigned>(newBytes.size()))) {
        root()->writeFile(file, oldBytes);
        ASSERT_TRUE(diesAt(cut, "sensor1_0.cfg", [&] { ctrl().flush(); })) << cut.name();
        ++tried;
        const std::string onFlash = root()->readFile(file);
        const bool isOld = onFlash == oldBytes;
        ASSERT_TRUE(isOld || onFlash == newBytes) << cut.name() << ": " << onFlash.size() << " bytes";
        isOld ? ++sawOld : ++sawNew;
        // Rebooting on a sample of the cuts: every byte count costs too much.
        if (cut.step != nullptr || cut.bytes % 64 == 0) {
            const auto rows = rowsAfterReboot();
            EXPECT_TRUE(sameRecords(rows[0], isOld ? oldRows[0] : newRows[0])) << cut.name();
            for (size_t s = 1; s < rows.size(); ++s) EXPECT_TRUE(sameRecords(rows[s], oldRows[s])) << s;
        }
    }
    // Before the rename the old file stands, after it the new one.
    EXPECT_EQ(sawOld, static_cast<int>(newBytes.size()) + 1 + 5);
    EXPECT_EQ(sawNew, 2);
    RecordProperty("cut_points", tried);
    printf("flush: %d cut points, %d left the old scheme, %d the new one\n", tried, sawOld, sawNew);
}

TEST_F(PowerCutTest, VersionStampCutAnywhereLeavesTheOldOrTheNewStamp) {
    int tried = 0;
    for (const CutPoint& cut : cutPoints(4)) {
        root()->writeFile(kVersionFile, versionText(7));
        ASSERT_TRUE(diesAt(cut, "snsversion.cfg", [] { setVersion(8); })) << cut.name();
        ++tried;
        const std::string onFlash = root()->readFile(kVersionFile);
        EXPECT_TRUE(onFlash == versionText(7) || onFlash == versionText(8))
            << cut.name() << ": " << onFlash.size() << " bytes";
    }
    RecordProperty("cut_points", tried);
    printf("setVersion: %d cut points\n", tried);
}

// Each replacement step with the number of fsync calls made before it.
struct StepAt {
    std::string step;
    std::string file;
    size_t syncs;
};
std::vector<StepAt> g_stepsAt;

void recordStepAt(const char* step, const char* fileName) {
    g_stepsAt.push_back({step, fileName, hostsim::syncedPaths().size()});
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A killed process leaves its written data in the page cache, so the cuts
// above cannot tell a missing sync: the syncs are checked one by one. The new
// data is synced between its write and the rename, the directory after the
// rename, and the steps "sync" and "dirsync" come after them.
TEST_F(PowerCutTest, ReplacementSyncsTheDataBeforeTheRenameAndTheDirectoryAfter) {
    ASSERT_EQ(ctrl().setParameter(KEY_BRIGHTNESS, 77, true), 0);
    g_stepsAt.clear();
    hostsim::recordSyncs(true);
    g_sensorFileStepHook = &recordStepAt;
    const int flushed = ctrl().flush();
    const int stamped = setVersion(9);
    g_sensorFileStepHook = nullptr;
    const std::vector<std::string> synced = hostsim::syncedPaths();
    hostsim::recordSyncs(false);
    ASSERT_EQ(flushed, 0);
    ASSERT_EQ(stamped, SNS_SUCCESS);

    // Whether `tail` was synced between the two steps of the file.
    auto syncedBetween = [&](std::map<std::string, size_t>& at, const char* from, const char* to,
                             const std::string& tail) {
        for (size_t i = at[from]; i < at[to] && i < synced.size(); ++i) {
            if (endsWith(synced[i], tail))
                return true;
        }
        return false;
    };
    for (const std::string name : {"sensor1_0.cfg", "snsversion.cfg"}) {
        std::map<std::string, size_t> at;
        for (const StepAt& s : g_stepsAt) {
            if (endsWith(s.file, "/" + name))
                at[s.step] = s.syncs;
        }
        ASSERT_EQ(at.size(), std::size(kSteps)) << name;
        EXPECT_TRUE(syncedBetween(at, "write", "sync", "/" + name + ".tmp")) << name << ": data not synced";
        EXPECT_TRUE(syncedBetween(at, "rename", "dirsync", "/config_file/"))
            << name << ": directory not synced";
    }
}

// Replacement steps of the version stamp seen by the hook.
std::vector<std::string> g_stampSteps;

void recordStampStep(const char* step, const char* fileName) {
    if (strstr(fileName, "snsversion.cfg") != nullptr)
        g_stampSteps.push_back(step);
}

// A start that finds its own stamp does not rewrite it, so no cut during a
// start can leave the next one taking the settings for another version's.
TEST_F(PowerCutTest, StartWithTheCurrentStampLeavesItAlone) {
    ASSERT_EQ(ctrl().setParameter(KEY_BRIGHTNESS, 77, true), 0);
    ASSERT_EQ(ctrl().flush(), 0);
    const std::string stored = root()->readFile(schemeFile(1, 0));
    m_ctrl->uinit();
    m_ctrl.reset();

    g_stampSteps.clear();
    g_sensorFileStepHook = &recordStampStep;
    {
        ISensorController starting;
        starting.setChannelID(1);
        starting.init(config());
    }
    g_sensorFileStepHook = nullptr;
    EXPECT_TRUE(g_stampSteps.empty()) << g_stampSteps.size() << " steps, the first " << g_stampSteps[0];
    EXPECT_EQ(root()->readFile(kVersionFile), versionText(8));
    const auto rows = rowsAfterReboot();
    EXPECT_EQ(testsupport::valueOf(rows[0], KEY_BRIGHTNESS), 77u);
    EXPECT_EQ(root()->readFile(schemeFile(1, 0)), stored);
}

}  // namespace
