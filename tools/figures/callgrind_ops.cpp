// One setParameter and one getUIStyleFile on a controller of the demo device,
// each in a function of its own so that callgrind can count it alone
// (--toggle-collect=measureSetParameter / measureStyleFile).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HostControl.h"
#include "ISensorController.h"
#include "VideoSim.h"

// The plain C name gives callgrind an unmangled symbol to match in its toggle option, and noinline
// keeps a real call to enter and leave; inlined into main, the function would have nothing to
// toggle on.
extern "C" __attribute__((noinline)) int measureSetParameter(ISensorController& c, int value) {
    return c.setParameter(KEY_BRIGHTNESS, value, true);
}

extern "C" __attribute__((noinline)) size_t measureStyleFile(ISensorController& c) {
    return c.getUIStyleFile().size();
}

int main() {
    const char* root = getenv("SENSOR_ROOT");
    // The device paths below are appended to the root, so an unset, empty or relative value ends
    // here with status 2, before anything is parsed.
    if (root == nullptr || root[0] != '/') {
        fprintf(stderr, "SENSOR_ROOT must name a copy of the demo device\n");
        return 2;
    }
    hostsim::setWaitScale(0);
    MachineInfo machine;
    SystemInfoParser::parseMachineInfo(std::string(root) + "/mnt/mtd/code/factory_setting/machineinfo.ini",
                                       machine);
    std::vector<ModuleConfigure> modules;
    ModuleConfigureParser::parse(std::string(root) + "/hd1/moduleConfig/moduleConfig.xml",
                                 machine.getHardwareModel(), machine.getHardwareCode(), modules);
    // This has to come before modules.front(), which is undefined on an empty vector.
    if (modules.empty()) {
        fprintf(stderr, "no module configuration under %s\n", root);
        return 1;
    }
    // Declared before the controller that is given its address, so it is destroyed after it.
    SimVideoStreamModule video;
    ISensorController controller;
    controller.setChannelID(1);
    controller.setVideoStreamModule(&video);
    if (!controller.init(modules.front())) {
        fprintf(stderr, "init failed\n");
        return 1;
    }
    int before = 0;
    controller.getParameter(KEY_BRIGHTNESS, before);
    // The new value differs from the one just read: 60 becomes 61, anything else becomes 60.
    const int rc = measureSetParameter(controller, before == 60 ? 61 : 60);
    const size_t length = measureStyleFile(controller);
    printf("setParameter: %d, getUIStyleFile: %zu bytes\n", rc, length);
    controller.uinit();
    return rc == 0 && length > 0 ? 0 : 1;
}
