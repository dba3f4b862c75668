// The capability trimming: getDnaStyle on an arbitrary style text with
// dynamic-parameter records of the image-adjust layer taken from the input.
//
// Input: the layer's answers (configureLayer), then the style text.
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    std::vector<u32> cmds;
    const uint8_t nFlags = configureLayer(in, cmds);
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
