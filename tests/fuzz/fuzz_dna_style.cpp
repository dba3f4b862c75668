// The capability trimming: getDnaStyle on an arbitrary style text with
// dynamic-parameter records of the image-adjust layer taken from the input.
//
// Input: flags, command count, per command a selector and a record, then the
// style text.
//   flags: bit 0 show WDR, bit 1 show LDC, bit 2 Beaway flag, bit 3 the
//          command-list query fails
//   selector < kCmdCount: kCmds[selector], else the command is the next two bytes
//   record kind % 4: 0 a list (count, default, items), 1 a raw record (kind,
//          default, a 32-bit item count, items), 2 the range query fails,
//          3 no record
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "IaSim.h"
#include "SensorFile.h"
#include "SensorKeys.h"
#include "XmlExt.h"

using namespace fuzzsupport;

namespace {

const int kChannel = 1;

// Commands with rules of their own in the trimming, and a few plain ones.
const u32 kCmds[] = {KEY_MAX_SHUTTER,
                     KEY_FIX_SHUTTER,
                     KEY_MIN_SHUTTER,
                     KEY_MIN_SHUTTER_NIGHT,
                     KEY_MAX_SHUTTER_NIGHT,
                     KEY_AUTO_FOCUS_NEAR_LIMIT,
                     KEY_EMPTY1,
                     KEY_EMPTY2,
                     KEY_WDR_MODE,
                     KEY_WDR_STRG,
                     KEY_LDC_SWITCH,
                     KEY_LDC_STRG,
                     KEY_HLC_SWITCH,
                     KEY_BLC_SWITCH,
                     KEY_EXPOSE_MODE,
                     KEY_BRIGHTNESS,
                     KEY_DN_MODE};
const u32 kCmdCount = sizeof(kCmds) / sizeof(kCmds[0]);

void configureCommand(Reader& in, std::vector<u32>& cmds) {
    const uint8_t nSelector = in.byte();
    const u32 nCmd = nSelector < kCmdCount ? kCmds[nSelector] : in.word(2);
    cmds.push_back(nCmd);
    switch (in.byte() % 4) {
        case 0: {
            const int nCount = in.byte() % (IA_DYNAMIC_ITEM_MAX + 8);
            const int nDefault = static_cast<int16_t>(in.word(2));
            std::vector<int> items;
            for (int i = 0; i < nCount; ++i) items.push_back(in.byte());
            iasim::setRangeList(static_cast<int>(nCmd), nDefault, items);
            break;
        }
        case 1: {
            ia_dynamic_params_attr_st record;
            memset(&record, 0, sizeof(record));
            record.type = in.byte();
            record.default_val = static_cast<int16_t>(in.word(2));
            record.items_cnt = in.word(4);
            for (int i = 0; i < IA_DYNAMIC_ITEM_MAX && static_cast<u32>(i) < record.items_cnt; ++i)
                record.item[i] = in.byte();
            iasim::setRange(static_cast<int>(nCmd), record);
            break;
        }
        case 2:
            iasim::setFailure(static_cast<int>(nCmd), IA_CMD_OPT_GET_PARAM_RNAGE, -1);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iasim::reset();
    Reader in(data, size);
    const uint8_t nFlags = in.byte();
    const int nCmds = in.byte() % (IA_DYNAMIC_CMD_MAX + 1);
    std::vector<u32> cmds;
    for (int i = 0; i < nCmds; ++i) configureCommand(in, cmds);
    iasim::setDynamicCmds(cmds);
    if (nFlags & 8)
        iasim::setFailure(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, -1);
    setshowBeawayFalg((nFlags & 4) != 0);
    const std::string strStyle = in.rest();

    std::string strDna;
    require(
        getDnaStyle(kChannel, strStyle.c_str(), strDna, (nFlags & 1) != 0, (nFlags & 2) != 0) == SNS_SUCCESS,
        "getDnaStyle succeeds");

    // Factory values drawn from the trimmed text stay in the factory table.
    TiXmlDocument objDna;
    LoadMem(objDna, strDna.c_str(), TIXML_ENCODING_UTF8);
    std::unique_ptr<KeyVal[]> pFactory(new KeyVal[SENSOR_FCT_CAPACITY]);
    u32 nFactory = 0;
    style2KeyVal(objDna.RootElement(), pFactory.get(), &nFactory);
    require(nFactory <= SENSOR_FCT_CAPACITY, "factory values stay in the factory table");

    // The id helpers on the untrimmed document.
    TiXmlDocument objStyle;
    LoadMem(objStyle, strStyle.c_str(), TIXML_ENCODING_UTF8);
    TiXmlElement* pRoot = objStyle.RootElement();
    const int nCmd = static_cast<int>(cmds.empty() ? KEY_MAX_SHUTTER : cmds[0]);
    ia_dynamic_params_attr_st record;
    memset(&record, 0, sizeof(record));
    doCustomizeStyle(pRoot, nCmd, &record);
    require(record.items_cnt <= IA_DYNAMIC_ITEM_MAX, "the style's option list stays in the record");
    doDnaStyle(pRoot, nCmd, &record);
    ModifyNodebyCmdId(pRoot, KEY_HLC_SWITCH);
    ModifyNodebyCmdId(pRoot, KEY_BLC_SWITCH);
    TiXmlElement* pNode = nullptr;
    getNodebyCmdId(pRoot, nCmd, pNode);
    DeleteNode(pRoot, pNode);
    DeleteNode(pRoot, pRoot);
    require(objStyle.RootElement() == pRoot, "the root element is never removed");
    return 0;
}
