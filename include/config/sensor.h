// The channel's system configuration.
#pragma once

#include "HostServices.h"
#include "ModuleConfig.h"
#include "SensorTypes.h"

// Pairs an init call, which takes the channel and its module configuration, with an uninit call on
// the same record, whose raw pointers no destructor would free.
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
