// Pair texts "(key,value)..." from the web interface: the parsers and the text
// setParameters of an initialised controller.
#include <string>

#include "FuzzSupport.h"
#include "IaSim.h"

using namespace fuzzsupport;

namespace {

DemoTarget* g_pTarget = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_pTarget = &demoTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const bool bSave = (in.byte() & 1) != 0;
    const std::string strText = in.rest();

    checkPairParsers(strText);

    // The controller parses into its scratch table of m_nKeyValSum records.
    g_pTarget->ctrl.setParameters(strText, bSave);

    g_pTarget->snapshot.restore();
    iasim::reset();
    clearSimulatorLogs(g_pTarget->video);
    return 0;
}
