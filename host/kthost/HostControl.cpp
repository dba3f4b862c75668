#include "HostControl.h"

#include <mutex>
#include <utility>

#include "HostState.h"

namespace hostsim {

namespace {

struct Fault {
    std::string pathPart;
    FileFault kind;
    int err;
    unsigned bytes;
};

struct State {
    std::mutex mutex;
    bool clockFixed = false;
    int hour = 0;
    int minute = 0;
    double waitScale = 1.0;
    long waitCount = 0;
    long long waitedMicros = 0;
    std::vector<Fault> faults;
    std::vector<std::string> commands;
};

State& state() {
    static State s;
    return s;
}

// Runs f on the state with its mutex held.
template <class F>
auto withState(F f) -> decltype(f(std::declval<State&>())) {
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    return f(st);
}

}  // namespace

void setClock(int hour, int minute) {
    withState([&](State& s) {
        s.clockFixed = true;
        s.hour = hour;
        s.minute = minute;
    });
}

void clearClock() {
    withState([&](State& s) { s.clockFixed = false; });
}

void setWaitScale(double scale) {
    withState([&](State& s) { s.waitScale = scale < 0 ? 0 : scale; });
}

double waitScale() {
    return withState([&](State& s) { return s.waitScale; });
}

long waitCount() {
    return withState([&](State& s) { return s.waitCount; });
}

long long waitedMicros() {
    return withState([&](State& s) { return s.waitedMicros; });
}

void resetWaitStats() {
    withState([&](State& s) {
        s.waitCount = 0;
        s.waitedMicros = 0;
    });
}

void injectFileFault(const std::string& pathPart, FileFault kind, int err, unsigned bytes) {
    withState([&](State& s) { s.faults.push_back(Fault{pathPart, kind, err, bytes}); });
}

void clearFileFaults() {
    withState([&](State& s) { s.faults.clear(); });
}

std::vector<std::string> systemCommands() {
    return withState([&](State& s) { return s.commands; });
}

void clearSystemCommands() {
    withState([&](State& s) { std::vector<std::string>().swap(s.commands); });  // storage too
}

namespace detail {

FaultMatch findFileFault(const std::string& path, FileFault kind) {
    return withState([&](State& s) {
        FaultMatch m;
        for (const Fault& f : s.faults) {
            if (f.kind == kind && path.find(f.pathPart) != std::string::npos) {
                m.found = true;
                m.err = f.err;
                m.bytes = f.bytes;
                break;
            }
        }
        return m;
    });
}

bool fixedClock(int& hour, int& minute) {
    return withState([&](State& s) {
        hour = s.hour;
        minute = s.minute;
        return s.clockFixed;
    });
}

void recordWait(long long micros) {
    withState([&](State& s) {
        ++s.waitCount;
        s.waitedMicros += micros;
    });
}

void recordSystemCommand(const std::string& command) {
    withState([&](State& s) { s.commands.push_back(command); });
}

}  // namespace detail

}  // namespace hostsim
