// Everything one run of sensorctl holds: the device, the controllers and the
// state of the simulation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ISensorController.h"
#include "Options.h"
#include "Style.h"
#include "VideoSim.h"

// The records of a scheme file (little-endian key and value words). False
// when the file cannot be read; `size` is its length in bytes.
bool readSchemeRecords(const std::string& path, std::vector<std::pair<uint32_t, uint32_t>>& out,
                       size_t& size);

// Device types with a thermal second sensor: two channels, the second thermal.
bool isThermalPair(int deviceType);

struct Session {
    Options opts;
    std::string root;     // the device tree
    std::string runRoot;  // what SENSOR_ROOT names: the root, or a view of it
    int deviceType = 0;
    std::string hardwareModel;
    std::string hardwareCode;
    ModuleConfigure module;
    unsigned schemeSum = 4;
    double waitScale = 0.02;  // a sensor-thread pass lasts 1 s x this

    SimVideoStreamModule video;
    std::vector<std::unique_ptr<ISensorController>> controllers;
    int channel = 1;  // 1-based, the channel commands address

    // Simulation settings, shown by "sim".
    bool clockSet = false;
    int clockHour = 0;
    int clockMinute = 0;
    std::map<int, int> failures;  // command -> code
    bool rangesLoaded = false;

    ISensorController& ctl() { return *controllers.at(static_cast<size_t>(channel - 1)); }
    // The controller's camera number: the channel, except that device type 13
    // makes every channel camera 2.
    int cameraId() const { return deviceType == 13 ? 2 : channel; }
    int iaChannel() const { return cameraId() - 1; }
    bool thermal() const;
    // Scheme file of a scheme of the current channel, as a path under the root.
    std::string schemeFile(int scheme) const;

    // Keys of the current channel's scheme rows, in row order: those of its
    // scheme 0 file, else those of the style.
    std::vector<unsigned> rowKeys();

    // The trimmed style of the current channel, fetched once per command.
    const StyleDoc& style();
    void forgetStyle() { m_style.reset(); }

  private:
    std::unique_ptr<StyleDoc> m_style;
};
