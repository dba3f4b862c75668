// Pair texts "(key,value)..." from the web interface: the parsers and the text
// setParameters of an initialised controller.
#include <string>

#include "FuzzSupport.h"
#include "IaSim.h"

using namespace fuzzsupport;

namespace {

SimVideoStreamModule* g_pVideo = nullptr;
ISensorController* g_pCtrl = nullptr;
ControllerSnapshot* g_pSnapshot = nullptr;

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

    checkPairParsers(strText);

    // The controller parses into its scratch table of m_nKeyValSum records.
    g_pCtrl->setParameters(strText, bSave);

    g_pSnapshot->restore();
    iasim::reset();
    clearSimulatorLogs(*g_pVideo);
    return 0;
}
