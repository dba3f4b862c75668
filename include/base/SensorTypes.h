// Basic types shared by the library, the host stand-in and the tests.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define SENSOR_API __attribute__((visibility("default")))
#else
#define SENSOR_API
#endif

typedef uint32_t u32;
typedef int32_t s32;
typedef uint16_t u16;
typedef int64_t INT64;

#define SNS_SUCCESS 0

// One setting: key then value, 8 bytes, the unit of storage and transfer.
struct KeyVal {
    u32 key;
    u32 value;
};
static_assert(sizeof(KeyVal) == 8, "KeyVal is stored on flash as 8 bytes");
