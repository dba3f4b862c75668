// Memory of running controllers on the demo device: heap held after init, the
// resident growth that stays, and the peak resident growth while 1 or 8
// controllers are built and initialised. Reported as counters; each case runs once.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HostControl.h"
#include "ISensorController.h"
#include "IaSim.h"
#include "VideoSim.h"

namespace {

namespace fs = std::filesystem;

// A private root with a copy of the demo device; sensor-thread passes wait 1 ms
// instead of a second, so the threads run and init stays quick.
struct MemoryRoot {
    MemoryRoot() : path(makeRoot()) {
        fs::copy(SENSOR_DEMO_DEVICE, path, fs::copy_options::recursive);
        setenv("SENSOR_ROOT", path.c_str(), 1);
        iasim::reset();
        hostsim::setWaitScale(0.001);
    }
    ~MemoryRoot() {
        hostsim::setWaitScale(1);
        unsetenv("SENSOR_ROOT");
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    static std::string makeRoot() {
        char tmpl[] = "/tmp/sensor-bench-memory-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            perror("mkdtemp");  // never fall back to the machine's own device paths
            abort();
        }
        return tmpl;
    }
    const std::string path;
};

// The configuration a host reads for the machine: the first module of moduleConfig.xml.
ModuleConfigure machineConfig(const std::string& root) {
    MachineInfo objInfo;
    SystemInfoParser::parseMachineInfo(root + "/mnt/mtd/code/factory_setting/machineinfo.ini", objInfo);
    std::vector<ModuleConfigure> vecConfigs;
    ModuleConfigureParser::parse(root + "/hd1/moduleConfig/moduleConfig.xml", objInfo.getHardwareModel(),
                                 objInfo.getHardwareCode(), vecConfigs);
    return vecConfigs.empty() ? ModuleConfigure() : vecConfigs[0];
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), 0 when unreadable.
long statusKb(const char* field) {
    FILE* fp = fopen("/proc/self/status", "r");
    if (fp == nullptr)
        return 0;
    char line[256];
    long value = 0;
    const size_t n = strlen(field);
    while (fgets(line, sizeof(line), fp) != nullptr) {
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            value = strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    fclose(fp);
    return value;
}

// Starts a new peak: VmHWM drops to the current VmRSS.
bool resetPeak() {
    FILE* fp = fopen("/proc/self/clear_refs", "w");
    if (fp == nullptr)
        return false;
    const bool ok = fputs("5", fp) >= 0;
    return fclose(fp) == 0 && ok;
}

size_t heapInUse() {
    return mallinfo2().uordblks;
}

using Controllers = std::vector<std::unique_ptr<ISensorController>>;

void startControllers(Controllers& ctrls, int count, const ModuleConfigure& config,
                      const SimVideoStreamModule& video) {
    for (int i = 0; i < count; ++i) {
        ctrls.emplace_back(new ISensorController());
        ctrls.back()->setChannelID(i + 1);
        ctrls.back()->setVideoStreamModule(&video);
        ctrls.back()->init(config);
    }
}

void stopControllers(Controllers& ctrls) {
    for (auto& ctrl : ctrls) ctrl->uinit();
    ctrls.clear();
    iasim::clearCalls();
}

void BM_ControllerMemory(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    MemoryRoot root;
    const ModuleConfigure config = machineConfig(root.path);
    SimVideoStreamModule video;
    Controllers ctrls;
    // A first start writes the scheme files and touches the code once.
    startControllers(ctrls, count, config, video);
    stopControllers(ctrls);

    size_t heapHeld = 0;
    long peakKb = 0;
    long heldKb = 0;
    bool peakKnown = true;
    for (auto _ : state) {
        malloc_trim(0);
        const size_t heapBefore = heapInUse();
        const long rssBefore = statusKb("VmRSS");
        peakKnown = resetPeak() && peakKnown;
        startControllers(ctrls, count, config, video);
        heapHeld = heapInUse() - heapBefore;
        peakKb = statusKb("VmHWM") - rssBefore;
        malloc_trim(0);  // what stays resident once the freed start-up memory is returned
        heldKb = statusKb("VmRSS") - rssBefore;
        state.PauseTiming();
        stopControllers(ctrls);
        state.ResumeTiming();
    }
    state.counters["heap_held_kB"] = static_cast<double>(heapHeld) / 1024.0;
    state.counters["heap_held_kB_each"] = static_cast<double>(heapHeld) / 1024.0 / count;
    state.counters["rss_held_kB"] = static_cast<double>(heldKb);
    if (peakKnown)
        state.counters["rss_peak_kB"] = static_cast<double>(peakKb);
}
BENCHMARK(BM_ControllerMemory)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
