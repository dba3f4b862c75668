// Pair texts "(key,value)..." from the web interface: the parsers and the text
// setParameters of an initialised controller.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "IaSim.h"
#include "SensorKeyVal.h"

using namespace fuzzsupport;

namespace {

// Table of the bounded parse; small, so that the bound is often reached.
const u32 kBoundedTable = 16;

SimVideoStreamModule* g_pVideo = nullptr;
ISensorController* g_pCtrl = nullptr;
ControllerSnapshot* g_pSnapshot = nullptr;

bool sameRecords(const KeyVal* a, const KeyVal* b, u32 n) {
    return n == 0 || memcmp(a, b, n * sizeof(KeyVal)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeRoot();
    g_pVideo = new SimVideoStreamModule();
    g_pCtrl = &demoController(*g_pVideo);
    g_pSnapshot = new ControllerSnapshot(*g_pCtrl);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const bool bSave = (in.byte() & 1) != 0;
    const std::string strText = in.rest();

    // Bounded parse into a table of exactly kBoundedTable records.
    std::unique_ptr<KeyVal[]> pBounded(new KeyVal[kBoundedTable]);
    u32 nBounded = 0;
    const u32 nDropped = keyval_str2st_bounded(strText, pBounded.get(), kBoundedTable, &nBounded);
    require(nBounded <= kBoundedTable, "bounded parse stays in its table");

    // Unbounded parse into a table with room for one record per ")".
    const size_t nGroupsMax = std::max<size_t>(1, std::count(strText.begin(), strText.end(), ')'));
    std::unique_ptr<KeyVal[]> pAll(new KeyVal[nGroupsMax]);
    u32 nAll = 0;
    keyval_str2st(strText, pAll.get(), &nAll);
    require(nAll <= nGroupsMax, "one record per group at most");
    require(nAll == nBounded + nDropped, "bounded parse counts every group it drops");
    require(sameRecords(pAll.get(), pBounded.get(), nBounded), "bounded parse stores the leading records");

    // The printed form parses back to the same records.
    std::string strPrinted;
    keyval_st2str(strPrinted, pAll.get(), nAll);
    std::unique_ptr<KeyVal[]> pBack(new KeyVal[std::max<u32>(1, nAll)]);
    u32 nBack = 0;
    keyval_str2st(strPrinted, pBack.get(), &nBack);
    require(nBack == nAll && sameRecords(pBack.get(), pAll.get(), nAll),
            "printed pairs parse back unchanged");

    // The controller parses into its scratch table of m_nKeyValSum records.
    g_pCtrl->setParameters(strText, bSave);

    g_pSnapshot->restore();
    iasim::reset();
    clearSimulatorLogs(*g_pVideo);
    return 0;
}
