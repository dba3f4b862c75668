/*
 * Describes the known device types and derives from them the channels, the cameras and the page
 * documents. The table in deviceKinds feeds findDeviceKind, which gives deviceChannels its count
 * and pageSuffix its dome flag. isThermalPair and cameraOfChannel name types on their own, so a
 * change to the table's camera lists has to be matched there.
 */
#include "Devices.h"

#include "DevicePath.h"
#include "HostServices.h"

namespace {

// The page directories relative to the root.
const char* const kStylePageDir = kStyleDir + 1;
const char* const kDiversityDir = kStyleDivDir + 1;

// Page suffix of a camera: "" (bullet and box), "_dome" or "_Thermal".
std::string pageSuffix(int type, int camera) {
    // This comes before the dome test because a thermal pair can be a dome too: camera 2 of
    // THERMAL_IPDOME gets "_Thermal", its camera 1 "_dome".
    if (camera == 2 && isThermalPair(type)) {
        return "_Thermal";
    }
    const DeviceKind* kind = findDeviceKind(type);
    // A type missing from the table is treated as a dome.
    return kind == nullptr || kind->dome ? "_dome" : "";
}

}  // namespace

const std::vector<DeviceKind>& deviceKinds() {
    // The thermal double-sensor device maps every channel to camera 2, so it runs one.
    static const std::vector<DeviceKind> kinds = {
        {DeviceType::IPCAMERA, "IP camera", false, {1}},
        {DeviceType::IPDOME, "IP dome", true, {1}},
        {DeviceType::LPR, "LPR camera", false, {1}},
        {DeviceType::IPP, "IPP", false, {1}},
        {DeviceType::FACE_DETECT, "face detection", false, {1}},
        {DeviceType::THERMAL_DOUBLE_SENSOR_DEVICE,
         "thermal camera (two sensors, run as camera 2)",
         false,
         {2}},
        {DeviceType::THERMAL_DOUBLE_SENSOR_DOME_DEVICE, "thermal dome (two sensors)", false, {1, 2}},
        {DeviceType::VEHICLE_DETECT, "vehicle detection", false, {1}},
        {DeviceType::AIMULTI_OBJECT_DETECT, "multi-object detection", false, {1}},
        {DeviceType::BINOCULAR_DEVICE, "binocular camera", false, {1, 2}},
        {DeviceType::HUMAN_TEMPERATURE, "body temperature", false, {1}},
        {DeviceType::THERMAL_IPDOME, "thermal IP dome", true, {1, 2}},
        {DeviceType::FISHEYE, "fisheye", true, {1}},
        {DeviceType::THERMAL_DEVICE, "thermal camera", false, {1}},
        {DeviceType::DOMECORE_THERMAL_DEVICE, "dome core with thermal sensor", true, {1, 2}},
        {DeviceType::DOMECORE, "dome core", true, {1}},
    };
    return kinds;
}

// The result points into the static table, so callers don't free it; null means an unknown type.
const DeviceKind* findDeviceKind(int type) {
    for (const DeviceKind& k : deviceKinds()) {
        if (k.type == type) {
            return &k;
        }
    }
    return nullptr;
}

// These are the types whose table entry lists camera 2.
bool isThermalPair(int type) {
    return type == DeviceType::THERMAL_DOUBLE_SENSOR_DEVICE ||
           type == DeviceType::THERMAL_DOUBLE_SENSOR_DOME_DEVICE || type == DeviceType::BINOCULAR_DEVICE ||
           type == DeviceType::THERMAL_IPDOME || type == DeviceType::DOMECORE_THERMAL_DEVICE;
}

// IPCAMERA gives "Style.xml" and IPDOME "Style_dome.xml", each after the page directory.
std::string styleDocument(int type, int camera) {
    return kStylePageDir + std::string("Style") + pageSuffix(type, camera) + ".xml";
}

std::string diversityDocument(int type, int camera) {
    return kDiversityDir + std::string("StyleDiversity") + pageSuffix(type, camera) + ".xml";
}

// An unknown type counts as having one channel.
int deviceChannels(int type) {
    const DeviceKind* kind = findDeviceKind(type);
    return kind != nullptr ? static_cast<int>(kind->cameras.size()) : 1;
}

// Elsewhere channel and camera numbers are equal, which fits the table's {1} and {1, 2} lists. The
// channel isn't checked against deviceChannels.
int cameraOfChannel(int type, int channel) {
    return type == DeviceType::THERMAL_DOUBLE_SENSOR_DEVICE ? 2 : channel;
}
