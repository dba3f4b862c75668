// Failing reads: every read-side call of a start, and the reads after it, fail
// one at a time (open, length, read, short read; once or for good). Afterwards
// every stored record is still on flash (in its file or in the copy kept
// beside it), nothing escaped as an exception, the failure is in the error
// log, and a clean start with a flush loses nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DevicePath.h"
#include "InitFixture.h"

namespace {

namespace fs = std::filesystem;
using hostsim::FileFault;
using testsupport::InitTest;
using testsupport::recordsOf;
using testsupport::recordsText;
using testsupport::schemeFile;
using testsupport::valueOf;

const u32 kForeignKey = 60001;  // a key of another layout, stored in scheme 0

struct FaultKind {
    const char* name;
    FileFault kind;
    unsigned times;  // 0: for good
};

const FaultKind kKinds[] = {
    {"open", FileFault::FailOpenRead, 0}, {"length", FileFault::FailLength, 0},
    {"read", FileFault::FailRead, 0},     {"short", FileFault::ShortRead, 0},
    {"readonce", FileFault::FailRead, 1},
};

struct ReadFile {
    const char* name;
    const char* pathPart;
    bool libraryReads;  // the library reads it (and logs a failure), not only the host
};

const ReadFile kStartFiles[] = {
    {"scheme0", "sensor1_0.cfg", true},
    {"scheme1", "sensor1_1.cfg", true},
    {"scheme2", "sensor1_2.cfg", true},
    {"scheme3", "sensor1_3.cfg", true},
    {"stamp", "snsversion.cfg", true},
    {"style", "style/Style.xml", true},
    {"diversity", "styleDiversity/StyleDiversity.xml", true},
    {"machineinfo", "machineinfo.ini", true},
    {"moduleconfig", "moduleConfig.xml", false},
    // A start only compares the copy with the merged text (a copy it cannot
    // read is written again); the text comes from memory.
    {"merged", "merge_style_ch1.xml", false},
};

// The read paths after start.
const ReadFile kLaterFiles[] = {
    {"scheme0", "sensor1_0.cfg", true},
    {"merged", "merge_style_ch1.xml", true},
};
const char* const kLaterOps[] = {"all", "last"};

struct Point {
    const char* op;  // null at start
    ReadFile file;
    FaultKind fault;
};

std::vector<Point> points(const std::vector<ReadFile>& files, const std::vector<const char*>& ops) {
    std::vector<Point> out;
    for (const char* op : ops)
        for (const ReadFile& f : files)
            for (const FaultKind& k : kKinds) out.push_back({op, f, k});
    return out;
}

std::string pointName(const ::testing::TestParamInfo<Point>& info) {
    return std::string(info.param.op != nullptr ? info.param.op : "") + info.param.file.name + "_" +
           info.param.fault.name;
}

class ReadFaultTest : public InitTest, public ::testing::WithParamInterface<Point> {
  protected:
    // Distinct values in every scheme, a foreign record in scheme 0, all flushed.
    void SetUp() override {
        InitTest::SetUp();
        start();
        for (int s = 0; s < 4; ++s) {
            ASSERT_TRUE(ctrl().setParamScheme(s));
            ASSERT_EQ(ctrl().setParameter(KEY_BRIGHTNESS, 40 + s, true), 0);
            ASSERT_EQ(ctrl().setParameter(KEY_CONTRAST, 60 + s, true), 0);
            ASSERT_EQ(ctrl().flush(), 0);
        }
        ASSERT_TRUE(ctrl().setParamScheme(0));
        m_ctrl->uinit();
        m_ctrl.reset();
        const std::string scheme0 = root()->readFile(schemeFile(1, 0));
        root()->writeFile(schemeFile(1, 0), scheme0 + recordsText({{kForeignKey, 7}}));
        for (const auto& e : fs::directory_iterator(root()->at(kSchemeDir)))
            m_stored[e.path().filename().string()] =
                root()->readFile(kSchemeDir + ("/" + e.path().filename().string()));
        fs::remove(root()->at(kErrorLogFile));
    }

    void inject() {
        const Point& p = GetParam();
        hostsim::injectFileFault(p.file.pathPart, p.fault.kind, EIO, 3, p.fault.times);
    }

    // The host's start, as sensorctl makes it.
    void hostStart() {
        MachineInfo info;
        EXPECT_NO_THROW(SystemInfoParser::parseMachineInfo(root()->at(kMachineInfoFile), info));
        std::vector<ModuleConfigure> configs;
        EXPECT_NO_THROW(ModuleConfigureParser::parse(root()->at(kModuleConfigFile), info.getHardwareModel(),
                                                     info.getHardwareCode(), configs));
        EXPECT_NO_THROW(start());
    }

    // Bytes of the file and of the copies kept beside it.
    std::vector<std::string> keptCopies(const std::string& name) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root()->at(kSchemeDir))) {
            const std::string n = e.path().filename().string();
            if (n == name || n.rfind(name + ".unreadable", 0) == 0)
                out.push_back(root()->readFile(kSchemeDir + ("/" + n)));
        }
        return out;
    }

    // Every stored record is in its file or a kept copy; files not flushed are unchanged.
    void expectNothingLost(const std::string& when) {
        for (const auto& stored : m_stored) {
            const std::string& name = stored.first;
            const std::vector<std::string> copies = keptCopies(name);
            if (name != "sensor1_0.cfg" && name.find(".cfg") != std::string::npos) {
                EXPECT_EQ(copies, std::vector<std::string>{stored.second}) << when << ": " << name;
            }
            for (const KeyVal& kv : recordsOf(stored.second)) {
                bool found = false;
                for (const std::string& c : copies)
                    for (const KeyVal& now : recordsOf(c))
                        found = found || (now.key == kv.key && now.value == kv.value);
                EXPECT_TRUE(found) << when << ": " << name << " lost (" << kv.key << "," << kv.value << ")";
            }
        }
    }

    std::map<std::string, std::string> m_stored;
};

class StartReadFault : public ReadFaultTest {};
class LaterReadFault : public ReadFaultTest {};

TEST_P(StartReadFault, KeepsEveryStoredValue) {
    const Point& p = GetParam();
    inject();
    hostStart();
    EXPECT_NO_THROW(ctrl().flush());
    EXPECT_NO_THROW(m_ctrl->uinit());
    if (p.file.libraryReads && p.fault.times == 0) {
        EXPECT_NE(root()->readFile(kErrorLogFile).find(fs::path(p.file.pathPart).filename().string()),
                  std::string::npos)
            << "the failure is not in the error log";
    }
    hostsim::clearFileFaults();
    expectNothingLost("faulted start");

    start();
    ASSERT_EQ(ctrl().flush(), 0);
    // A file read again once (or not set aside) is what is in force.
    if (keptCopies("sensor1_0.cfg").size() == 1) {
        EXPECT_EQ(valueOf(fileRecords(schemeFile(1, 0)), kForeignKey), 7u);
    }
    for (u32 s = 0; s < 4; ++s) {
        if (keptCopies("sensor1_" + std::to_string(s) + ".cfg").size() == 1) {
            EXPECT_EQ(valueOf(row(s), KEY_BRIGHTNESS), 40 + s) << "scheme " << s;
        }
    }
    m_ctrl->uinit();
    expectNothingLost("clean start");
}

// getAllParameters from the file and resetToLastParameters: a file that cannot
// be read answers nothing and applies nothing.
TEST_P(LaterReadFault, ChangesNothingItCouldNotRead) {
    const Point& p = GetParam();
    start();
    root()->writeFile("/tmp/merge_style_ch1.xml", "<s><p id=\"49\" value=\"200\"/></s>");
    ASSERT_EQ(ctrl().setParameter(KEY_BRIGHTNESS, 80, false), 0);
    ASSERT_EQ(ctrl().setParameter(KEY_CONTRAST, 81, true), 0);
    const bool bSchemeFile = std::string(p.file.pathPart) == "sensor1_0.cfg";
    const bool bReadable = !bSchemeFile || p.fault.times != 0;
    inject();
    std::string out = "head";
    bool bResult = false;
    if (std::string(p.op) == "all") {
        EXPECT_NO_THROW(bResult = ctrl().getAllParameters(out));
        EXPECT_EQ(out.find("(34,40)") != std::string::npos, bReadable) << out;
        EXPECT_EQ(out == "head", !bReadable) << out;
    } else {
        EXPECT_NO_THROW(bResult = ctrl().resetToLastParameters());
        EXPECT_EQ(valueOf(row(0), KEY_CONTRAST), bReadable ? 60u : 81u);
    }
    EXPECT_EQ(bResult, bReadable);
    if (p.fault.times == 0 && (bSchemeFile || std::string(p.op) == "all")) {
        EXPECT_NE(root()->readFile(kErrorLogFile).find(p.file.pathPart), std::string::npos)
            << "the failure is not in the error log";
    }
    hostsim::clearFileFaults();
    m_ctrl->uinit();
    expectNothingLost("after the read");
    EXPECT_EQ(root()->readFile(schemeFile(1, 0)), m_stored["sensor1_0.cfg"]);
}

INSTANTIATE_TEST_SUITE_P(Start, StartReadFault,
                         ::testing::ValuesIn(points({std::begin(kStartFiles), std::end(kStartFiles)},
                                                    {nullptr})),
                         pointName);
INSTANTIATE_TEST_SUITE_P(Later, LaterReadFault,
                         ::testing::ValuesIn(points({std::begin(kLaterFiles), std::end(kLaterFiles)},
                                                    {std::begin(kLaterOps), std::end(kLaterOps)})),
                         pointName);

}  // namespace
