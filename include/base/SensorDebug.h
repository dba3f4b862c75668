// The process-wide debug level and abort switch, read from the debug switch
// file. The messages and the report pattern are internal (SensorReport.h).
#pragma once

#include <atomic>

#include "SensorTypes.h"

extern SENSOR_API std::atomic<int> g_nDebugLevel;
extern SENSOR_API std::atomic<bool> g_bEnAssert;

// Re-reads the debug switch file into g_nDebugLevel and g_bEnAssert.
SENSOR_API void updateDebugLevel();
