// Fixture of the controller-core tests: one controller with laid-out tables
// and a simulated video stream module, on a fresh device root.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DevicePath.h"
#include "ControllerAccess.h"
#include "TestSupport.h"
#include "VideoSim.h"

namespace coretest {

using Access = SensorControllerTestAccess;

// A small factory table: the scheme mode and the daily window first, then the
// keys the binding rules look at.
inline std::vector<KeyVal> defaultFactory() {
    return {
        {8000, 0}, {8001, 0}, {8002, 0}, {8003, 0}, {8004, 0}, {34, 50},  {2353, 50}, {144, 0},  {145, 30},
        {146, 60}, {154, 2},  {149, 18}, {150, 0},  {151, 6},  {152, 30}, {161, 0},   {168, 0},  {163, 0},
        {200, 0},  {165, 0},  {167, 0},  {171, 0},  {175, 0},  {172, 0},  {203, 0},   {224, 0},  {2384, 0},
        {2385, 0}, {2368, 0}, {2416, 0}, {2436, 0}, {9302, 0}, {8201, 0}, {10, 0},    {8211, 0},
    };
}

class CoreTest : public testsupport::SensorTest {
  protected:
    void SetUp() override {
        testsupport::SensorTest::SetUp();
        root()->writeMachineInfo(machineType());
        ctl.reset(new ISensorController());
        ctl->setChannelID(1);
        ctl->setVideoStreamModule(&video);
        Access::layOut(*ctl, defaultFactory());
        iasim::clearCalls();
    }
    void TearDown() override {
        Access::tearDown(*ctl);
        ctl.reset();
        testsupport::SensorTest::TearDown();
    }
    virtual int machineType() const { return 1; }

    // Debug level 6: dbg and err lines shown.
    void verbose() { root()->writeFile(kDebugSwitchFile, "6\n0\n"); }

    u32 val(u32 scheme, u32 key) { return Access::value(*ctl, scheme, key); }
    void put(u32 scheme, u32 key, u32 v) { ASSERT_TRUE(Access::setValue(*ctl, scheme, key, v)) << key; }
    // Value words of the set calls of a command.
    std::vector<std::vector<s32>> sets(int cmd) {
        std::vector<std::vector<s32>> out;
        for (const iasim::Call& c : iasim::callsOf(cmd, IA_CMD_OPT_SET)) out.push_back(c.words);
        return out;
    }

    SimVideoStreamModule video;
    std::unique_ptr<ISensorController> ctl;
};

}  // namespace coretest
