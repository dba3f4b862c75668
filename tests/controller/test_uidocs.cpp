// The settings page's documents: the style waits for a busy video module and
// follows the page flags; the common and language files by key.
#include "InitFixture.h"

using namespace testsupport;

namespace {

class UIDocsTest : public InitTest {};

TEST_F(UIDocsTest, StyleWaitsForBusyVideoModule) {
    struct Case {
        bool withModule;
        int busy;
        long waits;
    };
    // Each wait lasts 50000 microseconds, so a busy count of 4 costs 200000. The last row sets 40
    // but expects 30 waits, 1.5 seconds in all: past that limit the style must still be returned.
    const Case cases[] = {{false, 0, 0}, {true, 0, 0}, {true, 4, 4}, {true, 40, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.withModule << " " << c.busy);
        start(kDemoDetail, 1, false, c.withModule);
        m_video.setBusyCount(c.busy);
        // Reset after start(), so that only the waits made by getUIStyleFile() are counted.
        hostsim::resetWaitStats();
        const std::string style = ctrl().getUIStyleFile();
        EXPECT_EQ(c.waits, hostsim::waitCount());
        EXPECT_EQ(c.waits * 50000, hostsim::waitedMicros());
        EXPECT_NE(std::string::npos, style.find("id=\"8000\""));
        EXPECT_NE(std::string::npos, style.find("id=\"34\""));
        // The fixture's module is used by every case, so its count is cleared before uinit() and
        // the next start can meet it.
        m_video.setBusyCount(0);
        ctrl().uinit();
    }
}

TEST_F(UIDocsTest, StyleFollowsCurrentFlags) {
    start();
    // The flag is changed in the running controller without a restart, so each call must give a
    // document that matches the flag's present value.
    Access::showWdr(ctrl()) = true;
    EXPECT_NE(std::string::npos, ctrl().getUIStyleFile().find("id=\"2368\""));
    Access::showWdr(ctrl()) = false;
    EXPECT_EQ(std::string::npos, ctrl().getUIStyleFile().find("id=\"2368\""));
}

TEST_F(UIDocsTest, UIFileLookup) {
    start();
    // Before the test installs its own entries, both lookups must give an empty string.
    EXPECT_EQ("", ctrl().getUICommonFile(0));
    EXPECT_EQ("", ctrl().getUILanguageFile(7));

    char common0[] = "common0.xml";
    char lang0[] = "lang0.xml";
    char lang5[] = "lang5.xml";
    UIFileEntry entries[2] = {};
    entries[0].nUIKey = 3;
    entries[0].szCommonFile = common0;
    entries[0].szLanguageFile = lang0;
    entries[1].nUIKey = 5;
    entries[1].szLanguageFile = lang5;
    SysConfig& conf = Access::sysConf(ctrl());
    conf.pUIFiles = entries;
    conf.nUIFileSum = 2;

    struct Case {
        int key;
        const char* common;
        const char* language;
    };
    // An unknown key falls back to the first entry; an entry without text gives "".
    for (const Case& c : {Case{3, "common0.xml", "lang0.xml"}, Case{5, "", "lang5.xml"},
                          Case{9, "common0.xml", "lang0.xml"}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.common, ctrl().getUICommonFile(c.key));
        EXPECT_EQ(c.language, ctrl().getUILanguageFile(c.key));
    }
    // The entries live on this test's stack, so the table is detached before they go out of scope.
    conf.pUIFiles = nullptr;
    conf.nUIFileSum = 0;
}

}  // namespace
