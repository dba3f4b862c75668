// The stand-in's test controls: clock, wait scale, file faults, command log.
#include "HostControl.h"

#include <mutex>
#include <utility>

#include "HostState.h"

namespace hostsim {

namespace {

// One injected fault. Faults are kept in the order they were injected, and the earliest match
// wins.
struct Fault {
    std::string pathPart;
    FileFault kind;
    int err;
    unsigned bytes;
    unsigned remaining;  // 0: until cleared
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
    // Built on first use, so a control called during another file's static initialisation still
    // finds it ready; C++11 makes that first construction thread-safe.
    static State s;
    return s;
}

// Runs f on the state with its mutex held.
template <class F>
auto withState(F f) -> decltype(f(std::declval<State&>())) {
    State& st = state();
    // The mutex is not recursive, so f must not call another function that goes through withState,
    // or it would deadlock. Results are returned by value, so lists are copied while the lock is
    // still held.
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
    // A negative scale is stored as 0, the value that means no sleeping.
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

void injectFileFault(const std::string& pathPart, FileFault kind, int err, unsigned bytes, unsigned times) {
    withState([&](State& s) { s.faults.push_back(Fault{pathPart, kind, err, bytes, times}); });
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

// A match uses up one application of the fault. With times = 2 the first lookup lowers remaining
// to 1, and the second lowers it to 0 and removes the entry. Callers should therefore look up only
// a fault they are about to apply.
FaultMatch findFileFault(const std::string& path, FileFault kind) {
    return withState([&](State& s) {
        FaultMatch m;
        for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
            if (it->kind == kind && path.find(it->pathPart) != std::string::npos) {
                m.found = true;
                m.err = it->err;
                m.bytes = it->bytes;
                if (it->remaining != 0 && --it->remaining == 0) {
                    // erase invalidates the iterator, so the result is copied out beforehand and
                    // the loop is left right after.
                    s.faults.erase(it);
                }
                break;
            }
        }
        return m;
    });
}

// hour and minute are written even when the result is false, and may then hold the time of an
// earlier setClock. Callers must test the result before using them.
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
