// The device types the library knows: their settings-page documents and the
// channels they have.
#pragma once

#include <string>
#include <vector>

struct DeviceKind {
    int type;
    const char* name;
    bool dome;  // the dome documents
    // Channels with a camera id of their own; the channels' camera ids.
    std::vector<int> cameras;
};

const std::vector<DeviceKind>& deviceKinds();
const DeviceKind* findDeviceKind(int type);

// Device types with a thermal second sensor: camera 2 is thermal.
bool isThermalPair(int type);
// Style and diversity document of a camera, relative to the device root.
std::string styleDocument(int type, int camera);
std::string diversityDocument(int type, int camera);
// Channels of a device type (1 for types the library does not know).
int deviceChannels(int type);
// The camera a channel runs as: the channel, except that the thermal
// double-sensor device runs every channel as camera 2.
int cameraOfChannel(int type, int channel);
