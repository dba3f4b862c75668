// Calls into the layer and the video module: channel index and results, the
// lens lock, user actions held back while a table is applied, the pass-key
// request, the object's fresh state and its destruction without uinit.
#include <string>

#include "CoreFixture.h"
#include "InitFixture.h"

namespace {

using coretest::Access;
using coretest::CoreTest;

// Checks which calls reach the simulated layer or the video module, on which channel, and what the
// caller is told. A test sets controller state through Access, issues a command, then compares the
// return value with the calls that iasim or the video module recorded. Both are needed, because a
// command that is held back can still answer 0. Recorded calls pile up until they are cleared, so
// loops clear them before each case.
class Dispatch : public CoreTest {
  protected:
    size_t callCount(int cmd) { return iasim::callsOf(cmd).size(); }
};

// A held-back change answers success; a held-back read fails, since nothing was read.
TEST_F(Dispatch, LensLockHoldsBackTheLensRangeOnly) {
    struct Case {
        u32 cmd;
        bool passedWhenLocked;
    };
    // 1536 and 1616 are held back while 1535 and 1617 right beside them pass. 1606 and 1607 pass
    // too, so the lock does not cover one unbroken span.
    const Case cases[] = {{1535, true},  {1536, false}, {1606, true}, {1607, true},
                          {1616, false}, {1617, true},  {34, true}};
    for (bool locked : {false, true}) {
        Access::setLensLock(*ctl, locked);
        for (const Case& c : cases) {
            for (u32 opt : {IA_CMD_OPT_SET, IA_CMD_OPT_GET, IA_CMD_OPT_GET_PARAM_RNAGE}) {
                iasim::clearCalls();
                ia_dynamic_params_attr_st v{};  // room for what a range query writes
                v.type = 1;
                const bool passed = !locked || c.passedWhenLocked;
                // The condition groups as (passed || opt is SET) ? 0 : -1. With the lens locked, a
                // SET of 1536 answers 0 and a GET of it answers -1.
                EXPECT_EQ(passed || opt == IA_CMD_OPT_SET ? 0 : -1, ctl->doIaCmd(c.cmd, opt, &v))
                    << c.cmd << " opt " << opt << " locked " << locked;
                EXPECT_EQ(passed ? 1u : 0u, callCount(c.cmd)) << c.cmd << " locked " << locked;
            }
        }
    }
}

TEST_F(Dispatch, ChannelIndexAndResultOfTheLayer) {
    u32 v = 7;
    EXPECT_EQ(0, ctl->doIaCmd(34, IA_CMD_OPT_SET, &v));
    // The layer's channel counts from 0, so camera 3 becomes channel 2. The layer's -5 below comes
    // back unchanged.
    Access::cameraId(*ctl) = 3;
    iasim::setFailure(2353, IA_CMD_OPT_SET, -5);
    EXPECT_EQ(-5, ctl->doIaCmd(2353, IA_CMD_OPT_SET, &v));
    const auto calls = iasim::calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(0, calls[0].channel);
    EXPECT_EQ(2, calls[1].channel);
}

TEST_F(Dispatch, UserActionsHoldBackWhileATableIsApplied) {
    struct Case {
        u32 bits;
        bool forwarded;
    };
    // Four of the bits hold a user action back; uninitializing and initialized do not. The call
    // answers 0 in all cases, so only the call count shows the difference.
    const Case cases[] = {
        {0, true},
        {SensorState::bInitializing, false},
        {SensorState::bResetting, false},
        {SensorState::bRestoringLast, false},
        {SensorState::bSwitchingScheme, false},
        {SensorState::bUninitializing, true},
        {SensorState::bInitialized, true},
    };
    for (const Case& c : cases) {
        Access::state(*ctl).clearAll();
        Access::state(*ctl).set(c.bits);
        iasim::clearCalls();
        u32 v = 1;
        EXPECT_EQ(0, ctl->doIaCmd_User(1569, IA_CMD_OPT_SET, &v));
        EXPECT_EQ(c.forwarded ? 1u : 0u, callCount(1569)) << std::hex << c.bits;
    }
}

TEST_F(Dispatch, AutoFocusOnceRules) {
    struct Case {
        bool hasLens;
        bool thermal;
        u32 value;
        bool forwarded;
    };
    // Without a lens nothing is forwarded. With one, a value of 0 is dropped on a non-thermal
    // camera but forwarded on a thermal one.
    const Case cases[] = {
        {true, false, 1, true},   {true, false, 0, false}, {true, true, 0, true},
        {false, false, 1, false}, {false, true, 1, false},
    };
    for (const Case& c : cases) {
        Access::hasLens(*ctl) = c.hasLens;
        Access::thermal(*ctl) = c.thermal;
        iasim::clearCalls();
        u32 v = c.value;
        EXPECT_EQ(0, ctl->doIaCmd_User(1539, IA_CMD_OPT_SET, &v));
        EXPECT_EQ(c.forwarded ? 1u : 0u, callCount(1539))
            << "lens " << c.hasLens << " thermal " << c.thermal << " value " << c.value;
    }
}

TEST_F(Dispatch, ForcedShutterPassesOnceWhileBusy) {
    Access::state(*ctl).set(SensorState::bInitializing);
    // The flag lets one shutter call through the busy state and is cleared by it. The second call
    // is held back, yet still answers 0.
    Access::forceShutter(*ctl) = true;
    u32 v = 1;
    EXPECT_EQ(0, ctl->doIaCmdShutter(8211, IA_CMD_OPT_SET, &v));
    EXPECT_EQ(0, ctl->doIaCmdShutter(8211, IA_CMD_OPT_SET, &v));
    EXPECT_EQ(1u, callCount(8211));
    EXPECT_FALSE(Access::forceShutter(*ctl));

    Access::state(*ctl).clearAll();
    iasim::setFailure(8211, IA_CMD_OPT_SET, -4);
    EXPECT_EQ(-4, ctl->doIaCmdShutter(8211, IA_CMD_OPT_SET, &v));
    // The count includes the forced call from the busy phase, as the record was not cleared in
    // between.
    EXPECT_EQ(2u, callCount(8211));
}

TEST_F(Dispatch, PassKeyRequestNamesChannelOne) {
    Access::cameraId(*ctl) = 2;
    u32 v = 1;
    EXPECT_EQ(0, ctl->doIoCrtl(8105, IA_CMD_OPT_SET, &v));
    EXPECT_EQ(-1, ISensorController::m_nChanneldDosomething.load());
    EXPECT_EQ(-1, ISensorController::m_nPassKeycmd.load());
    // 8104 is accepted with a null value and only leaves its request in the two static members;
    // 8105 before it left both at -1.
    EXPECT_EQ(0, ctl->doIoCrtl(8104, IA_CMD_OPT_SET, nullptr));
    EXPECT_EQ(1, ISensorController::m_nChanneldDosomething.load());
    EXPECT_EQ(8104, ISensorController::m_nPassKeycmd.load());
    EXPECT_TRUE(iasim::calls().empty());
    // The members are static and outlive this controller, so they go back to -1 for the tests that
    // follow.
    ISensorController::m_nChanneldDosomething = -1;
    ISensorController::m_nPassKeycmd = -1;
}

TEST_F(Dispatch, TestParametersGoToTheVideoModuleOnly) {
    // The module's refusal is not passed on: the call below still answers 0.
    video.setResult(191, -3);
    u32 v = 44;
    EXPECT_EQ(0, ctl->test_debugParam(191, IA_CMD_OPT_SET, &v));
    const auto n = video.notifications();
    ASSERT_EQ(1u, n.size());
    EXPECT_EQ(1, n[0].channel);
    EXPECT_EQ(191, n[0].command);
    EXPECT_EQ(44, n[0].value);
    EXPECT_TRUE(iasim::calls().empty());
}

TEST_F(Dispatch, NotifyWithoutModuleDoesNothing) {
    ISensorController bare;
    EXPECT_EQ(0, bare.notifyToVideo(2368, 1));
    EXPECT_TRUE(video.notifications().empty());
}

// deviceType and id are the input, the other fields the expected outcome. Type 13 with id 1 gives
// camera 2, yet the module is still notified on channel 1: notifyChannel equals id in each case,
// while cameraId may not.
struct ChannelCase {
    int deviceType;
    int id;
    int cameraId;
    bool thermal;
    int notifyChannel;
};

class DispatchChannel : public testsupport::SensorTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(DispatchChannel, ChannelFollowsTheDeviceType) {
    const ChannelCase& c = GetParam();
    // Written before the controller exists, so that its construction and setChannelID both find
    // this device type.
    root()->writeMachineInfo(c.deviceType);
    SimVideoStreamModule video;
    video.setResult(2384, 9);
    ISensorController ctl;
    ctl.setChannelID(c.id);
    ctl.setVideoStreamModule(&video);
    EXPECT_EQ(c.cameraId, Access::cameraId(ctl));
    EXPECT_EQ(c.thermal, Access::thermal(ctl));
    EXPECT_EQ(9, ctl.notifyToVideo(2384, 1));
    ASSERT_EQ(1u, video.notifications().size());
    EXPECT_EQ(c.notifyChannel, video.notifications()[0].channel);
}

INSTANTIATE_TEST_SUITE_P(Types, DispatchChannel,
                         ::testing::Values(ChannelCase{13, 1, 2, true, 1}, ChannelCase{15, 2, 2, false, 2},
                                           ChannelCase{14, 2, 2, true, 2}, ChannelCase{14, 1, 1, false, 1},
                                           ChannelCase{23, 2, 2, true, 2}, ChannelCase{1, 3, 3, false, 3}),
                         [](const ::testing::TestParamInfo<ChannelCase>& info) {
                             // Type 14 occurs twice, so the id is needed to keep the test names
                             // unique, as GoogleTest requires.
                             return "type" + std::to_string(info.param.deviceType) + "_id" +
                                    std::to_string(info.param.id);
                         });

TEST_F(Dispatch, FreshControllerState) {
    ISensorController fresh;
    EXPECT_EQ(0, fresh.getSensorStatus());
    EXPECT_EQ(0, fresh.getSensorType());
    EXPECT_NE(nullptr, Access::thread(fresh));
    EXPECT_EQ(-1, Access::curScheme(fresh));
    EXPECT_EQ(1, Access::paramMode(fresh));
    // Starts at 0 to prove that the call writes -1. Its true result therefore does not mean that a
    // scheme is selected.
    int scheme = 0;
    EXPECT_TRUE(fresh.getParamScheme(scheme));
    EXPECT_EQ(-1, scheme);
}

class ControllerObject : public testsupport::InitTest {};

// A host that skips uinit: the destructor releases the tables and stops the thread.
TEST_F(ControllerObject, DestroyWithoutUinitReleasesEverything) {
    ISensorController& c = start(testsupport::kDemoDetail, 1, true);
    EXPECT_EQ(1, c.getSensorType());
    EXPECT_EQ(1, c.getSensorStatus());
    // Nothing is checked after this: the test passes if destruction completes. The reference c
    // must not be used from here on.
    m_ctrl.reset();
}

}  // namespace
