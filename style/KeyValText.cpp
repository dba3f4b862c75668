// STUB: replaced by the real implementation.
#include "SensorKeyVal.h"

void keyval_str2st(const std::string& p_strParameters, KeyVal* p_pKeyval, u32* p_pnCount) {
    (void)p_strParameters;
    (void)p_pKeyval;
    *p_pnCount = 0;
}

u32 keyval_str2st_bounded(const std::string& p_strParameters, KeyVal* p_pKeyval, u32 p_nMax, u32* p_pnCount) {
    (void)p_strParameters;
    (void)p_pKeyval;
    (void)p_nMax;
    *p_pnCount = 0;
    return 0;
}

void keyval_st2str(std::string& p_strParameters, KeyVal* p_pKeyval, u32 p_nCount) {
    (void)p_strParameters;
    (void)p_pKeyval;
    (void)p_nCount;
}
