// The module configuration of a channel, as the system configuration and the
// style merge read it.
#pragma once

struct ModuleConfig {
    int nModuleId;
    char szReserved1[32];
    char szReserved2[10];
    char szParameters[256];
    char szDetail[512];
};
