// Internal: the image-adjust layer's dynamic command list and range records,
// bounded to their room, and the style values that stand in for the layer's.
#pragma once

#include <cstring>

#include "SensorTypes.h"
#include "ia_interface.h"

// A count of commands or of range items, cut to the room of its record.
constexpr u32 boundedCmds(u32 p_nCount) {
    return p_nCount > IA_DYNAMIC_CMD_MAX ? IA_DYNAMIC_CMD_MAX : p_nCount;
}
constexpr u32 boundedItems(u32 p_nCount) {
    return p_nCount > IA_DYNAMIC_ITEM_MAX ? IA_DYNAMIC_ITEM_MAX : p_nCount;
}

// Queries the dynamic command list of the layer's channel `p_nLayerChannel`
// (the channel number less one) into a cleared record. A failed query calls
// `p_fnReport`, the caller's report in its own words and at its own site (which
// may also empty the list), and the caller goes on with whatever the record
// holds. Returns the count, at most IA_DYNAMIC_CMD_MAX, also left in cmd_cnt.
template <class Report>
u32 queryDynamicCmds(int p_nLayerChannel, ia_dynamic_cmd_list_st& p_stList, Report&& p_fnReport) {
    memset(&p_stList, 0, sizeof(p_stList));
    if (ia_ioctrl_v2(p_nLayerChannel, IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, &p_stList) !=
        SNS_SUCCESS) {
        p_fnReport();
    }
    p_stList.cmd_cnt = boundedCmds(p_stList.cmd_cnt);
    return p_stList.cmd_cnt;
}

// The style's value of a key that keeps it (keyfacts::keepsStyleValue): this
// one sets none, and the layer's default stays.
constexpr int kStyleValueNone = 100;
// From this value on, the maximum shutter's element keeps the style's own
// option list, with the value less this as its default.
constexpr int kStyleOwnListFrom = 200;
