// The channel's system configuration.
#pragma once

#include "HostServices.h"
#include "SensorTypes.h"

struct ModuleConfig {
    int nModuleId;
    char szReserved1[32];
    char szReserved2[10];
    char szParameters[256];
    char szDetail[512];
};

struct UIFileEntry {
    int nUIKey;
    char szReserved[32];
    char* szLanguageFile;
    char* szCommonFile;
};

struct SysConfig {
    ModuleConfig moduleConfig;
    u32 nSchemeSum;
    u32 nUIFileSum;
    UIFileEntry* pUIFiles;
    char* szUIStyle;
    int nDeviceType;
};

SENSOR_API int initSysConf(int p_nChannelID, const ModuleConfigure& p_objModuleConfigure,
                           SysConfig* p_stSysConf);
SENSOR_API void uinitSysConf(SysConfig* p_stSysConf);

// Channel 2 of the device types with a thermal second sensor (the thermal documents and files).
bool isThermalSensorChannel(int p_nChannelID, int p_nDeviceType);
