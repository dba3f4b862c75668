// getSensorParamRange: a key's range and default as the layer gives them.
// Entered with no lock held; nothing here takes one.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include <cstdio>
#include <cstring>

#include "ControllerInternal.h"
#include "DynamicRanges.h"
#include "SensorKeyFacts.h"

// Looks p_nCmd up in the channel's list of dynamic commands and, when isRangeServed accepts it
// too, reads its range record. True says that the key was found, not that the outputs were
// written: a record whose type is not 0 leaves nDefault and strParamRange as they came in.
bool ISensorController::getSensorParamRange(int p_nCmd, int& nDefault, std::string& strParamRange) {
    const SnsSite stSite = SNS_SITE();
    ia_dynamic_cmd_list_st dnaCmdList;
    ia_dynamic_params_attr_st stDynamicParam;
    char szItem[64];
    // Zeroed so that a get that writes nothing leaves type 0 and default 0 instead of stack
    // contents.
    memset(&stDynamicParam, 0, sizeof(stDynamicParam));
    memset(szItem, 0, sizeof(szItem));

    const u32 nCmdCount = queryDynamicCmds(m_nCameraID - 1, dnaCmdList, [&] {
        SNS_REPORT_AT(
            stSite,
            "SNS_SUCCESS == ia_ioctrl_v2(m_nCameraID-1, IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, "
            "(void*)(&dnaCmdList))",
            "%s", "");
    });
    for (u32 i = 0; i < nCmdCount; ++i) {
        if (dnaCmdList.cmd_list[i] != static_cast<u32>(p_nCmd) ||
            !keyfacts::isRangeServed(static_cast<u32>(p_nCmd))) {
            continue;
        }
        SNS_CHECK(
            SNS_SUCCESS == doIaCmd(static_cast<u32>(p_nCmd), IA_CMD_OPT_GET_PARAM_RNAGE, &stDynamicParam),
            "SNS_SUCCESS == doIaCmd(p_nCmd, IA_CMD_OPT_GET_PARAM_RNAGE, (void*)(&stDynamicParam))", "%s", "");
        if (stDynamicParam.type == 0) {
            nDefault = stDynamicParam.default_val;
            // The count comes from the layer, so it is bounded before it indexes item[].
            const u32 nItems = boundedItems(stDynamicParam.items_cnt);
            for (u32 n = 0; n < nItems; ++n) {
                // Items 1, 2 and 5 append "1 2 5". The text is not cleared first, so whatever the
                // caller passed in stays in front.
                snprintf(szItem, sizeof(szItem), n == 0 ? "%d" : " %d", stDynamicParam.item[n]);
                strParamRange += szItem;
            }
            printf("cmd=%d DefaltParam=%d strParamRange=%s\n", p_nCmd, nDefault, strParamRange.c_str());
            fflush(stdout);
        }
        return true;
    }
    return false;
}
