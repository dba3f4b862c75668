// Internal: the bounded parse of a pair text.
#pragma once

#include <string>

#include "SensorTypes.h"

// Parses at most p_nMax records; returns the number of groups not stored.
u32 keyval_str2st_bounded(const std::string& p_strParameters, KeyVal* p_pKeyval, u32 p_nMax, u32* p_pnCount);
