// A small scheme table and version stamp with the bytes they take on flash.
#pragma once

#include <cstddef>

#include "SensorKeys.h"
#include "SensorTypes.h"

namespace formatsample {

inline constexpr char kConfigDir[] = "/mnt/mtd/code/config_file";
inline constexpr char kSchemePath[] = "/mnt/mtd/code/config_file/sensor1_0.cfg";
inline constexpr char kVersionPath[] = "/mnt/mtd/code/config_file/snsversion.cfg";

// The last value has four distinct bytes, so a swapped or narrowed word shows.
inline constexpr KeyVal kRecords[] = {
    {KEY_BRIGHTNESS, 60},
    {KEY_CONTRAST, 50},
    {KEY_SHARPNESS, 0xA1B2C3D4u},
};
inline constexpr size_t kRecordCount = sizeof(kRecords) / sizeof(kRecords[0]);

// Little-endian key then value, 8 bytes a record, nothing else.
inline constexpr unsigned char kSchemeBytes[] = {
    0x22, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00,  // 34, 60
    0x31, 0x09, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00,  // 2353, 50
    0x11, 0x09, 0x00, 0x00, 0xD4, 0xC3, 0xB2, 0xA1,  // 2321, 0xA1B2C3D4
};
static_assert(sizeof(kSchemeBytes) == kRecordCount * sizeof(KeyVal), "one 8-byte record per entry");

inline constexpr u32 kVersion = 8;
inline constexpr unsigned char kVersionBytes[] = {0x08, 0x00, 0x00, 0x00};

}  // namespace formatsample
