// keyval_correct: a list's values corrected against the layer's ranges.
#define SNS_SOURCE_FILE "SensorKeyVal.cpp"
#include "SensorKeyVal.h"

#include "DynamicRanges.h"
#include "SensorReport.h"
#include "ia_interface.h"

// Walks the layer's command list rather than the caller's, and corrects the matching entry of
// p_pKeyval in place, so entries whose key the layer does not list keep their values.
int keyval_correct(int p_nChannel_id, KeyVal* p_pKeyval, u32 count) {
    if (p_pKeyval == nullptr) {
        SNS_REPORT("NULL != p_pKeyval", "%s", "");
        return -1;
    }
    // Taken here because inside the lambda the enclosing function would be the lambda itself, not
    // keyval_correct.
    const SnsSite stSite = SNS_SITE();
    ia_dynamic_cmd_list_st dnaCmdList;
    const u32 nCmdCount = queryDynamicCmds(p_nChannel_id, dnaCmdList, [&] {
        SNS_REPORT_AT(
            stSite,
            "SNS_SUCCESS == ia_ioctrl_v2(p_nChannel_id, IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, "
            "(void*)(&dnaCmdList))",
            "%s", "");
    });
    for (u32 i = 0; i < nCmdCount; ++i) {
        const u32 nCmd = dnaCmdList.cmd_list[i];
        u32 index = 0;
        // The bound is tested before the key is read, and the search stops at the first match, so
        // a later duplicate of a key stays uncorrected.
        while (index < count && p_pKeyval[index].key != nCmd) {
            ++index;
        }
        // With count 3 and no match, index ends at 3; a count of 0 lands here for each command.
        if (index == count) {
            SNS_NOTICE("cmd_list[%d]=%d\n", static_cast<int>(i), static_cast<int>(nCmd));
            continue;
        }
        SNS_DBG("before correct: (%d,%d)\n", p_pKeyval[index].key, p_pKeyval[index].value);
        SNS_CHECK(SNS_SUCCESS == ia_ioctrl_v2(p_nChannel_id, static_cast<ia_cmd_e>(p_pKeyval[index].key),
                                              IA_CMD_OPT_CORRECT_PARAM, &p_pKeyval[index].value),
                  "SNS_SUCCESS == ia_ioctrl_v2(p_nChannel_id, (ia_cmd_e)p_pKeyval[index].key, "
                  "IA_CMD_OPT_CORRECT_PARAM, &p_pKeyval[index].value)",
                  "%s", "");
        SNS_DBG("after correct: (%d,%d)\n", p_pKeyval[index].key, p_pKeyval[index].value);
    }
    return SNS_SUCCESS;
}
