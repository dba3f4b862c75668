// What the library's own sources use of the system configuration beside the exported calls.
#pragma once

#include "sensor.h"

// Schemes of a channel whose detail text names no "max_scheme".
constexpr u32 kDefaultSchemeSum = 4;

// initSysConf, handing back the machine information it read, so that a caller
// needing more of it does not read the file again.
int initSysConf(int p_nChannelID, const ModuleConfigure& p_objModuleConfigure, SysConfig* p_stSysConf,
                MachineInfo& p_objMachineInfo);
