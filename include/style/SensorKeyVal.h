// Text form of KeyVal lists and value correction.
#pragma once

#include <string>

#include "SensorTypes.h"

SENSOR_API void keyval_str2st(const std::string& p_strParameters, KeyVal* p_pKeyval, u32* p_pnCount);
SENSOR_API void keyval_st2str(std::string& p_strParameters, KeyVal* p_pKeyval, u32 p_nCount);
SENSOR_API int keyval_correct(int p_nChannel_id, KeyVal* p_pKeyval, u32 count);
