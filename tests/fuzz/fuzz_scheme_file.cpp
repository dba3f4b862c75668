// Scheme files of any length and content, read by init.
//
// Input: flags, then (bit 2) four bytes of version, then the file content.
//   flags bits 0-1: the scheme whose file gets the content
//   bit 2: the version file holds the next four bytes (else 8, the current stamp)
//   bit 3: every scheme file gets the content
//   bit 4: no version file
//   bit 5: restore the last stored values and read all parameters before uinit
#include <string>

#include "ControllerAccess.h"
#include "FuzzSupport.h"
#include "IaSim.h"

using namespace fuzzsupport;

namespace {

const int kSchemes = 4;  // max_scheme of the demo device
const char* const kVersionFile = "/mnt/mtd/code/config_file/snsversion.cfg";
const u32 kCurrentVersion = 8;

SimVideoStreamModule* g_pVideo = nullptr;
ModuleConfigure* g_pConfig = nullptr;

std::string schemeFile(int scheme) {
    return "/mnt/mtd/code/config_file/sensor1_" + std::to_string(scheme) + ".cfg";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeRoot();
    copyDemoDevice();
    g_pVideo = new SimVideoStreamModule();
    g_pConfig = new ModuleConfigure(demoModuleConfigure());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using A = SensorControllerTestAccess;
    Reader in(data, size);
    const uint8_t nFlags = in.byte();
    const u32 nVersion = (nFlags & 4) ? in.word(4) : kCurrentVersion;
    const std::string strContent = in.rest();

    for (int s = 0; s < kSchemes; ++s) {
        if ((nFlags & 8) || s == (nFlags & 3))
            writeFile(schemeFile(s), strContent);
        else
            removeFile(schemeFile(s));
    }
    if (nFlags & 16)
        removeFile(kVersionFile);
    else
        writeFile(kVersionFile, &nVersion, sizeof(nVersion));

    iasim::reset();
    {
        ISensorController ctrl;
        ctrl.setChannelID(1);
        ctrl.setVideoStreamModule(g_pVideo);
        ctrl.init(*g_pConfig);
        A::thread(ctrl)->stop();

        // Whatever the files held, every row has the factory keys in the factory order.
        const u32 nSum = A::keyValSum(ctrl);
        require(nSum > 0 && nSum <= SENSOR_FCT_CAPACITY, "init keeps the factory table");
        require(A::sysConf(ctrl).nSchemeSum == kSchemes, "the demo device has four schemes");
        const KeyVal* pFactory = A::factory(ctrl);
        for (int s = 0; s < kSchemes; ++s) {
            const KeyVal* pRow = A::row(ctrl, s);
            for (u32 i = 0; i < nSum; ++i)
                require(pRow[i].key == pFactory[i].key, "scheme rows keep their keys");
        }
        const std::string strStamp = readFile(kVersionFile);
        require(strStamp.size() == 4 && *reinterpret_cast<const u32*>(strStamp.data()) == kCurrentVersion,
                "init stamps the current version");

        if (nFlags & 32) {
            ctrl.resetToLastParameters();
            std::string strAll;
            ctrl.getAllParameters(strAll);
            for (int s = 0; s < kSchemes; ++s) {
                const KeyVal* pRow = A::row(ctrl, s);
                for (u32 i = 0; i < nSum; ++i)
                    require(pRow[i].key == pFactory[i].key, "restoring keeps the keys of the rows");
            }
        }
        ctrl.uinit();
    }
    clearSimulatorLogs(*g_pVideo);
    return 0;
}
