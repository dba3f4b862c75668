// Memory of running controllers on the demo device: heap held after init, the
// resident growth that stays, and the peak resident growth while 1 or 8
// controllers are built and initialised; and the heap that one getUIStyleFile
// uses while it works. Reported as counters; each case runs once.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ControllerAccess.h"
#include "HostControl.h"
#include "ISensorController.h"
#include "IaSim.h"
#include "SensorFile.h"
#include "StyleReference.h"
#include "VideoSim.h"

// Heap taken through operator new on this thread while counting is on: TinyXML
// and the standard library allocate their nodes and texts that way.
namespace {
thread_local bool t_bCounting = false;
thread_local long long t_nAllocated = 0;
thread_local long long t_nLive = 0;
thread_local long long t_nPeak = 0;
}  // namespace

void* operator new(size_t size) {
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    if (t_bCounting) {
        const long long n = static_cast<long long>(malloc_usable_size(p));
        t_nAllocated += n;
        t_nLive += n;
        if (t_nLive > t_nPeak)
            t_nPeak = t_nLive;
    }
    return p;
}

// The pair above allocates with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    if (p != nullptr && t_bCounting)
        t_nLive -= static_cast<long long>(malloc_usable_size(p));
    free(p);
}
#pragma GCC diagnostic pop

void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}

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

// Heap of one call: what it allocates in all, its peak above the start, and
// what it leaves allocated (the returned text).
struct CallHeap {
    long long allocated;
    long long peak;
    long long kept;
};

template <class F>
CallHeap heapOfCall(F f) {
    t_nAllocated = t_nLive = t_nPeak = 0;
    t_bCounting = true;
    std::string result = f();
    t_bCounting = false;
    CallHeap heap{t_nAllocated, t_nPeak, t_nLive};
    benchmark::DoNotOptimize(result);
    return heap;
}

// getUIStyleFile of the demo controller at 6 dynamic commands, and the same
// trimming on the TinyXML reader alone, as it ran before the fast one.
// short_lived_kB is what the call allocates and frees again before it returns.
void BM_UIStyleFileHeap(benchmark::State& state) {
    MemoryRoot root;
    const ModuleConfigure config = machineConfig(root.path);
    iasim::setDynamicCmds({16, 49, 768, 2368, 144, 1537});
    iasim::setRangeList(16, 0, {0, 1, 3});
    iasim::setRangeList(49, 9, {5, 7, 9, 13, 16});
    iasim::setRangeList(768, 0, {0, 1, 2, 3});
    iasim::setRangeList(2368, 0, {0, 1});
    iasim::setRangeList(144, 0, {0, 1, 2});
    iasim::setRangeList(1537, 2, {1, 2, 3});
    ISensorController ctrl;
    ctrl.setChannelID(1);
    ctrl.init(config);
    SensorControllerTestAccess::thread(ctrl)->stop();
    const char* szStyle = SensorControllerTestAccess::sysConf(ctrl).szUIStyle;
    ctrl.getUIStyleFile();  // touches what is made once
    CallHeap fast{};
    CallHeap tinyxml{};
    for (auto _ : state) {
        fast = heapOfCall([&] { return ctrl.getUIStyleFile(); });
        tinyxml = heapOfCall([&] {
            std::string out;
            getDnaStyleTinyXml(1, szStyle, out, SensorControllerTestAccess::showWdr(ctrl),
                               SensorControllerTestAccess::showLdc(ctrl));
            return out;
        });
    }
    ctrl.uinit();
    const auto kB = [](long long n) { return static_cast<double>(n) / 1024.0; };
    state.counters["short_lived_kB"] = kB(fast.allocated - fast.kept);
    state.counters["peak_kB"] = kB(fast.peak);
    state.counters["result_kB"] = kB(fast.kept);
    state.counters["tinyxml_short_lived_kB"] = kB(tinyxml.allocated - tinyxml.kept);
    state.counters["tinyxml_peak_kB"] = kB(tinyxml.peak);
    state.counters["short_lived_ratio"] = tinyxml.allocated > tinyxml.kept
                                              ? static_cast<double>(fast.allocated - fast.kept) /
                                                    static_cast<double>(tinyxml.allocated - tinyxml.kept)
                                              : 0;
}
BENCHMARK(BM_UIStyleFileHeap)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
