// The table lock: a host call waits while a pass holds it, a pass only tries
// it; and in debug and sanitizer builds, once a controller runs, the
// operations that touch the scheme tables without taking the lock abort
// unless the caller holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CoreFixture.h"

namespace {

TEST(TableLock, AHostCallWaitsForThePassAndAPassOnlyTries) {
    TableLock lock;
    ASSERT_TRUE(lock.try_lock());  // the pass
    EXPECT_TRUE(lock.heldHere());
    std::atomic<bool> bHostIn{false};
    std::thread host([&] {
        EXPECT_FALSE(lock.heldHere());
        lock.lock();
        bHostIn = true;
        EXPECT_TRUE(lock.heldHere());
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(bHostIn.load());
    lock.unlock();
    host.join();
    EXPECT_TRUE(bHostIn.load());
    EXPECT_FALSE(lock.heldHere());

    // Held by another thread, it is not taken by a try.
    std::atomic<bool> bHeld{false};
    std::atomic<bool> bRelease{false};
    std::thread holder([&] {
        lock.lock();
        bHeld = true;
        while (!bRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.unlock();
    });
    while (!bHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(lock.try_lock());
    EXPECT_FALSE(lock.heldHere());
    bRelease = true;
    holder.join();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

}  // namespace

#ifdef SENSOR_CHECK_LOCKS
namespace {

using coretest::Access;

class TableLockCheck : public coretest::CoreTest {};

TEST_F(TableLockCheck, UnlockedTouchOfARunningControllerAborts) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    Access::state(*ctl).set(SensorState::bInitialized);
    u32 v = 0;
    EXPECT_DEATH(ctl->getKeyValFromCache(0, KEY_BRIGHTNESS, v), "without the table lock");
    EXPECT_DEATH(ctl->setKeyValToCache(0, KEY_BRIGHTNESS, 1, false), "without the table lock");
    EXPECT_DEATH(ctl->switch_to(1), "without the table lock");
    KeyVal stRec = {KEY_BRIGHTNESS, 60};
    EXPECT_DEATH(ctl->setParameters(&stRec, 1, true), "without the table lock");

    // A locked operation holds the lock for what it calls.
    EXPECT_EQ(0, ctl->setParameter(KEY_BRIGHTNESS, 60, true));
    EXPECT_EQ(60u, val(0, KEY_BRIGHTNESS));

    // A controller that is not running is one thread's alone.
    Access::state(*ctl).clear(SensorState::bInitialized);
    EXPECT_EQ(5, ctl->getKeyValFromCache(0, KEY_BRIGHTNESS, v));
    EXPECT_EQ(60u, v);
}

}  // namespace
#endif
