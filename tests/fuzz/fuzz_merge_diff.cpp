// The diversity merge on the fast style reader against the one on TinyXML:
// mergeStyle and mergeStyleTinyXml on arbitrary texts must give the same new
// style text, the same merged copy and the same console output.
//
// Input: a flag byte (bit 4: a switch file with level 7, so every debug line
// prints), then style, 0x01, diversity, 0x01, detail (missing parts are empty).
#include <cstdio>
#include <cstring>
#include <string>

#include "DevicePath.h"
#include "FuzzSupport.h"
#include "ModuleConfig.h"
#include "SensorFile.h"
#include "StyleReference.h"

using namespace fuzzsupport;

namespace {

const int kChannel = 1;
const char* const kCopy = "/tmp/merge_style_ch1.xml";

struct Outcome {
    std::string text;
    std::string copy;
    std::string printed;
};

Outcome merged(bool fast, const std::string& style, const std::string& diversity, ModuleConfig& config) {
    Outcome out;
    removeFile(kCopy);
    char* szStyle = new char[style.size() + 1];
    memcpy(szStyle, style.c_str(), style.size() + 1);
    std::string strDiversity = diversity;
    StdoutCapture capture;
    (fast ? mergeStyle : mergeStyleTinyXml)(kChannel, &config, &szStyle, &strDiversity[0]);
    out.printed = capture.take();
    out.text = szStyle;
    delete[] szStyle;
    out.copy = readFile(kCopy);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    if (data[0] & 16)
        writeFile(kDebugSwitchFile, std::string("7\n0\n"));
    else
        removeFile(kDebugSwitchFile);
    std::string strInput(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string strStyle = nextPart(strInput);
    const std::string strDiversity = nextPart(strInput);
    const std::string strDetail = nextPart(strInput);

    ModuleConfig stConfig;
    memset(&stConfig, 0, sizeof(stConfig));
    strncpy(stConfig.szDetail, strDetail.c_str(), sizeof(stConfig.szDetail) - 1);

    const Outcome fast = merged(true, strStyle, strDiversity, stConfig);
    const Outcome ref = merged(false, strStyle, strDiversity, stConfig);
    if (fast.text != ref.text || fast.printed != ref.printed)
        fprintf(stderr, "fast reader:\n%s%s\nTinyXML:\n%s%s\n", fast.text.c_str(), fast.printed.c_str(),
                ref.text.c_str(), ref.printed.c_str());
    require(fast.text == ref.text, "mergeStyle on both readers: the text");
    require(fast.copy == ref.copy, "mergeStyle on both readers: the merged copy");
    require(fast.text == fast.copy, "the merged text is the saved copy");
    require(fast.printed == ref.printed, "mergeStyle on both readers: the console output");
    return 0;
}
