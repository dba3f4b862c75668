// The page model of sensorctl serve against what it must cost at least: one
// getUIStyleFile and one getParameter per item of the page, in one loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Api.h"
#include "Startup.h"

namespace {

// One controller on a scratch copy of the demo device, started as sensorctl
// starts it, in a session as the server holds it.
struct PageFixture {
    PageFixture() {
        s.opts.scratch = true;
        std::string err;
        int status = 0;
        const int channels = state.create("sensor-bench-serve", err)
                                 ? openDevice(s, state.path(), SENSOR_DEMO_DEVICE, scratch, err, status)
                                 : 0;
        if (channels == 0) {
            fprintf(stderr, "serve_bench: %s\n", err.c_str());
            exit(1);
        }
        startControllers(s, 1);
        for (const StyleDoc::Line& line : s.style()->outline("")) {
            if (line.isItem) {
                keys.push_back(static_cast<int>(line.id));
            }
        }
    }
    ~PageFixture() { stopControllers(s); }
    Session s;
    TempDir state;
    TempDir scratch;
    std::vector<int> keys;
    PageCache page;
};

PageFixture& fixture() {
    static PageFixture f;
    return f;
}

size_t baselineOnce(PageFixture& f) {
    ISensorController& c = f.s.ctl();
    size_t n = c.getUIStyleFile().size();
    for (int key : f.keys) {
        int v = 0;
        n += c.getParameter(key, v) ? 1 : 0;
    }
    return n;
}

// The page model as GET /api/channels/1/page answers it, text included.
size_t pageOnce(PageFixture& f) {
    return f.page.text(f.s, 1).size();
}

void BM_PageModelBaseline(benchmark::State& state) {
    PageFixture& f = fixture();
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(baselineOnce(f));
    }
    state.counters["items"] = static_cast<double>(f.keys.size());
}
BENCHMARK(BM_PageModelBaseline)->Unit(benchmark::kMicrosecond);

void BM_PageModel(benchmark::State& state) {
    PageFixture& f = fixture();
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(pageOnce(f));
    }
}
BENCHMARK(BM_PageModel)->Unit(benchmark::kMicrosecond);

// Both in one loop, taking turns, so that both see the same machine load.
void BM_PageModelOverBaseline(benchmark::State& state) {
    PageFixture& f = fixture();
    using Clock = std::chrono::steady_clock;
    Clock::duration page{};
    Clock::duration base{};
    for ([[maybe_unused]] auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(baselineOnce(f));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(pageOnce(f));
        const auto t2 = Clock::now();
        base += t1 - t0;
        page += t2 - t1;
    }
    state.counters["ratio"] = std::chrono::duration<double>(page) / std::chrono::duration<double>(base);
}
BENCHMARK(BM_PageModelOverBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
