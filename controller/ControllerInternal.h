// Internal helpers of the controller's sources.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ISensorController.h"
#include "KTMutexManager.h"
#include "StoredFile.h"
#include "DevicePath.h"
#include "FileInternal.h"
#include "KeyValBounded.h"
#include "SensorReport.h"
#include "ThermalChannel.h"

// Poll step and bound of a sensor pass waiting for the table lock; a host call
// that finds a pass waiting lets it go first for at most the same bound.
constexpr std::chrono::microseconds kPassPoll(200);
constexpr int kPassFirstPolls = 500;  // 100 ms
// Poll step of a host call that finds a pass holding the table lock.
constexpr std::chrono::microseconds kHostPoll(20);

// The table lock as one word: the id of the thread that holds it, none when
// free. Host calls take it one at a time (each holds m_objMutex first), so a
// host call finds it taken only by a sensor pass, which holds it for one
// switch, and waits in short sleeps; a pass only ever tries it. Taking it is
// one compare-exchange and giving it back one store.
class TableLock {
  public:
    bool try_lock() {
        std::thread::id idFree;
        return m_idOwner.compare_exchange_strong(idFree, std::this_thread::get_id(),
                                                 std::memory_order_acquire, std::memory_order_relaxed);
    }
    void lock() {
        while (!try_lock()) {
            std::this_thread::sleep_for(kHostPoll);
        }
    }
    void unlock() { m_idOwner.store(std::thread::id(), std::memory_order_release); }
    // Whether the calling thread holds it: only the holder writes its own id.
    bool heldHere() const { return m_idOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  private:
    std::atomic<std::thread::id> m_idOwner{std::thread::id()};
};

// What a controller keeps beside its object, whose members are exactly the
// documented list: the controller's own locks and the schemes whose file
// could not be read.
struct ControllerSide {
    // Taken by every locked public operation after m_objMutex. The sensor
    // thread only ever try-locks it, for a bounded time and never during a
    // reset or tear-down, so a pass never blocks a host call for longer than
    // its switch; while a pass waits for it (bPassWaiting), host calls let it
    // go first. Its owner lets a pass run on a thread that already holds it
    // (init inside resetParameters).
    TableLock objTableMutex;
    std::atomic<bool> bPassWaiting{false};
    // Guards m_objZoomFocusParam, which host threads and the sensor thread share.
    std::mutex objZoomFocusMutex;
    // Its lock flag, written with it under objZoomFocusMutex, for doIaCmd to
    // read on every command without the mutex.
    std::atomic<bool> bLensLocked{false};
    // Schemes whose file init could not read: their rows start from the
    // factory values, so a flush sets the file aside before replacing it.
    std::vector<bool> vecSchemeUnread;
};

// The sensor thread object carries the side record: the constructor creates
// both in one allocation and the destructor deletes both, and the hot paths
// reach the record through m_pSensorThread without a lookup.
// A state bit held for the length of one operation: set when the object is
// made, cleared when it goes. The bits the operation's end sets (init leaves
// the controller initialised) are set just before, the ones it ends with it
// (uinit ends the initialised state) are cleared together with it.
class StateBitScope {
  public:
    StateBitScope(SensorState& p_stState, u32 p_nBit) : m_stState(p_stState), m_nBit(p_nBit) {
        m_stState.set(m_nBit);
    }
    ~StateBitScope() {
        if (m_nEndSet != 0) {
            m_stState.set(m_nEndSet);
        }
        m_stState.clear(m_nBit | m_nEndCleared);
    }
    StateBitScope(const StateBitScope&) = delete;
    StateBitScope& operator=(const StateBitScope&) = delete;

    void setAtEnd(u32 p_nMask) { m_nEndSet |= p_nMask; }
    void clearAtEnd(u32 p_nMask) { m_nEndCleared |= p_nMask; }

  private:
    SensorState& m_stState;
    u32 m_nBit;
    u32 m_nEndSet = 0;
    u32 m_nEndCleared = 0;
};

class SensorThreadBox : public GThread {
  public:
    using GThread::GThread;
    ControllerSide side;
};

inline ControllerSide& ISensorController::side() const {
    return static_cast<SensorThreadBox*>(m_pSensorThread)->side;
}

// Guard of the locked public operations: m_objMutex through KTMutexManager,
// then the controller's own table lock.
class ApiLock {
  public:
    ApiLock(ISensorController* ctrl, const char* file, int line)
        : m_guard(&ctrl->m_objMutex, file, line), m_side(ctrl->side()) {
        // A sensor pass waiting for the tables goes first; it waits a bounded time.
        for (int n = 0; n < kPassFirstPolls && m_side.bPassWaiting.load(); ++n) {
            std::this_thread::sleep_for(kPassPoll);
        }
        m_side.objTableMutex.lock();
    }
    ~ApiLock() { m_side.objTableMutex.unlock(); }

    // Debug and sanitizer builds (SNS_ASSERT_TABLES_HELD): the operations that
    // touch the tables without taking the lock run on the thread that holds
    // it, or while the controller is not running (init before its thread
    // starts, tests on laid-out tables). Anything else aborts.
    static void assertTablesHeld(const ISensorController& ctrl, const char* func) {
        if (ctrl.side().objTableMutex.heldHere() || !ctrl.m_stState.any(SensorState::bInitialized)) {
            return;
        }
        fprintf(stderr, "%s: the scheme tables are touched without the table lock\n", func);
        abort();
    }

  private:
    ApiLock(const ApiLock&) = delete;
    ApiLock& operator=(const ApiLock&) = delete;
    KTMutexManager m_guard;
    ControllerSide& m_side;
};

#define SNS_API_LOCK() ApiLock snsApiLock_(this, __FILE__, __LINE__)

#ifdef SENSOR_CHECK_LOCKS
#define SNS_ASSERT_TABLES_HELD() ApiLock::assertTablesHeld(*this, __PRETTY_FUNCTION__)
#else
#define SNS_ASSERT_TABLES_HELD() ((void)0)
#endif

// Positions of the daily window in every row: start hour, start minute, end
// hour, end minute.
constexpr u32 kPosStartHour = 1;
constexpr u32 kPosStartMin = 2;
constexpr u32 kPosEndHour = 3;
constexpr u32 kPosEndMin = 4;

// The word a handler's value points at, 0 without one.
inline u32 valueAt(const void* p_pVal) {
    return p_pVal != nullptr ? *static_cast<const u32*>(p_pVal) : 0;
}

// The first record of the key-command map with the key (found through an
// index of the table), or null with the debug line of a failed lookup.
const keycmd* findKeyCmd(const keycmd* p_pKeyCmdMap, int p_nKeyCmdSum, u32 p_nKey);
// A handler column of the key list as the member pointer and its name text
// ("&ISensorController::doIaCmd"); NULL gives nullptr and "NULL". A row
// macro passes its handler h as SNS_KC_HANDLER(SNS_KC_NONE_##h, h) and
// SNS_KC_HANDLER_NAME(SNS_KC_NONE_NAME_##h, #h), so that NULL is not expanded.
#define SNS_KC_SECOND(a, b, ...) b
#define SNS_KC_PICK(...) SNS_KC_SECOND(__VA_ARGS__, ~)
#define SNS_KC_NONE_NULL ~, nullptr
#define SNS_KC_NONE_NAME_NULL ~, "NULL"
#define SNS_KC_HANDLER(probe, h) SNS_KC_PICK(probe, &ISensorController::h)
#define SNS_KC_HANDLER_NAME(probe, text) SNS_KC_PICK(probe, "&ISensorController::" text)

// The handler of the key's slot in the key list, nullptr for none.
SensorHandler slotHandler(u32 p_nKey);

// Count of row layouts laid out so far in the process; a new key-command map
// (built by init and by the test layout once the rows stand) makes a new one.
unsigned rowLayoutGeneration();

// The scheme tables as init lays them out: nSchemeSum user rows and the
// factory row, nKeyValSum zeroed records each, in one block that row 0 starts,
// and the row pointers (nSchemeSum + 1). freeSchemeRows releases both; null is
// nothing to free.
KeyVal** newSchemeRows(u32 p_nSchemeSum, u32 p_nKeyValSum);
void freeSchemeRows(KeyVal** p_ppRows);

// Position of the first record of the row holding p_nKey, or -1.
inline int findKeyInRow(const KeyVal* p_pRow, u32 p_nCount, u32 p_nKey) {
    for (u32 i = 0; i < p_nCount; ++i) {
        if (p_pRow[i].key == p_nKey) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Flags of the object shared by host threads and the sensor thread: plain
// bools, read and written whole with atomic operations.
inline bool loadFlag(const bool& p_bFlag) {
    return __atomic_load_n(&p_bFlag, __ATOMIC_SEQ_CST);
}
inline void storeFlag(bool& p_bFlag, bool p_bVal) {
    __atomic_store_n(&p_bFlag, p_bVal, __ATOMIC_SEQ_CST);
}
inline bool exchangeFlag(bool& p_bFlag, bool p_bVal) {
    return __atomic_exchange_n(&p_bFlag, p_bVal, __ATOMIC_SEQ_CST);
}

// The pending pass-key request: a channel and a command in two words. The
// writer publishes the command, then the channel; the channel's sensor thread
// claims the request by taking the channel, and only then takes the command,
// so a request is served at most once and a newer one replaces it.
inline void postPassRequest(int p_nChannel, int p_nCmd) {
    ISensorController::m_nPassKeycmd.store(p_nCmd, std::memory_order_relaxed);
    ISensorController::m_nChanneldDosomething.store(p_nChannel, std::memory_order_release);
}
// The command of a request for p_nChannel, -1 when there is none or a later
// request for the channel took its command.
inline int takePassRequest(int p_nChannel) {
    int nExpected = p_nChannel;
    if (!ISensorController::m_nChanneldDosomething.compare_exchange_strong(
            nExpected, -1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return -1;
    }
    return ISensorController::m_nPassKeycmd.exchange(-1, std::memory_order_acquire);
}

// Reads a scheme file by key into a row that already holds values: the first
// record of each key sets its value, so a short file or one of another layout
// leaves the row's keys and order intact. A short file is reported as
// keyValFromFile reports it, a missing one too with p_bReportMissing; the
// notice of unknown keys names p_stSite. A file that is missing, or that
// cannot be read (reported), leaves the row.
StoredRead loadSchemeRow(const std::string& p_strName, KeyVal* p_pRow, u32 p_nCount, bool p_bReportMissing,
                         const SnsSite& p_stSite);
