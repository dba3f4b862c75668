/*
 * Maps a device type and camera number to the settings-page documents that belong to them, working
 * from one fixed table of device kinds. The page suffix, the document paths and the channel count
 * all depend on a lookup in that table. Which types have a thermal second camera is a separate
 * list, so a new two-sensor type has to be entered in both.
 */
#include "Devices.h"

#include "DevicePath.h"

namespace {

// The page directories relative to the root.
const char* const kStylePageDir = kStyleDir + 1;
// The + 1 drops the constant's first character, which yields a relative path only while that
// character is its leading slash.
const char* const kDiversityDir = kStyleDivDir + 1;

// Page suffix of a camera: "" (bullet and box), "_dome" or "_Thermal".
std::string pageSuffix(int type, int camera) {
    // Tested before the dome flag: type 19 is a dome, yet its camera 2 gets "_Thermal" and only
    // camera 1 gets "_dome".
    if (camera == 2 && isThermalPair(type)) {
        return "_Thermal";
    }
    const DeviceKind* kind = findDeviceKind(type);
    // A type that is not in the table gets the dome page as well.
    return kind == nullptr || kind->dome ? "_dome" : "";
}

}  // namespace

const std::vector<DeviceKind>& deviceKinds() {
    // Device type 13 maps every channel to camera 2, so it runs one.
    static const std::vector<DeviceKind> kinds = {
        {1, "IP camera", false, {1}},
        {4, "IP dome", true, {1}},
        {8, "LPR camera", false, {1}},
        {9, "IPP", false, {1}},
        {11, "face detection", false, {1}},
        {13, "thermal camera (two sensors, run as camera 2)", false, {2}},
        {14, "thermal dome (two sensors)", false, {1, 2}},
        {15, "vehicle detection", false, {1}},
        {16, "multi-object detection", false, {1}},
        {17, "binocular camera", false, {1, 2}},
        {18, "body temperature", false, {1}},
        {19, "thermal IP dome", true, {1, 2}},
        {20, "fisheye", true, {1}},
        {22, "thermal camera", false, {1}},
        {23, "dome core with thermal sensor", true, {1, 2}},
        {104, "dome core", true, {1}},
    };
    return kinds;
}

// The result points into the static table, so it stays valid for the rest of the run; null means
// the type is unknown.
const DeviceKind* findDeviceKind(int type) {
    for (const DeviceKind& k : deviceKinds()) {
        if (k.type == type) {
            return &k;
        }
    }
    return nullptr;
}

bool isThermalPair(int type) {
    return type == 13 || type == 14 || type == 17 || type == 19 || type == 23;
}

std::string styleDocument(int type, int camera) {
    return kStylePageDir + std::string("Style") + pageSuffix(type, camera) + ".xml";
}

std::string diversityDocument(int type, int camera) {
    return kDiversityDir + std::string("StyleDiversity") + pageSuffix(type, camera) + ".xml";
}

// Type 14 gives 2 and type 13 gives 1; an unknown type counts as one channel.
int deviceChannels(int type) {
    const DeviceKind* kind = findDeviceKind(type);
    return kind != nullptr ? static_cast<int>(kind->cameras.size()) : 1;
}
