// KTMutex, GThread and KetraTime, the host's mutex, thread and time.
#include <chrono>
#include <ctime>

#include "HostServices.h"
#include "HostState.h"

KTMutex::KTMutex() {}

KTMutex::~KTMutex() {}

void KTMutex::Lock(const char* /*file*/, int /*line*/) {
    m_mutex.lock();
}

void KTMutex::Unlock(const char* /*file*/, int /*line*/) {
    m_mutex.unlock();
}

// The host's signature takes the callables by value; they are copied (function<> has no move).
// NOLINTNEXTLINE(performance-unnecessary-value-param)
GThread::GThread(function<int> body, const std::string& name, function<int> second, function<int> third)
    : m_body(body), m_second(second), m_third(third), m_strName(name), m_bRunning(false) {}

GThread::~GThread() {
    stop();
}

int GThread::emptyFun() {
    return 0;
}

// Returns false while an earlier thread is still attached, or when the system cannot create a new
// one. After stop() has joined or detached the thread, the object can be started again.
bool GThread::start() {
    std::lock_guard<std::mutex> lock(m_ctrlMutex);
    if (m_thread.joinable()) {
        return false;
    }
    // Set before the thread exists, because run() tests the flag right after m_second; set any
    // later, the new thread could find it false and skip its body.
    m_bRunning = true;
    try {
        m_thread = std::thread(&GThread::run, this);
    } catch (const std::system_error&) {
        m_bRunning = false;
        return false;
    }
    return true;
}

// The flag is read only between passes, so the join waits for the pass in progress and then for
// m_third. Calling it with no thread attached succeeds.
bool GThread::stop() {
    std::lock_guard<std::mutex> lock(m_ctrlMutex);
    m_bRunning = false;
    if (!m_thread.joinable()) {
        return true;
    }
    // A thread cannot join itself: std::thread::join would throw, so a call from the body detaches
    // instead.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Stopped from its own body: it ends after this pass.
        m_thread.detach();
        return true;
    }
    m_thread.join();
    return true;
}

// m_second runs once before the loop and m_third once after it, even when the flag is cleared
// before the first pass. The callables' return values are ignored.
void GThread::run() {
    m_second();
    while (m_bRunning) {
        m_body();
    }
    m_third();
}

KetraTime::KetraTime(long seconds, long microseconds) : m_nSec(seconds), m_nUsec(microseconds) {}

KetraTime::~KetraTime() {}

// Records the full span, then sleeps for the scaled one: 1 s and 500000 us make 1500000 us, which
// at a scale of 0.01 sleeps 15000 us. A negative span counts as 0.
void KetraTime::wait(const KetraTime& span) {
    long long micros = static_cast<long long>(span.m_nSec) * 1000000LL + span.m_nUsec;
    if (micros < 0) {
        micros = 0;
    }
    hostsim::detail::recordWait(micros);
    const double scaled = static_cast<double>(micros) * hostsim::waitScale();
    // Less than one microsecond would truncate to a sleep of 0, so the thread only gives up its
    // turn.
    if (scaled < 1.0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(scaled)));
}

KTDateTime KTDeviceTime::getCurrentTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    KTDateTime dt{};
    // std::tm counts years from 1900 and months from 0, so 124 and 2 become 2024 and 3.
    dt.wYear = static_cast<u16>(tm.tm_year + 1900);
    dt.wMonth = static_cast<u16>(tm.tm_mon + 1);
    dt.wDay = static_cast<u16>(tm.tm_mday);
    dt.wDayOfWeek = static_cast<u16>(tm.tm_wday);
    dt.wHour = static_cast<u16>(tm.tm_hour);
    dt.wMinute = static_cast<u16>(tm.tm_min);
    dt.wSecond = static_cast<u16>(tm.tm_sec);
    dt.wMilliseconds = static_cast<u16>(ms);
    int hour = 0;
    int minute = 0;
    // A fixed clock replaces the time of day only; the date and weekday remain those of the system
    // clock.
    if (hostsim::detail::fixedClock(hour, minute)) {
        dt.wHour = static_cast<u16>(hour);
        dt.wMinute = static_cast<u16>(minute);
        dt.wSecond = 0;
        dt.wMilliseconds = 0;
    }
    return dt;
}
