// Delay from a day/night change of the sensor to the switch of the scheme in
// force, with 0, 1 and 4 host threads calling setParameter and flush without
// pause. A pass is scaled to 250 ms (hostsim wait scale 0.25). The goal is a
// p99 of at most one pass + 100 ms: `ratio` is p99 / (pass + 100 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ControllerAccess.h"
#include "DemoRoot.h"
#include "HostControl.h"
#include "IaSim.h"

namespace {

using Clock = std::chrono::steady_clock;

const double kWaitScale = 0.25;
const double kPassMs = 1000.0 * kWaitScale;
const double kGoalSlackMs = 100.0;
const int kSamples = 20;
const char* const kScheme0 = "/mnt/mtd/code/config_file/sensor1_0.cfg";

// Sets the value of `key` in a scheme file.
void setStored(const std::string& file, u32 key, u32 value) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i + sizeof(KeyVal) <= bytes.size(); i += sizeof(KeyVal)) {
        KeyVal kv;
        memcpy(&kv, bytes.data() + i, sizeof(kv));
        if (kv.key == key) {
            kv.value = value;
            memcpy(&bytes[i], &kv, sizeof(kv));
        }
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The scheme in force, read without the controller's lock: a host call that
// waited for the lock would measure the host calls' own contention. The word
// is written whole by the sensor thread.
int schemeInForce(ISensorController& ctl) {
    return SensorControllerTestAccess::curScheme(ctl);
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void BM_DayNightDelay(benchmark::State& state) {
    const int nBusy = static_cast<int>(state.range(0));
    DemoRoot root;
    {
        ISensorController first;
        first.setChannelID(1);
        first.init(demoConfig());
        first.uinit();
    }
    setStored(root.path + kScheme0, KEY_SCHEME_MODE, 2);  // by day/night
    iasim::setDayNight(0, 0);
    hostsim::setWaitScale(kWaitScale);

    ISensorController ctl;
    ctl.setChannelID(1);
    ctl.init(demoConfig());
    std::atomic<bool> stop(false);
    std::vector<std::thread> busy;
    for (int t = 0; t < nBusy; ++t) {
        busy.emplace_back([&] {
            for (int i = 0; !stop; ++i) {
                ctl.setParameter(KEY_BRIGHTNESS, i % 100, true);
                ctl.flush();
            }
        });
    }

    std::vector<double> delays;
    int night = 0;
    for (auto _ : state) {
        night = 1 - night;
        const Clock::time_point t0 = Clock::now();
        iasim::setDayNight(0, night);
        while (schemeInForce(ctl) != night && Clock::now() - t0 < std::chrono::seconds(20)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        delays.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        iasim::clearCalls();
    }
    stop = true;
    for (std::thread& t : busy) t.join();
    ctl.uinit();

    const double p99 = percentile(delays, 0.99);
    state.counters["pass_ms"] = kPassMs;
    state.counters["p50_ms"] = percentile(delays, 0.5);
    state.counters["p99_ms"] = p99;
    state.counters["max_ms"] = *std::max_element(delays.begin(), delays.end());
    state.counters["ratio"] = p99 / (kPassMs + kGoalSlackMs);
}
BENCHMARK(BM_DayNightDelay)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(kSamples)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
