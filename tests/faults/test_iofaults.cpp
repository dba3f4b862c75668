// Failing flash: open refused, short writes, a full device and I/O errors on
// every file the library writes. Each is reported, nothing stored is damaged,
// and the controller goes on working once the fault is gone.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "DevicePath.h"
#include "InitFixture.h"

namespace {

using hostsim::FileFault;
using testsupport::InitTest;
using testsupport::recordsText;
using testsupport::sameKeys;
using testsupport::schemeFile;
using testsupport::StdoutCapture;
using testsupport::valueOf;
using testsupport::versionText;

const char* const kMergedStyle = "/tmp/merge_style_ch1.xml";

struct Fault {
    const char* name;
    FileFault kind;
    int err;
    unsigned bytes;
};

const Fault kFaults[] = {
    {"open refused", FileFault::FailOpen, EACCES, 0},
    {"short write", FileFault::ShortWrite, 0, 3},
    {"device full", FileFault::WriteError, ENOSPC, 0},
    {"I/O error", FileFault::WriteError, EIO, 0},
};

void inject(const char* pathPart, const Fault& f) {
    hostsim::clearFileFaults();
    hostsim::injectFileFault(pathPart, f.kind, f.err, f.bytes);
}

class IoFaultTest : public InitTest {
  protected:
    void SetUp() override {
        InitTest::SetUp();
        start();
    }
    // Records a brightness and makes it permanent.
    void store(int brightness) {
        ASSERT_EQ(ctrl().setParameter(KEY_BRIGHTNESS, brightness, true), 0);
        ASSERT_EQ(ctrl().flush(), 0);
    }
    // The controller still records and stores.
    void expectWorking(const std::string& name) {
        hostsim::clearFileFaults();
        EXPECT_EQ(ctrl().setParameter(KEY_CONTRAST, 61, true), 0) << name;
        EXPECT_EQ(ctrl().flush(), 0) << name;
        EXPECT_TRUE(root()->readFile(schemeFile(1, 0)) == recordsText(row(0))) << name;
        EXPECT_EQ(valueOf(fileRecords(schemeFile(1, 0)), KEY_CONTRAST), 61u) << name;
    }
    bool leftoverTempFiles() {
        for (int s = 0; s < 4; ++s)
            if (root()->exists(schemeFile(1, s) + ".tmp"))
                return true;
        return root()->exists(std::string(kVersionFile) + ".tmp") ||
               root()->exists(std::string(kMergedStyle) + ".tmp");
    }
};

TEST_F(IoFaultTest, FailedFlushIsReportedAndKeepsRowAndFile) {
    for (const Fault& f : kFaults) {
        store(50);
        const std::string before = root()->readFile(schemeFile(1, 0));
        ASSERT_EQ(ctrl().setParameter(KEY_BRIGHTNESS, 77, true), 0);
        const std::string logBefore = root()->readFile(kErrorLogFile);
        inject("sensor1_0.cfg", f);
        StdoutCapture out;
        EXPECT_EQ(ctrl().flush(), -1) << f.name;
        const std::string printed = out.take();
        EXPECT_NE(printed.find("[sensor assert] file:SensorFile.cpp fun:keyValToFile"), std::string::npos)
            << f.name << printed;
        EXPECT_GT(root()->readFile(kErrorLogFile).size(), logBefore.size()) << f.name;
        EXPECT_TRUE(root()->readFile(schemeFile(1, 0)) == before) << f.name;
        EXPECT_EQ(valueOf(row(0), KEY_BRIGHTNESS), 77u) << f.name;
        EXPECT_FALSE(leftoverTempFiles()) << f.name;
        expectWorking(f.name);
    }
}

TEST_F(IoFaultTest, FailedVersionStampIsReportedAndKeepsTheSettings) {
    store(77);
    const std::string stored = root()->readFile(schemeFile(1, 0));
    for (const Fault& f : kFaults) {
        // A start that finds its own stamp writes none, so the fault never bites.
        inject("snsversion.cfg.tmp", f);
        StdoutCapture out;
        restart();
        const std::string printed = out.take();
        EXPECT_EQ(printed.find("SNS_SUCCESS == setVersion(m_nVersion)"), std::string::npos)
            << f.name << printed;
        EXPECT_EQ(root()->readFile(kVersionFile), versionText(8)) << f.name;
        EXPECT_TRUE(root()->readFile(schemeFile(1, 0)) == stored) << f.name;
        EXPECT_EQ(valueOf(row(0), KEY_BRIGHTNESS), 77u) << f.name;
        EXPECT_FALSE(leftoverTempFiles()) << f.name;
    }
    for (const Fault& f : kFaults) {
        // A foreign stamp is replaced; a failed replacement is reported and
        // leaves the old stamp, which the next start replaces.
        root()->writeFile(kVersionFile, versionText(7));
        inject("snsversion.cfg.tmp", f);
        StdoutCapture out;
        restart();
        const std::string printed = out.take();
        EXPECT_NE(printed.find("SNS_SUCCESS == setVersion(m_nVersion)"), std::string::npos)
            << f.name << printed;
        EXPECT_EQ(root()->readFile(kVersionFile), versionText(7)) << f.name;
        EXPECT_FALSE(leftoverTempFiles()) << f.name;
        hostsim::clearFileFaults();
        restart();
        EXPECT_EQ(root()->readFile(kVersionFile), versionText(8)) << f.name;
    }
    expectWorking("after the stamp faults");
}

// The merged style is written at every start; the channel's style and
// factory table must not depend on that copy reaching the disk.
TEST_F(IoFaultTest, FailedMergedStyleCopyIsReportedAndTheChannelKeepsItsStyle) {
    store(77);
    const std::vector<KeyVal> keys = factory();
    const std::string style = ctrl().getUIStyleFile();
    const std::string copy = root()->readFile(kMergedStyle);
    ASSERT_FALSE(copy.empty());
    // A stale copy of another configuration must not be read back either.
    root()->writeFile(kMergedStyle, "<style><tab key=\"stale\"/></style>");
    for (const Fault& f : kFaults) {
        inject("merge_style_ch1", f);
        StdoutCapture out;
        restart();
        const std::string printed = out.take();
        EXPECT_NE(printed.find("fun:saveToFile"), std::string::npos) << f.name << printed;
        EXPECT_TRUE(sameKeys(factory(), keys)) << f.name;
        EXPECT_EQ(valueOf(row(0), KEY_BRIGHTNESS), 77u) << f.name;
        EXPECT_EQ(ctrl().getUIStyleFile(), style) << f.name;
        EXPECT_FALSE(leftoverTempFiles()) << f.name;
        expectWorking(f.name);
        ASSERT_EQ(ctrl().setParameter(KEY_CONTRAST, 50, true), 0);
        ASSERT_EQ(ctrl().flush(), 0);
    }
    hostsim::clearFileFaults();
    restart();
    EXPECT_EQ(root()->readFile(kMergedStyle), copy);
}

// A reset whose scheme files cannot be rewritten says so, and names the file.
TEST_F(IoFaultTest, FailedResetRewriteIsReported) {
    for (const Fault& f : kFaults) {
        inject("sensor1_2.cfg", f);
        EXPECT_FALSE(ctrl().resetParameters()) << f.name;
        EXPECT_NE(root()->readFile(kErrorLogFile).find("sensor1_2.cfg) not rewritten"), std::string::npos)
            << f.name;
        hostsim::clearFileFaults();
        EXPECT_TRUE(ctrl().resetParameters()) << f.name;
    }
}

TEST_F(IoFaultTest, FailingErrorLogLeavesReportsOnTheConsole) {
    for (const Fault& f : kFaults) {
        const std::string before = root()->readFile(schemeFile(1, 0));
        root()->writeFile(kErrorLogFile, "");
        inject("SensorError.log", f);
        hostsim::injectFileFault("sensor1_0.cfg", FileFault::WriteError, ENOSPC);
        ASSERT_EQ(ctrl().setParameter(KEY_BRIGHTNESS, 77, true), 0);
        StdoutCapture out;
        EXPECT_EQ(ctrl().flush(), -1) << f.name;
        EXPECT_NE(out.take().find("nSize == sizeof(KeyVal)*p_nKeyValSum   ~~~Assertion failed."),
                  std::string::npos)
            << f.name;
        if (f.kind != FileFault::ShortWrite) {
            EXPECT_EQ(root()->readFile(kErrorLogFile), "") << f.name;
        }
        EXPECT_TRUE(root()->readFile(schemeFile(1, 0)) == before) << f.name;
        expectWorking(f.name);
    }
}

}  // namespace
