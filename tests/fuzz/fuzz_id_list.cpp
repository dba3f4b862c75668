// Id lists "(id,id,...)" from the web interface: parseSensorParameter,
// getParameters and SensorCheck of an initialised controller.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "IaSim.h"
#include "SensorKeyVal.h"

using namespace fuzzsupport;

namespace {

// LLVMFuzzerInitialize sets this once, before the first input, and every input then runs on the
// same controller and simulated layer.
DemoTarget* g_pTarget = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_pTarget = &demoTarget();
    return 0;
}

// The first word of the input becomes the answer that the simulated sensor check gives, and what
// is left is the id list text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const int nCheckResult = static_cast<int>(in.word(4));
    const std::string strIds = in.rest();

    std::vector<std::string> vecIds;
    const bool bParsed = g_pTarget->ctrl.parseSensorParameter(strIds, vecIds);
    if (bParsed) {
        // The size test comes first, so front() and back() are not reached on an empty text.
        require(strIds.size() >= 3 && strIds.front() == '(' && strIds.back() == ')',
                "an id list is bracketed");
        // The first ')' must also be the last character: "(1)(2)" has its first at index 2, not 5,
        // so accepting it would fail here.
        require(strIds.find(')') == strIds.size() - 1, "an id list has one closing bracket");
    }

    // The answer is a pair list with at most one group per id.
    std::string strOut = "untouched";
    const bool bRead = g_pTarget->ctrl.getParameters(strIds, strOut);
    require(bRead == bParsed, "getParameters accepts what parseSensorParameter accepts");
    if (bRead) {
        const size_t nGroups = std::count(strOut.begin(), strOut.end(), ')');
        require(nGroups <= vecIds.size(), "one group per id at most");
        // Each group ends in one ')', so their number sizes the table that keyval_str2st fills; an
        // answer without groups still gets one record.
        std::unique_ptr<KeyVal[]> pRecords(new KeyVal[std::max<size_t>(1, nGroups)]);
        u32 nRecords = 0;
        keyval_str2st(strOut, pRecords.get(), &nRecords);
        std::string strPrinted;
        keyval_st2str(strPrinted, pRecords.get(), nRecords);
        require(strPrinted == strOut, "getParameters answers with well-formed pairs");
    } else {
        require(strOut == "untouched", "a rejected id list leaves the answer alone");
    }

    iasim::setSensorCheckResult(nCheckResult);
    std::string strCheck = strIds;
    g_pTarget->ctrl.SensorCheck(strCheck);
    // An unchanged text passes too, so this checks only an answer that was written.
    if (strCheck != strIds)
        require(strCheck == std::to_string(nCheckResult), "SensorCheck answers with the check result");

    iasim::clearCalls();
    clearSimulatorLogs(g_pTarget->video);
    return 0;
}
