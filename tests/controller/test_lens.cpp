// Lens, zoom ratio, iris and focus steps, the lens lock, shutter steps and the
// field of view read from its file.
#include "DevicePath.h"
#include "InitFixture.h"

using namespace testsupport;

namespace {

// Runs the lens, iris, focus, zoom and shutter operations of ISensorController against iasim, a
// simulated layer that holds values, injected failures and a record of calls. A case sets the
// simulated state, calls the controller, then checks the return value, the output arguments and
// the recorded calls. That state outlives a single case, so it is reset, or the call record
// cleared, before calls are counted. Most tests use a bare controller, while the shutter test goes
// through start() first. The last test feeds positions from a text file instead of direct calls.
class LensTest : public InitTest {};

// The ratio is in thousandths and rises evenly between listed positions: 20480 lies halfway
// between 16384 (1000) and 24576 (2000) and gives 1500. Up to 16384 it stays at 1000.
TEST_F(LensTest, ZoomRatioFromMotorPosition) {
    ISensorController objCtrl;
    struct Case {
        int position;
        int ratio;
    };
    // Above 31424 the ratio stays as the caller had it.
    const Case cases[] = {{0, 1000},     {16384, 1000},  {20480, 1500}, {24576, 2000},
                          {25920, 2500}, {31424, 16000}, {31425, -7},   {-1, -7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        iasim::setValue(0, KEY_MZ_POSITION, c.position);
        int position = 0;
        // No listed position maps to -7, so finding it afterwards proves the ratio was left alone.
        // Even then the call succeeds and reports the position, as for 31425 and -1.
        int ratio = -7;
        EXPECT_TRUE(objCtrl.getZoomValue(position, ratio));
        EXPECT_EQ(c.position, position);
        EXPECT_EQ(c.ratio, ratio);
    }

    // A failed read has to reach the caller as false; the outputs are not checked here.
    iasim::setFailure(KEY_MZ_POSITION, IA_CMD_OPT_GET, -1);
    int position = 0;
    int ratio = 0;
    EXPECT_FALSE(objCtrl.getZoomValue(position, ratio));
}

TEST_F(LensTest, StepsSendModeThenStep) {
    ISensorController objCtrl;
    struct Case {
        const char* name;
        // A member pointer lets one loop run all six steps, which differ just in the mode command
        // sent ahead of them.
        bool (ISensorController::*step)();
        int modeCmd;  // -1: none
        int modeVal;
        int stepCmd;
    };
    const Case cases[] = {
        {"focusFar", &ISensorController::focusFar, KEY_AUTO_FOCUS_MODE, 1, KEY_FOCUS_FAR},
        {"focusNear", &ISensorController::focusNear, KEY_AUTO_FOCUS_MODE, 1, KEY_FOCUS_NEAR},
        {"irisUp", &ISensorController::irisUp, KEY_EXPOSE_MODE, 3, 83},
        {"irisDown", &ISensorController::irisDown, KEY_EXPOSE_MODE, 3, 84},
        {"zoomIn", &ISensorController::zoomIn, -1, 0, KEY_ZOOM_IN},
        {"zoomOut", &ISensorController::zoomOut, -1, 0, KEY_ZOOM_OUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also drops the failure injected at the end of the previous case. Without this, irisDown
        // would start with the exposure mode still failing and return false.
        iasim::reset();
        EXPECT_TRUE((objCtrl.*c.step)());
        std::vector<iasim::Call> calls = iasim::calls();
        // An assertion that stops the test, because the lines below index into the list. Focus and
        // iris need two calls, mode first; zoom needs one.
        ASSERT_EQ(c.modeCmd < 0 ? 1u : 2u, calls.size());
        if (c.modeCmd >= 0) {
            EXPECT_EQ(c.modeCmd, calls[0].cmd);
            EXPECT_EQ(c.modeVal, calls[0].words[0]);
        }
        EXPECT_EQ(c.stepCmd, calls.back().cmd);
        EXPECT_EQ(IA_CMD_OPT_SET, calls.back().opt);
        EXPECT_EQ(1, calls.back().words[0]);

        // A failed mode stops an iris step; a focus step goes on.
        if (c.modeCmd >= 0) {
            iasim::reset();
            iasim::setFailure(c.modeCmd, IA_CMD_OPT_SET, -1);
            const bool iris = c.modeCmd == KEY_EXPOSE_MODE;
            // Focus steps report success and still send their step when the mode call fails; iris
            // steps return false and send nothing further.
            EXPECT_EQ(!iris, (objCtrl.*c.step)());
            EXPECT_EQ(iris ? 0u : 1u, iasim::callsOf(c.stepCmd).size());
        }
    }
}

TEST_F(LensTest, LensLockAndMissingLens) {
    ISensorController objCtrl;
    SensorZoomFocusParam objLock;
    objLock.setLockZoomFocusEnable(true);
    EXPECT_EQ(SNS_SUCCESS, objCtrl.setSensorZoomFocusParam(objLock));
    SensorZoomFocusParam objOut;
    EXPECT_EQ(SNS_SUCCESS, objCtrl.getSensorZoomFocusParam(objOut));
    EXPECT_TRUE(objOut.getLockZoomFocusEnable());

    iasim::clearCalls();
    // Under the lock, writes report success although nothing is sent, whereas reads return false.
    // Callers therefore cannot tell from a write's result that the lens stayed still.
    EXPECT_TRUE(objCtrl.focusFar());
    EXPECT_TRUE(objCtrl.setZoomValue(100));
    // Reads that the lock holds back fail: no ratio from a position never read.
    iasim::setValue(0, KEY_MZ_POSITION, 500);
    // Three different start values show that a refused read leaves its outputs untouched, even
    // though the layer now holds 500.
    int lockedPosition = -3;
    int lockedRatio = -7;
    int lockedFocus = -5;
    EXPECT_FALSE(objCtrl.getZoomValue(lockedPosition, lockedRatio));
    EXPECT_FALSE(objCtrl.getFocusValue(lockedFocus));
    EXPECT_EQ(-3, lockedPosition);
    EXPECT_EQ(-7, lockedRatio);
    EXPECT_EQ(-5, lockedFocus);
    EXPECT_TRUE(iasim::calls().empty());
    // The run state lies outside the locked range.
    EXPECT_TRUE(objCtrl.setPTZRunState(1));
    EXPECT_EQ(1u, iasim::callsOf(1632, IA_CMD_OPT_SET).size());

    // The lock has to be off before the lens is taken away, or the checks below would still be
    // seeing the lock's effect.
    objLock.setLockZoomFocusEnable(false);
    objCtrl.setSensorZoomFocusParam(objLock);
    Access::hasLens(objCtrl) = false;
    iasim::clearCalls();
    int position = 5;
    int ratio = -7;
    int focus = 5;
    EXPECT_TRUE(objCtrl.focusNear());
    EXPECT_TRUE(objCtrl.setFocusValue(10));
    // Without a lens a read succeeds and gives 0, unlike a locked read, which fails. The ratio
    // keeps the caller's value here too.
    EXPECT_TRUE(objCtrl.getFocusValue(focus));
    EXPECT_TRUE(objCtrl.getZoomValue(position, ratio));
    EXPECT_TRUE(iasim::calls().empty());
    EXPECT_EQ(0, focus);
    EXPECT_EQ(0, position);
    EXPECT_EQ(-7, ratio);
}

TEST_F(LensTest, ShutterStepsThroughAllowedValues) {
    start();
    iasim::setDynamicCmds({KEY_MAX_SHUTTER});
    // The allowed values have indexes 0 to 3. Shutter reads and writes by index refer to this
    // list, so a current value of 30 reads as index 2.
    iasim::setRangeList(KEY_MAX_SHUTTER, 20, {10, 20, 30, 40});

    struct Case {
        const char* name;
        int current;
        bool (*op)(ISensorController&, int&);
        bool ok;
        int result;  // index read, or value set (-1: nothing set)
    };
    auto get = [](ISensorController& c, int& out) { return c.getShutterValue(out); };
    auto up = [](ISensorController& c, int&) { return c.shutterUp(); };
    auto down = [](ISensorController& c, int&) { return c.shutterDown(); };
    // Steps stop at the ends instead of wrapping: up from 40 sets 40 again and still succeeds. A
    // current value missing from the list, such as 25, has no neighbour, so reads and steps fail
    // and nothing is set.
    const Case cases[] = {
        {"get third", 30, get, true, 2},       {"up from third", 30, up, true, 40},
        {"up at last", 40, up, true, 40},      {"down from third", 30, down, true, 20},
        {"down at first", 10, down, true, 10}, {"get absent", 25, get, false, -9},
        {"up absent", 25, up, false, -1},      {"down absent", 25, down, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iasim::setValue(0, KEY_MAX_SHUTTER, c.current);
        // The stored value differs from every listed one, so each set reaches the layer.
        ASSERT_EQ(0, ctrl().setParameter(KEY_MAX_SHUTTER, 99, true));
        // Put back because the set of 99 went to the same key; the operation under test must find
        // the case's own current value. The calls are cleared after it so that the count covers
        // that operation alone.
        iasim::setValue(0, KEY_MAX_SHUTTER, c.current);
        iasim::clearCalls();
        int out = -9;
        EXPECT_EQ(c.ok, c.op(ctrl(), out));
        const std::vector<iasim::Call> sets = iasim::callsOf(KEY_MAX_SHUTTER, IA_CMD_OPT_SET);
        // The plus sign turns the lambda into a plain function pointer, which can then be compared
        // with the one stored in the case.
        if (c.op == +get) {
            EXPECT_EQ(c.result, out);
            EXPECT_TRUE(sets.empty());
        } else if (c.result < 0) {
            EXPECT_TRUE(sets.empty());
        } else {
            ASSERT_EQ(1u, sets.size());
            EXPECT_EQ(c.result, sets[0].words[0]);
            int stored = 0;
            EXPECT_TRUE(ctrl().getParameter(KEY_MAX_SHUTTER, stored));
            EXPECT_EQ(c.result, stored);
        }
    }

    // The indexes just outside the four listed values are refused before anything is sent.
    for (int index : {-1, 4}) {
        iasim::clearCalls();
        EXPECT_FALSE(ctrl().setShutterValue(index)) << index;
        EXPECT_TRUE(iasim::callsOf(KEY_MAX_SHUTTER, IA_CMD_OPT_SET).empty());
    }
    EXPECT_TRUE(ctrl().setShutterValue(3));
    EXPECT_EQ(40, iasim::callsOf(KEY_MAX_SHUTTER, IA_CMD_OPT_SET).back().words[0]);

    // No listed values: nothing to step through.
    iasim::setDynamicCmds({});
    EXPECT_FALSE(ctrl().setShutterValue(0));
    EXPECT_FALSE(ctrl().shutterUp());
}

TEST_F(LensTest, FieldOfViewFromFile) {
    struct Case {
        const char* name;
        int camera;
        const char* text;
        int zoom;  // -1: not set
    };
    // A value counts when a comma follows it, and reading ends at the focus line. In the first
    // case 30208 is taken and the later 29000 is not reached; with no focus line the last zoom
    // wins. Names match by their beginning, so zoom12 serves camera 1.
    const Case cases[] = {
        {"stops at focus line", 1, "zoom1=30208,\nother\nfocus1=1500,\nzoom1=29000,\n", 30208},
        {"without commas", 1, "zoom1=30208\nother\nfocus1=1500\n", -1},
        {"last zoom when no focus", 1, "zoom1=30208,\nzoom1=29000,\n", 29000},
        {"both on one line", 2, "x zoom2 = 30400, focus2=12,\n", 30400},
        {"longer name matches", 1, "zoom12=30560,\n", 30560},
        {"zero is no value", 1, "zoom1=0,\n", -1},
        {"no file", 1, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the previous case, so that the last case really runs without one.
        remove(root()->at(kSyncFovFile).c_str());
        if (c.text != nullptr) {
            root()->writeFile(kSyncFovFile, c.text);
        }
        ISensorController objCtrl;
        objCtrl.setChannelID(c.camera);
        iasim::clearCalls();
        StdoutCapture out;
        const int result = objCtrl.sync_fov();
        const std::string printed = out.take();
        // The result is 1 even when nothing was found, so the recorded position writes are what
        // tell the cases apart.
        EXPECT_EQ(1, result);
        const std::vector<iasim::Call> sets = iasim::callsOf(KEY_MZ_POSITION, IA_CMD_OPT_SET);
        if (c.zoom < 0) {
            EXPECT_TRUE(sets.empty());
        } else {
            ASSERT_EQ(1u, sets.size());
            EXPECT_EQ(c.zoom, sets[0].words[0]);
        }
        if (c.text != nullptr && c.zoom == 30208) {
            EXPECT_NE(std::string::npos, printed.find("zoom= 30208,focus= 1500 \n"));
            EXPECT_EQ(std::string::npos, printed.find("zoom= 29000"));
        }
    }
}

}  // namespace
