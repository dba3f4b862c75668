// Cost of applying values against the calls such a path makes anyway: the
// image-adjust calls, the lock, and the debug-level checks of its messages.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "BenchRatio.h"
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

// Row shapes of the switch: plain keys only, one key twice, one key of 16384 or more.
enum RowShape { kPlainRow = 0, kRepeatedKey = 1, kLargeKey = 2 };

// Scheme keys first, then the plain keys, then filler keys no table knows; the
// last filler repeats a plain key or is a large one when the shape says so.
std::vector<KeyVal> makeRow(u32 records, int shape = kPlainRow) {
    std::vector<KeyVal> row = {{8000, 0}, {8001, 0}, {8002, 0}, {8003, 0}, {8004, 0}};
    for (u32 key : kPlainKeys) {
        if (row.size() < records)
            row.push_back({key, 10});
    }
    for (u32 i = 0; row.size() < records; ++i) row.push_back({3000 + i, 0});
    if (shape == kRepeatedKey)
        row.back() = {kPlainKeys[records > 60 ? 30 : 0], 10};  // as its first record: no difference
    else if (shape == kLargeKey)
        row.back().key = 20000;
    return row;
}

// The rooted debug switch file, as the library checks it before a message.
std::string switchFile() {
    const char* root = getenv("SENSOR_ROOT");
    return std::string(root != nullptr ? root : "") + "/tmp/Debug.sign";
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

// The unavoidable work of a set: one lock, the two checks of the debug switch
// file that the set path's messages make (bare access calls), one image-adjust call.
void bareSet(KTMutex& mutex, const std::string& strSwitch, u32& value) {
    mutex.Lock(__FILE__, __LINE__);
    value ^= 1;
    benchmark::DoNotOptimize(access(strSwitch.c_str(), F_OK));
    benchmark::DoNotOptimize(access(strSwitch.c_str(), F_OK));
    benchmark::DoNotOptimize(ia_ioctrl_v2(0, static_cast<ia_cmd_e>(34), IA_CMD_OPT_SET, &value));
    mutex.Unlock(__FILE__, __LINE__);
}

// A baseline's loop: `body(mutex, switch file, value)` per iteration.
template <class Body>
void runBaseline(benchmark::State& state, Body body) {
    BenchRoot root;
    KTMutex mutex;
    const std::string strSwitch = switchFile();
    u32 value = 0;
    LogTrim trim;
    for (auto _ : state) {
        body(mutex, strSwitch, value);
        trim.tick();
    }
}

void BM_SetParameterBaseline(benchmark::State& state) {
    runBaseline(state, bareSet);
}
BENCHMARK(BM_SetParameterBaseline);

// Rows of `records` records of the shape; scheme 1 differs from scheme 0 in `diff` plain values.
void layOutSwitch(ISensorController& ctl, u32 records, u32 diff, int shape) {
    SensorControllerTestAccess::layOut(ctl, makeRow(records, shape));
    for (u32 i = 0; i < diff; ++i) SensorControllerTestAccess::row(ctl, 1)[5 + i].value = 20;
}

// Switch between two schemes whose rows differ in `diff` plain values; the
// third argument is the row's shape.
void BM_SchemeSwitch(benchmark::State& state) {
    BenchRoot root;
    ISensorController ctl;
    layOutSwitch(ctl, static_cast<u32>(state.range(0)), static_cast<u32>(state.range(1)),
                 static_cast<int>(state.range(2)));
    int scheme = 0;
    LogTrim trim;
    for (auto _ : state) {
        scheme ^= 1;
        benchmark::DoNotOptimize(ctl.setParamScheme(scheme));
        trim.tick();
    }
    SensorControllerTestAccess::tearDown(ctl);
}
void switchShapes(benchmark::internal::Benchmark* b) {
    b->Args({120, 10, kPlainRow})->Args({170, 10, kPlainRow})->Args({120, 40, kPlainRow});
    b->Args({170, 10, kRepeatedKey})->Args({170, 10, kLargeKey});
    b->ArgNames({"records", "diff", "shape"});
}
BENCHMARK(BM_SchemeSwitch)->Apply(switchShapes);

// One lock, then per differing value one image-adjust call and one check of
// the debug switch file.
void bareApplications(KTMutex& mutex, const std::string& strSwitch, u32 count, u32& value) {
    mutex.Lock(__FILE__, __LINE__);
    for (u32 i = 0; i < count; ++i) {
        benchmark::DoNotOptimize(access(strSwitch.c_str(), F_OK));
        value ^= 1;
        benchmark::DoNotOptimize(
            ia_ioctrl_v2(0, static_cast<ia_cmd_e>(kPlainKeys[i]), IA_CMD_OPT_SET, &value));
    }
    mutex.Unlock(__FILE__, __LINE__);
}

void BM_SchemeSwitchBaseline(benchmark::State& state) {
    const u32 count = static_cast<u32>(state.range(1));
    runBaseline(state, [count](KTMutex& mutex, const std::string& strSwitch, u32& value) {
        bareApplications(mutex, strSwitch, count, value);
    });
}
BENCHMARK(BM_SchemeSwitchBaseline)->Apply(switchShapes);

// The set and its baseline in turns in one loop (counter "ratio").
void BM_SetParameterOverBaseline(benchmark::State& state) {
    BenchRoot root;
    ISensorController ctl;
    SensorControllerTestAccess::layOut(ctl, makeRow(120));
    KTMutex mutex;
    const std::string strSwitch = switchFile();
    int value = 0;
    u32 bare = 0;
    ratioInTurns(
        state,
        [&] {
            value ^= 1;
            benchmark::DoNotOptimize(ctl.setParameter(34, value, true));
        },
        [&] { bareSet(mutex, strSwitch, bare); }, 200);
    iasim::clearCalls();
    SensorControllerTestAccess::tearDown(ctl);
}
BENCHMARK(BM_SetParameterOverBaseline)->Unit(benchmark::kMillisecond);

// The switch of 10 differing values of 170 and ten bare applications in turns
// (counter "ratio"), for each row shape.
void BM_SchemeSwitchOverBaseline(benchmark::State& state) {
    const u32 diff = 10;
    BenchRoot root;
    ISensorController ctl;
    layOutSwitch(ctl, 170, diff, static_cast<int>(state.range(0)));
    KTMutex mutex;
    const std::string strSwitch = switchFile();
    int scheme = 0;
    u32 value = 0;
    ratioInTurns(
        state,
        [&] {
            scheme ^= 1;
            benchmark::DoNotOptimize(ctl.setParamScheme(scheme));
        },
        [&] { bareApplications(mutex, strSwitch, diff, value); }, 40);
    iasim::clearCalls();
    SensorControllerTestAccess::tearDown(ctl);
}
BENCHMARK(BM_SchemeSwitchOverBaseline)
    ->Arg(kPlainRow)
    ->Arg(kRepeatedKey)
    ->Arg(kLargeKey)
    ->ArgName("shape")
    ->Unit(benchmark::kMillisecond);

}  // namespace
