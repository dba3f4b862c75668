// The style merge: arbitrary style and diversity texts and detail fields.
// Input: style, 0x01, diversity, 0x01, detail (missing parts are empty).
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "SensorFile.h"
#include "sensor.h"

using namespace fuzzsupport;

namespace {

const int kChannel = 1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string strInput(reinterpret_cast<const char*>(data), size);
    const std::string strStyle = nextPart(strInput);
    std::string strDiversity = nextPart(strInput);
    const std::string strDetail = nextPart(strInput);

    ModuleConfig stConfig;
    memset(&stConfig, 0, sizeof(stConfig));
    strncpy(stConfig.szDetail, strDetail.c_str(), sizeof(stConfig.szDetail) - 1);

    // The owned style text, as initSysConf allocates it.
    char* szStyle = new char[strStyle.size() + 1];
    memcpy(szStyle, strStyle.c_str(), strStyle.size() + 1);
    mergeStyle(kChannel, &stConfig, &szStyle, &strDiversity[0]);
    require(szStyle != nullptr, "mergeStyle leaves a style text");
    require(std::string(szStyle) == readFile("/tmp/merge_style_ch1.xml"),
            "the merged text is the saved debug copy");
    delete[] szStyle;

    // The detail readers on the same detail text.
    u32 nSchemes = 0xFFFFFFFFu;
    if (getDetailFieldTou32(stConfig.szDetail, "max_scheme", &nSchemes) != 0)
        require(nSchemes == 0xFFFFFFFFu, "an absent field leaves the number alone");
    char* szValue = new char[10]();
    getDetailFieldToStr(stConfig.szDetail, "sensorType", szValue);
    require(szValue[9] == '\0', "a detail value stays in its 9 characters");
    delete[] szValue;
    return 0;
}
