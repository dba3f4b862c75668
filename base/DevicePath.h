// Device paths under a settable root.
#pragma once

#include <string>

// The device's files and directories, as the device names them.
constexpr const char* kSchemeDir = "/mnt/mtd/code/config_file";
constexpr const char* kVersionFile = "/mnt/mtd/code/config_file/snsversion.cfg";
constexpr const char* kMachineInfoFile = "/mnt/mtd/code/factory_setting/machineinfo.ini";
constexpr const char* kModuleConfigFile = "/hd1/moduleConfig/moduleConfig.xml";
constexpr const char* kStyleDir = "/hd1/moduleConfig/sensorConfig/style/";
constexpr const char* kStyleDivDir = "/hd1/moduleConfig/sensorConfig/styleDiversity/";
constexpr const char* kSyncFovFile = "/mnt/mtd/hd1/program/config/sync_fov.ini";
constexpr const char* kErrorLogFile = "/mnt/mtd/log/SensorError.log";
constexpr const char* kDebugSwitchFile = "/tmp/Debug.sign";
// printf format; the argument is the channel.
constexpr const char* kMergeStyleFile = "/tmp/merge_style_ch%d.xml";

// A channel's scheme file, as the device names it: the thermal sensor's
// schemes have a name of their own.
inline std::string schemeFilePath(bool thermal, int cameraId, int scheme) {
    std::string name = std::string(kSchemeDir) + "/sensor";
    if (thermal) {
        name += "-thermal" + std::to_string(scheme);
    } else {
        name += std::to_string(cameraId) + "_" + std::to_string(scheme);
    }
    return name + ".cfg";
}

// The path as the device names it, placed under $SENSOR_ROOT when that is set.
std::string devicePath(const std::string& path);

// The root directory ("" when none is set).
std::string deviceRoot();

// `text` quoted for a POSIX shell.
std::string shellQuote(const std::string& text);
