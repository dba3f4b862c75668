// Cost of applying values against the calls such a path makes anyway: the
// image-adjust calls, the lock, and the debug-level checks of its messages.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ControllerAccess.h"
#include "IaSim.h"

namespace {

const int kClearEvery = 1024;

// Keys applied by doIaCmd with their own number as command and no binding rule.
const u32 kPlainKeys[] = {34,   2337, 2353, 2321, 96,   16,   49,   50,   51,  52,  55,  56,  57,  65,
                          66,   80,   81,   82,   768,  770,  771,  147,  160, 162, 164, 166, 155, 2304,
                          2305, 2306, 2307, 2308, 2309, 2312, 2313, 2369, 112, 113, 128, 129, 130, 2417};

struct BenchRoot {
    BenchRoot() {
        char tmpl[] = "/tmp/sensor-bench-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        path = dir != nullptr ? dir : "/tmp/sensor-bench-fallback";
        setenv("SENSOR_ROOT", path.c_str(), 1);
    }
    ~BenchRoot() {
        unsetenv("SENSOR_ROOT");
        std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

// Clears the simulator's call log now and then so that it does not grow.
struct LogTrim {
    void tick() {
        if (++n % kClearEvery == 0)
            iasim::clearCalls();
    }
    int n = 0;
};

// Scheme keys first, then the plain keys, then filler keys no table knows.
std::vector<KeyVal> makeRow(u32 records) {
    std::vector<KeyVal> row = {{8000, 0}, {8001, 0}, {8002, 0}, {8003, 0}, {8004, 0}};
    for (u32 key : kPlainKeys) {
        if (row.size() < records)
            row.push_back({key, 10});
    }
    for (u32 i = 0; row.size() < records; ++i) row.push_back({3000 + i, 0});
    return row;
}

void BM_SetParameterChanged(benchmark::State& state) {
    BenchRoot root;
    ISensorController ctl;
    SensorControllerTestAccess::layOut(ctl, makeRow(120));
    int value = 0;
    LogTrim trim;
    for (auto _ : state) {
        value ^= 1;
        benchmark::DoNotOptimize(ctl.setParameter(34, value, true));
        trim.tick();
    }
    SensorControllerTestAccess::tearDown(ctl);
}
BENCHMARK(BM_SetParameterChanged);

// One image-adjust call, one lock and the two debug-level checks of the set path.
void BM_SetParameterBaseline(benchmark::State& state) {
    BenchRoot root;
    KTMutex mutex;
    u32 value = 0;
    LogTrim trim;
    for (auto _ : state) {
        mutex.Lock(__FILE__, __LINE__);
        value ^= 1;
        updateDebugLevel();
        updateDebugLevel();
        benchmark::DoNotOptimize(ia_ioctrl_v2(0, static_cast<ia_cmd_e>(34), IA_CMD_OPT_SET, &value));
        mutex.Unlock(__FILE__, __LINE__);
        trim.tick();
    }
}
BENCHMARK(BM_SetParameterBaseline);

// Switch between two schemes whose rows differ in `diff` plain values.
void BM_SchemeSwitch(benchmark::State& state) {
    const u32 records = static_cast<u32>(state.range(0));
    const u32 diff = static_cast<u32>(state.range(1));
    BenchRoot root;
    ISensorController ctl;
    SensorControllerTestAccess::layOut(ctl, makeRow(records));
    for (u32 i = 0; i < diff; ++i) SensorControllerTestAccess::row(ctl, 1)[5 + i].value = 20;
    int scheme = 0;
    LogTrim trim;
    for (auto _ : state) {
        scheme ^= 1;
        benchmark::DoNotOptimize(ctl.setParamScheme(scheme));
        trim.tick();
    }
    SensorControllerTestAccess::tearDown(ctl);
}
BENCHMARK(BM_SchemeSwitch)->Args({120, 10})->Args({170, 10})->Args({120, 40});

// One lock, then per differing value one image-adjust call and one debug-level check.
void BM_SchemeSwitchBaseline(benchmark::State& state) {
    const u32 diff = static_cast<u32>(state.range(1));
    BenchRoot root;
    KTMutex mutex;
    u32 value = 0;
    LogTrim trim;
    for (auto _ : state) {
        mutex.Lock(__FILE__, __LINE__);
        for (u32 i = 0; i < diff; ++i) {
            updateDebugLevel();
            value ^= 1;
            benchmark::DoNotOptimize(
                ia_ioctrl_v2(0, static_cast<ia_cmd_e>(kPlainKeys[i]), IA_CMD_OPT_SET, &value));
        }
        mutex.Unlock(__FILE__, __LINE__);
        trim.tick();
    }
}
BENCHMARK(BM_SchemeSwitchBaseline)->Args({120, 10})->Args({170, 10})->Args({120, 40});

}  // namespace
