// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "sensor.cpp"
#include "sensor.h"

#include <cstring>

int initSysConf(int p_nChannelID, const ModuleConfigure& p_objModuleConfigure, SysConfig* p_stSysConf) {
    (void)p_nChannelID;
    (void)p_objModuleConfigure;
    // Every count ends up zero and every pointer null, so uinitSysConf below has nothing to
    // release.
    memset(p_stSysConf, 0, sizeof(*p_stSysConf));
    return 0;
}

void uinitSysConf(SysConfig* p_stSysConf) { (void)p_stSysConf; }
