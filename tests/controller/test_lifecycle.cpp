// init, uinit and resetParameters: the object's layout, scheme files and the
// version stamp on a clean or a stored flash, device flags and scheme count
// from the detail text, and the files a reset leaves for the next start.
#include <sys/stat.h>

#include <cerrno>

#include "DevicePath.h"
#include "InitFixture.h"

using namespace testsupport;

namespace {

// Takes the controller through init, uinit and resetParameters on a simulated device directory and
// compares three views of the same settings: the factory list, the scheme files and the rows in
// memory. A test typically prepares files or a detail text, starts or restarts the controller,
// checks flags, rows and files, then calls uinit before the next case. Files survive a restart,
// which is how one start passes values to the next. The factory list must be read while the
// controller is initialised.
class LifecycleTest : public InitTest {};

// The documented members of the controller, in order, with their types: a host
// built against this declaration allocates the object.
struct DocumentedController {
    SysConfig m_stSysConf;
    int m_nCameraID;
    KTMutex m_objMutex;
    GThread* m_pSensorThread;
    int m_nLastScheme;
    int m_nCurScheme;
    int m_nParamMode;
    KeyVal** m_ppUserKeyVal;
    KeyVal* m_pstKeyValTmp;
    KeyVal* m_pFctKeyVal;
    u32 m_nKeyValSum;
    KeyVal* m_pstKeyValLpr;
    keycmd* m_pKeyCmdMap;
    u32 m_nVersion;
    const VideoStreamModule* m_pVideoStreamModule;
    MachineInfo m_objMachineInfo;
    SensorState m_stState;
    int m_nKeyCmdSum;
    int m_nLastSchedule;
    bool m_bLprDevice;
    bool m_bShowWDRFalg;
    bool m_bSchemeByTime;
    bool m_bSchemeByDayNight;
    bool m_bisLimitedIrPower;
    bool m_bHasLens;
    bool m_bForceShutter;
    bool m_bThermal;
    bool m_bShowLDCFlag;
    SensorZoomFocusParam m_objZoomFocusParam;
};

TEST_F(LifecycleTest, ObjectIsExactlyTheDocumentedMembers) {
    ISensorController objCtrl;
    DocumentedController objMirror;
    EXPECT_EQ(sizeof(ISensorController), sizeof(DocumentedController));
    EXPECT_EQ(alignof(ISensorController), alignof(DocumentedController));
    // Size and alignment would not notice two members of equal size changing places; the offsets
    // do. A member added to or moved in the controller has to change in the mirror as well, and
    // hosts built against the old layout no longer fit.
    EXPECT_EQ(Access::memberOffsets(objCtrl), Access::memberOffsets(objMirror));
}

TEST_F(LifecycleTest, CleanFlashCreatesSchemeFilesAndVersion) {
    struct Case {
        int level;
        bool warned;
    };
    // The version warning appears at level 4 but not at 1 or 3. With the version file removed, the
    // local version in that message is 0.
    for (const Case& c : {Case{1, false}, Case{3, false}, Case{4, true}}) {
        SCOPED_TRACE(c.level);
        setDebugLevel(c.level);
        remove(root()->at(kVersionFile).c_str());
        for (int s = 0; s < 4; ++s) remove(root()->at(schemeFile(1, s)).c_str());
        hostsim::clearSystemCommands();

        m_ctrl.reset(new ISensorController());
        m_ctrl->setChannelID(1);
        m_ctrl->setVideoStreamModule(&m_video);
        EXPECT_EQ(0, m_ctrl->getSensorStatus());
        StdoutCapture out;
        EXPECT_TRUE(m_ctrl->init(config()));
        // With the sensor thread stopped, the comparisons below do not run alongside it.
        Access::thread(*m_ctrl)->stop();
        const std::string printed = out.take();

        EXPECT_EQ(c.warned, printed.find("check the sensor version,   local(0) --> libsensordll.so(8)") !=
                                std::string::npos);
        const std::vector<std::string> cmds = hostsim::systemCommands();
        ASSERT_EQ(1u, cmds.size());
        // One command clears the scheme files, and its pattern names channel 1 alone, so files of
        // other channels stay.
        EXPECT_EQ("rm -rf '" + root()->path() + "'/mnt/mtd/code/config*/sensor1_[0-3].cfg", cmds[0]);

        const std::vector<KeyVal> fct = factory();
        ASSERT_GT(fct.size(), 5u);
        EXPECT_EQ(8000u, fct[0].key);
        // A clean start writes the full factory list to all four files, in the same order and with
        // scheme mode 0.
        for (int s = 0; s < 4; ++s) {
            const std::vector<KeyVal> file = fileRecords(schemeFile(1, s));
            EXPECT_EQ(fct.size(), file.size()) << s;
            EXPECT_TRUE(sameRecords(fct, file)) << s;
            EXPECT_EQ(0u, valueOf(file, KEY_SCHEME_MODE)) << s;
        }
        EXPECT_EQ(versionText(8), root()->readFile(kVersionFile));
        EXPECT_EQ(1, m_ctrl->getSensorStatus());
        EXPECT_EQ(165, Access::keyCmdSum(*m_ctrl));
        m_ctrl->uinit();
        EXPECT_EQ(0, m_ctrl->getSensorStatus());
        // A second uinit on a controller already taken down must do no harm: the status stays 0
        // and no scheme is current.
        m_ctrl->uinit();
        EXPECT_EQ(0, m_ctrl->getSensorStatus());
        EXPECT_EQ(-1, Access::curScheme(*m_ctrl));
    }
}

TEST_F(LifecycleTest, VersionDecidesWhetherStoredSchemesSurvive) {
    start();
    // Copied before uinit, since the list is needed after the controller has been taken down.
    const std::vector<KeyVal> fct = factory();
    ctrl().uinit();

    struct Case {
        u32 version;
        bool kept;
    };
    // The current version is 8. Files stamped 7 are replaced by factory values, while files
    // stamped 8 keep the brightness of 77.
    for (const Case& c : {Case{7, false}, Case{8, true}}) {
        SCOPED_TRACE(c.version);
        const std::vector<KeyVal> stored = withValue(fct, KEY_BRIGHTNESS, 77);
        for (int s = 0; s < 4; ++s) root()->writeFile(schemeFile(1, s), recordsText(stored));
        root()->writeFile(kVersionFile, versionText(c.version));

        restart();
        for (int s = 0; s < 4; ++s) {
            EXPECT_TRUE(sameRecords(c.kept ? stored : fct, fileRecords(schemeFile(1, s)))) << s;
            EXPECT_TRUE(sameRecords(c.kept ? stored : fct, row(s))) << s;
        }
        // The stamp ends up as 8 either way, so an upgrade discards the stored schemes once and
        // not at every start.
        EXPECT_EQ(versionText(8), root()->readFile(kVersionFile));
        ctrl().uinit();
    }
}

TEST_F(LifecycleTest, LprDeviceWritesNightValuesIntoSchemeOne) {
    struct Case {
        const char* detail;
        bool lpr;
    };
    for (const Case& c : {Case{kDemoDetail, true}, Case{"(lensId=3)(isInfrared=1)", false}}) {
        SCOPED_TRACE(c.detail);
        root()->writeMachineInfo(8);
        // Left in place, the files of the previous case would be loaded instead of being created
        // for this device.
        for (int s = 0; s < 4; ++s) remove(root()->at(schemeFile(1, s)).c_str());
        start(c.detail);
        EXPECT_EQ(c.lpr, Access::lprDevice(ctrl()));

        const std::vector<KeyVal> fct = factory();
        std::vector<KeyVal> night = fct;
        if (c.lpr) {
            const KeyVal values[] = {{144, 0}, {49, 18}, {51, 20}, {96, 1}, {161, 2}, {163, 40}};
            for (const KeyVal& kv : values) {
                // A key missing from the factory list reads as 0xFFFFFFFF; the replacement below
                // needs the key to be there, so the test stops here instead of comparing wrong
                // lists.
                ASSERT_NE(0xFFFFFFFFu, valueOf(fct, kv.key)) << kv.key;
                night = withValue(night, kv.key, kv.value);
            }
        }
        // The night values must be both in the file and in the row of scheme 1, while scheme 0
        // keeps the plain factory values. On a device without the flag, scheme 1 equals the
        // factory list too.
        EXPECT_TRUE(sameRecords(night, fileRecords(schemeFile(1, 1))));
        EXPECT_TRUE(sameRecords(night, row(1)));
        EXPECT_TRUE(sameRecords(fct, fileRecords(schemeFile(1, 0))));
        ctrl().uinit();
    }
}

TEST_F(LifecycleTest, DetailTextSetsDeviceFlags) {
    struct Case {
        const char* detail;
        bool lens;
        bool limitedIr;
    };
    // A lens is assumed just for a complete, numeric, nonzero lensId: a missing bracket, a letter,
    // a zero or no entry at all leaves the flag off. The infrared limit is set for 17 and is
    // independent of the lens flag.
    const Case cases[] = {
        {"(lensId=0)", false, false}, {"(lensId=3)", true, false},  {"(sensorType=imx327)", false, false},
        {"(lensId=3", false, false},  {"(lensId=x)", false, false}, {"(lensId=2)(isInfrared=17)", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        StdoutCapture out;
        start(c.detail);
        const std::string printed = out.take();
        EXPECT_EQ(c.lens, Access::hasLens(ctrl()));
        EXPECT_EQ(c.limitedIr, Access::limitedIr(ctrl()));
        EXPECT_EQ(c.limitedIr, printed.find("#### m_bisLimitedIrPower is true!\n") != std::string::npos);
        ctrl().uinit();
    }
}

TEST_F(LifecycleTest, SchemeCountFromDetail) {
    struct Case {
        const char* detail;
        u32 schemes;
    };
    // A count beyond any real device falls back to the default.
    const Case cases[] = {{"(lensId=3)(max_scheme=2)", 2},
                          {"(lensId=3)(max_scheme=x)", 0},
                          {"(lensId=3)(max_scheme=4294967295)", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        for (int s = 0; s < 4; ++s) remove(root()->at(schemeFile(1, s)).c_str());
        start(c.detail);
        EXPECT_EQ(c.schemes, Access::sysConf(ctrl()).nSchemeSum);
        // Runs past the count on purpose: with 2 schemes, files 0 and 1 must exist and files 2 and
        // 3 must not.
        for (u32 s = 0; s < 4; ++s) EXPECT_EQ(s < c.schemes, root()->exists(schemeFile(1, s))) << s;
        EXPECT_EQ(1, ctrl().getSensorStatus());
        ctrl().uinit();
    }
}

// A stored file of another layout or length never moves or loses keys.
TEST_F(LifecycleTest, SchemeFileOfAnotherLayoutKeepsRowKeys) {
    start();
    const std::vector<KeyVal> fct = factory();
    ctrl().uinit();
    ASSERT_GT(fct.size(), 10u);

    // Reversed order with every value raised by one: a loader that went by position instead of by
    // key would put values under the wrong keys.
    std::vector<KeyVal> reversed(fct.rbegin(), fct.rend());
    for (KeyVal& kv : reversed) kv.value += 1;
    std::vector<KeyVal> shortFile(fct.begin(), fct.begin() + 3);
    shortFile[2].value = 9;
    // One key the controller does not know sits between two it does. The unknown one must be
    // dropped without shifting the record after it.
    std::vector<KeyVal> foreign = {{KEY_BRIGHTNESS, 61}, {59999, 5}, {KEY_SCHEME_END_HOUR, 20}};

    struct Case {
        const char* name;
        std::vector<KeyVal> file;
        std::vector<KeyVal> expected;
    };
    std::vector<KeyVal> reversedExpected = fct;
    for (KeyVal& kv : reversedExpected) kv.value += 1;
    // The first switch copies scheme 0's mode into the other schemes.
    reversedExpected = withValue(reversedExpected, KEY_SCHEME_MODE, 0);
    const Case cases[] = {
        {"reversed", reversed, reversedExpected},
        {"short", shortFile, withValue(fct, fct[2].key, 9)},
        {"foreign", foreign, withValue(withValue(fct, KEY_BRIGHTNESS, 61), KEY_SCHEME_END_HOUR, 20)},
        {"empty", {}, fct},
    };
    // Without the current version stamp init would replace the files with factory values, and the
    // prepared layouts would not be read.
    root()->writeFile(kVersionFile, versionText(8));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root()->writeFile(schemeFile(1, 2), recordsText(c.file));
        restart();
        // Keys absent from the file fall back to factory values: the short file supplies three
        // records, the empty one none, and the row is complete in both cases.
        EXPECT_TRUE(sameRecords(c.expected, row(2)));
        EXPECT_TRUE(sameKeys(fct, row(1)));
        ctrl().uinit();
    }
}

TEST_F(LifecycleTest, SchemeModeOfSchemeZeroSelectsAutomaticSwitching) {
    start();
    const std::vector<KeyVal> fct = factory();
    ctrl().uinit();
    root()->writeFile(kVersionFile, versionText(8));

    struct Case {
        u32 mode;
        bool byTime;
        bool byDayNight;
    };
    // Mode 1 switches by time and mode 2 by day and night. Another value, here 5, selects neither
    // and does not stop init.
    for (const Case& c : {Case{1, true, false}, Case{2, false, true}, Case{5, false, false}}) {
        SCOPED_TRACE(c.mode);
        root()->writeFile(schemeFile(1, 0), recordsText(withValue(fct, KEY_SCHEME_MODE, c.mode)));
        restart();
        EXPECT_EQ(c.byTime, Access::schemeByTime(ctrl()));
        EXPECT_EQ(c.byDayNight, Access::schemeByDayNight(ctrl()));
        ctrl().uinit();
    }
}

TEST_F(LifecycleTest, ResetRewritesEverySchemeFromFactoryValues) {
    // Six schemes lie beyond the default of four, so rows and files past the fourth are covered as
    // well.
    for (u32 schemes : {4u, 6u}) {
        SCOPED_TRACE(schemes);
        const std::string detail = "(lensId=3)(max_scheme=" + std::to_string(schemes) + ")";
        start(detail);
        const std::vector<KeyVal> fct = factory();
        // The row gets 80 and the files get 81, so a value that survives the reset shows which
        // side it came from.
        EXPECT_EQ(0, ctrl().setParameter(KEY_BRIGHTNESS, 80, true));
        const std::vector<KeyVal> changed = withValue(fct, KEY_BRIGHTNESS, 81);
        for (u32 s = 0; s < schemes; ++s) root()->writeFile(schemeFile(1, s), recordsText(changed));
        // Leaves scheme 0 so that the return to it after the reset can be seen.
        ASSERT_TRUE(ctrl().setParamScheme(2));
        hostsim::clearSystemCommands();

        EXPECT_TRUE(ctrl().resetParameters());
        Access::thread(ctrl())->stop();
        // The factory values as the new init drew them.
        const std::vector<KeyVal> fresh = factory();

        EXPECT_EQ(1u, hostsim::systemCommands().size());
        for (u32 s = 0; s < schemes; ++s) {
            EXPECT_TRUE(sameRecords(fresh, fileRecords(schemeFile(1, s)))) << s;
            EXPECT_TRUE(sameRecords(fresh, row(s))) << s;
        }
        int scheme = -1;
        int mode = -1;
        EXPECT_TRUE(ctrl().getParamScheme(scheme));
        EXPECT_TRUE(ctrl().getParamMode(mode));
        EXPECT_EQ(0, scheme);
        EXPECT_EQ(1, mode);
        EXPECT_EQ(1, ctrl().getSensorStatus());
        // The resetting flag must be cleared once the reset is over, even though the controller is
        // running again by then.
        EXPECT_FALSE(Access::state(ctrl()).any(SensorState::bResetting));
        ctrl().uinit();
    }
}

TEST_F(LifecycleTest, ResetTakesConfigurationFromFileOnlyWhenOneApplies) {
    struct Case {
        int level;
        bool removeModuleConfig;
        bool lensAfter;
        const char* detail;
        u32 schemesAfter;
    };
    // Initialised without a lens; the module configuration file says lensId=3
    // and four schemes. A reset into fewer schemes has done its work too.
    const Case cases[] = {{1, false, false, "(lensId=0)", 4},
                          {6, false, true, "(lensId=0)", 4},
                          {6, true, false, "(lensId=0)", 4},
                          {6, false, true, "(lensId=0)(max_scheme=6)", 4},
                          {1, false, false, "(lensId=0)(max_scheme=6)", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.level << " " << c.removeModuleConfig << " " << c.detail);
        // Restores the module configuration file that the third case deletes; the cases after it
        // depend on that file.
        root()->copyDemoDevice();
        if (c.removeModuleConfig) {
            remove(root()->at(kModuleConfigFile).c_str());
        }
        start(c.detail);
        // Raised after start, so that the higher level affects the reset and not the first init.
        setDebugLevel(c.level);
        updateDebugLevel();
        {
            StdoutCapture quiet;
            EXPECT_TRUE(ctrl().resetParameters());
            EXPECT_EQ(std::string::npos, quiet.take().find("not rewritten"));
        }
        Access::thread(ctrl())->stop();
        EXPECT_EQ(c.lensAfter, Access::hasLens(ctrl()));
        EXPECT_EQ(c.schemesAfter, Access::sysConf(ctrl()).nSchemeSum);
        // The level is not tied to the controller and would carry over into the next case's start.
        setDebugLevel(1);
        updateDebugLevel();
        ctrl().uinit();
    }
}

// Above debug level 5 every whole file that init loads is named as it is opened.
TEST_F(LifecycleTest, InitNamesEachFileItLoads) {
    setDebugLevel(6);
    updateDebugLevel();
    std::string out;
    {
        StdoutCapture cap;
        start();
        out = cap.take();
    }
    setDebugLevel(1);
    updateDebugLevel();
    const std::string files[] = {kVersionFile, kStyleDir + std::string("Style.xml"),
                                 kStyleDivDir + std::string("StyleDiversity.xml"),
                                 "/tmp/merge_style_ch1.xml"};
    for (const std::string& name : files) {
        EXPECT_EQ(1, countOf(out, "open file:" + root()->at(name) + "\n")) << name;
    }
    // Together with the single match per name above, a total of four proves that no further file
    // was opened.
    EXPECT_EQ(4, countOf(out, "open file:"));
}

TEST_F(LifecycleTest, InitOnRunningControllerRestartsIt) {
    start("(lensId=3)", 1, true);
    // A second init without uinit in between must leave one running controller at scheme 0, and a
    // single uinit must then be enough to take it down.
    EXPECT_TRUE(ctrl().init(config()));
    EXPECT_EQ(1, ctrl().getSensorStatus());
    EXPECT_EQ(0, Access::curScheme(ctrl()));
    ctrl().uinit();
    EXPECT_EQ(0, ctrl().getSensorStatus());
}

// A start reads the machine information once: of two faults on its reads, the
// first changes nothing and is used up by that read, so the second, which
// fails a read, is still there for the first read after init.
TEST_F(LifecycleTest, InitReadsMachineInformationOnce) {
    m_ctrl.reset(new ISensorController());  // reads the device type before init
    m_ctrl->setChannelID(1);
    m_ctrl->setVideoStreamModule(&m_video);
    // Both faults serve one read each and are used in this order. The first allows more bytes than
    // the file holds, the second allows none.
    hostsim::injectFileFault("machineinfo.ini", hostsim::FileFault::ShortRead, EIO, 1u << 20, 1);
    hostsim::injectFileFault("machineinfo.ini", hostsim::FileFault::ShortRead, EIO, 0, 1);
    EXPECT_TRUE(m_ctrl->init(config()));
    Access::thread(*m_ctrl)->stop();
    MachineInfo info;
    // Failure here means init read once. Had it not read at all, this call would get the harmless
    // first fault; had it read twice, both would be gone. Either way the parse would succeed.
    EXPECT_FALSE(SystemInfoParser::parseMachineInfo(root()->at(kMachineInfoFile), info))
        << "init read the machine information more or less than once";
    // The second fault is now spent, so this success shows the file itself is intact.
    EXPECT_TRUE(SystemInfoParser::parseMachineInfo(root()->at(kMachineInfoFile), info));
    EXPECT_EQ(1, ctrl().getSensorStatus());
}

TEST_F(LifecycleTest, FeatureFlagsFromVideoModule) {
    m_video.setLimitedFrames(0, 1, 1, 1);
    m_video.setStreams({AVStreamParam(0, 1080), AVStreamParam(1, 240)});
    root()->writeMachineInfo(1, "Hi3516AV200");
    start();
    EXPECT_FALSE(Access::showWdr(ctrl()));
    EXPECT_FALSE(getshowBeawayFalg());
    EXPECT_EQ(1, m_video.limitedFramesChannel());
    ctrl().uinit();

    // Without a module the flags keep their values.
    setshowBeawayFalg(true);
    start(kDemoDetail, 1, false, false);
    EXPECT_TRUE(Access::showWdr(ctrl()));
    EXPECT_TRUE(getshowBeawayFalg());
    m_video.setLimitedFrames(0, 0, 0, 0);
}

// A reset draws the factory values without the lens-distortion items; the next
// boot draws them again and must find every stored value under its own key.
TEST_F(LifecycleTest, FilesFromResetServeTheNextBoot) {
    start();
    const std::vector<KeyVal> boot = factory();
    EXPECT_EQ(0, ctrl().setParameter(KEY_BRIGHTNESS, 80, true));
    EXPECT_TRUE(ctrl().resetParameters());
    Access::thread(ctrl())->stop();
    const std::vector<KeyVal> afterReset = factory();
    // Guards the premise of the test: if both lists had the same length, the next boot would not
    // face a file with missing keys.
    ASSERT_LT(afterReset.size(), boot.size());

    const std::vector<KeyVal> stored = withValue(afterReset, KEY_BRIGHTNESS, 66);
    root()->writeFile(schemeFile(1, 1), recordsText(stored));
    restart();
    ASSERT_TRUE(sameRecords(boot, factory()));
    for (u32 s = 0; s < 4; ++s) EXPECT_TRUE(sameKeys(boot, row(s))) << s;
    // The value 66 comes from the shorter file, and the items missing there are filled in from the
    // boot's factory list.
    EXPECT_TRUE(sameRecords(withValue(boot, KEY_BRIGHTNESS, 66), row(1)));
}

}  // namespace
