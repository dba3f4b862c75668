// The process-wide Beaway flag: the settings page offers the Beaway item while
// it is set. One word for every controller of the process.
#pragma once

#include <atomic>

#include "SensorTypes.h"

// Beaway item shown or not; one flag for the process.
extern SENSOR_API std::atomic<bool> g_bShoWBeawayFalg;
