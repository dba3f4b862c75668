// Two pieces of work timed in turns in one loop, so that the noise of a
// shared machine falls on both alike.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

// Seconds per call of f over `calls` calls.
template <class F>
double secondsPerCall(F&& f, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

// Runs `timed` and `baseline` in turns, `calls` each per turn, and sets the
// counter "ratio" to timed's time over baseline's.
template <class F, class G>
void ratioInTurns(benchmark::State& state, F&& timed, G&& baseline, int calls) {
    double t = 0;
    double b = 0;
    for (auto _ : state) {
        t += secondsPerCall(timed, calls);
        b += secondsPerCall(baseline, calls);
    }
    state.counters["ratio"] = b > 0 ? t / b : 0;
}
