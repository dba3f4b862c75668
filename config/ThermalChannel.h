// Internal: which channel is the thermal sensor.
#pragma once

// Channel 2 of the device types with a thermal second sensor (the thermal documents and files).
bool isThermalSensorChannel(int p_nChannelID, int p_nDeviceType);
