// A temporary device root holding a copy of the demo device, for the
// benchmarks that start controllers on it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "DevicePath.h"
#include "HostControl.h"
#include "HostServices.h"

// Also points SENSOR_ROOT at it and makes waits instant.
struct DemoRoot {
    DemoRoot() {
        char tmpl[] = "/tmp/sensor-bench-demo-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        path = dir != nullptr ? dir : "/tmp/sensor-bench-demo-fallback";
        std::filesystem::copy(
            SENSOR_DEMO_DEVICE, path,
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        std::filesystem::create_directories(path + kSchemeDir);
        std::filesystem::create_directories(path + "/tmp");
        setenv("SENSOR_ROOT", path.c_str(), 1);
        hostsim::setWaitScale(0);
    }
    ~DemoRoot() {
        hostsim::setWaitScale(1);
        unsetenv("SENSOR_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string at(const char* devicePath) const { return path + devicePath; }
    std::string path;
};

inline ModuleConfigure demoConfig() {
    ModuleConfigure objConfig;
    objConfig.setModuleId(1);
    objConfig.setParameters("sensor=imx327");
    objConfig.setDetail("(sensorType=imx327)(lensId=3)(max_scheme=4)");
    return objConfig;
}
