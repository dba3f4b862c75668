// The image-adjust layer's entry point and the records that pass through it.
// The host process supplies ia_ioctrl_v2 at load time.
#pragma once

#include "SensorTypes.h"

enum ia_cmd_e : int {
    IA_CMD_UI_MIRROR = 2384,
    IA_CMD_DN_STATE = 153,
    IA_CMD_SENSOR_CHECK = 2816,
    IA_CMD_DYNAMIC_PARAMS_CMDS_GET = 4112,
};

enum {
    IA_CMD_OPT_SET = 0,
    IA_CMD_OPT_GET = 1,
    IA_CMD_OPT_GET_PARAM_RNAGE = 2,
    IA_CMD_OPT_CORRECT_PARAM = 3,
    IA_CMD_OPT_GET_EXEC_STATUS = 4,
};

#define IA_DYNAMIC_CMD_MAX 16
#define IA_DYNAMIC_ITEM_MAX 64

// Range record of one command (option IA_CMD_OPT_GET_PARAM_RNAGE).
struct ia_dynamic_params_attr_st {
    u32 type;  // 0: item holds the list of allowed values
    s32 default_val;
    s32 min_val;  // first allowed value
    s32 max_val;  // last allowed value
    u32 items_cnt;
    s32 item[IA_DYNAMIC_ITEM_MAX];
};

// Command list of IA_CMD_DYNAMIC_PARAMS_CMDS_GET.
struct ia_dynamic_cmd_list_st {
    u32 cmd_cnt;
    u32 cmd_list[IA_DYNAMIC_CMD_MAX];
};

// Record of IA_CMD_SENSOR_CHECK: three inputs, one output.
struct ia_sensor_check_st {
    s32 param1;
    s32 mode;
    s32 param3;
    s32 result;
};

// Day/night thresholds and switching times, sent as whole records.
struct dn_thr_st {
    u32 d2n_thr;
    u32 n2d_thr;
    u32 dn_sensitivity;
};

struct dn_time_st {
    u32 d2n_hour;
    u32 d2n_min;
    u32 n2d_hour;
    u32 n2d_min;
};

extern "C" int ia_ioctrl_v2(int channel, ia_cmd_e cmd, int option, void* data);
