// Debug and sanitizer builds: once a controller runs, the operations that
// touch the scheme tables without taking the lock abort unless the caller
// holds it.
#include <gtest/gtest.h>

#include "CoreFixture.h"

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
