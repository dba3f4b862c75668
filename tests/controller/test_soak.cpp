// Soak: host threads hammer two channels while their sensor threads switch
// schemes with a flipping day/night state. Bounded in time; run it under the
// thread and address sanitizers too. Checks between rounds: every row and
// every scheme file keeps the factory keys in order, the last flush is what
// the file holds, nothing was reported (the error log stays empty), and
// memory stays flat.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DevicePath.h"
#include "InitFixture.h"
#include "Watchdog.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SOAK_SANITIZED 1
#endif
#endif

namespace {

using Access = SensorControllerTestAccess;
using testsupport::recordsOf;
using testsupport::sameKeys;
using testsupport::schemeFile;
using testsupport::valueOf;

const int kChannels = 2;
const int kHostThreadsPerChannel = 3;
const int kRounds = 6;  // the first one warms up
const auto kRoundLength = std::chrono::milliseconds(350);

// One host call, with its inputs drawn from the channel's keys.
struct HostCall {
    const char* name;
    int weight;
    std::function<void(ISensorController&, const std::vector<u32>&, std::mt19937&)> run;
};

u32 anyKey(const std::vector<u32>& keys, std::mt19937& rng) {
    return keys[std::uniform_int_distribution<size_t>(0, keys.size() - 1)(rng)];
}
int anyValue(std::mt19937& rng) {
    return std::uniform_int_distribution<int>(0, 100)(rng);
}

const std::vector<HostCall>& hostCalls() {
    using C = ISensorController;
    using K = std::vector<u32>;
    using R = std::mt19937;
    static const std::vector<HostCall> calls = {
        {"setParameter", 20,
         [](C& c, const K& k, R& r) {
             c.setParameter(static_cast<int>(anyKey(k, r)), anyValue(r), r() % 4 != 0);
         }},
        {"getParameter", 20,
         [](C& c, const K& k, R& r) {
             int v = 0;
             c.getParameter(static_cast<int>(anyKey(k, r)), v);
         }},
        {"setParameters text", 6,
         [](C& c, const K& k, R& r) {
             std::string text;
             for (int i = 0; i < 3; ++i)
                 text += "(" + std::to_string(anyKey(k, r)) + "," + std::to_string(anyValue(r)) + ")";
             c.setParameters(text, true);
         }},
        {"getParameters", 6,
         [](C& c, const K& k, R& r) {
             std::string out;
             c.getParameters("(" + std::to_string(anyKey(k, r)) + "," + std::to_string(anyKey(k, r)) + ")",
                             out);
         }},
        {"getAllParameters", 4,
         [](C& c, const K&, R&) {
             std::string out;
             c.getAllParameters(out);
         }},
        {"flush", 8, [](C& c, const K&, R&) { c.flush(); }},
        {"setParamScheme", 3,
         [](C& c, const K&, R& r) {
             c.setParamScheme(static_cast<int>(r() % (Access::sysConf(c).nSchemeSum + 1)));
         }},
        {"setParamMode", 2, [](C& c, const K&, R& r) { c.setParamMode(r() % 4 != 0 ? 1 : 0); }},
        {"day/night scheme mode", 2, [](C& c, const K&, R&) { c.setParameter(KEY_SCHEME_MODE, 2, true); }},
        {"getUIStyleFile", 1, [](C& c, const K&, R&) { c.getUIStyleFile(); }},
        {"restore", 4, [](C& c, const K& k, R& r) { c.restore(static_cast<int>(anyKey(k, r))); }},
        {"restoreAeMode", 1, [](C& c, const K&, R&) { c.restoreAeMode(); }},
        {"resetToLastParameters", 2, [](C& c, const K&, R&) { c.resetToLastParameters(); }},
        {"accessors", 6,
         [](C& c, const K&, R& r) {
             int v = anyValue(r) % 2;
             c.getDNMode(v);
             c.setWDRSwitch(v);
             c.getHLCStrength(v);
             c.setIRSwitch(static_cast<int>(r() % 2));
             c.getMirrorValue(v);
             int s = 0;
             c.getParamScheme(s);
             c.getParamMode(s);
             c.getSensorStatus();
         }},
    };
    return calls;
}

// Stored keys that the host may set freely: not the scheme mode and window.
std::vector<u32> freeKeys(ISensorController& c) {
    std::vector<u32> keys;
    const KeyVal* pFct = Access::factory(c);
    for (u32 i = 0; i < Access::keyValSum(c); ++i) {
        const u32 key = pFct[i].key;
        if (key < KEY_SCHEME_MODE || key > KEY_SCHEME_END_MIN)
            keys.push_back(key);
    }
    return keys;
}

// Bytes in use on the heap, every thread's arena included.
size_t heapInUse() {
    return mallinfo2().uordblks;
}

class SoakTest : public testsupport::InitTest {
  protected:
    void SetUp() override {
        InitTest::SetUp();
        hostsim::setWaitScale(0.001);  // a sensor pass every millisecond
        setDebugLevel(1);
    }
    void TearDown() override {
        for (auto& c : m_ctls)
            if (c)
                c->uinit();
        m_ctls.clear();
        InitTest::TearDown();
    }

    // Both channels started at once, as a host may do.
    void startChannels() {
        for (int ch = 1; ch <= kChannels; ++ch) {
            m_ctls.emplace_back(new ISensorController());
            m_ctls.back()->setChannelID(ch);
            m_ctls.back()->setVideoStreamModule(&m_video);
        }
        std::vector<std::thread> starters;
        for (auto& c : m_ctls) starters.emplace_back([&c] { EXPECT_TRUE(c->init(config())); });
        for (std::thread& t : starters) t.join();
        for (auto& c : m_ctls) ASSERT_EQ(c->setParameter(KEY_SCHEME_MODE, 2, true), 0);
    }

    // One round of host threads against the running channels; returns the number of calls.
    long hammer(unsigned seed) {
        std::vector<int> picks;
        for (size_t i = 0; i < hostCalls().size(); ++i)
            picks.insert(picks.end(), hostCalls()[i].weight, int(i));
        std::atomic<bool> bStop(false);
        std::atomic<long> nCalls(0);
        std::vector<std::thread> threads;
        for (int ch = 0; ch < kChannels; ++ch) {
            for (int t = 0; t < kHostThreadsPerChannel; ++t) {
                threads.emplace_back([&, ch, t] {
                    std::mt19937 rng(seed * 100 + ch * 10 + t);
                    ISensorController& c = *m_ctls[ch];
                    while (!bStop) {
                        hostCalls()[picks[rng() % picks.size()]].run(c, m_keys[ch], rng);
                        ++nCalls;
                    }
                });
            }
            // Day and night come and go on each channel.
            threads.emplace_back([&, ch] {
                for (int state = 0; !bStop; state ^= 1) {
                    iasim::setDayNight(ch, state);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        }
        std::this_thread::sleep_for(kRoundLength);
        bStop = true;
        for (std::thread& t : threads) t.join();
        return nCalls;
    }

    // With the host threads gone: stop the switching, flush a known value
    // and check the tables and the files.
    void checkChannel(int ch, int round) {
        ISensorController& c = *m_ctls[ch];
        const int camera = ch + 1;
        const std::string where = "channel " + std::to_string(camera) + " round " + std::to_string(round);
        ASSERT_TRUE(c.setParamMode(0));
        int s = -1;
        c.getParamScheme(s);
        if (static_cast<u32>(s) >= Access::sysConf(c).nSchemeSum) {
            ASSERT_TRUE(c.setParamScheme(0));
        }
        c.getParamScheme(s);
        ASSERT_EQ(c.setParameter(KEY_BRIGHTNESS, 40 + round, true), 0) << where;
        ASSERT_EQ(c.flush(), 0) << where;
        EXPECT_EQ(valueOf(recordsOf(root()->readFile(schemeFile(camera, s))), KEY_BRIGHTNESS),
                  u32(40 + round))
            << where;

        const KeyVal* pFct = Access::factory(c);
        const std::vector<KeyVal> fct(pFct, pFct + Access::keyValSum(c));
        for (u32 r = 0; r < Access::sysConf(c).nSchemeSum; ++r) {
            const KeyVal* p = Access::row(c, r);
            EXPECT_TRUE(sameKeys(std::vector<KeyVal>(p, p + Access::keyValSum(c)), fct))
                << where << " row " << r;
            const std::vector<KeyVal> file = recordsOf(root()->readFile(schemeFile(camera, r)));
            EXPECT_TRUE(sameKeys(file, fct)) << where << " file " << r << ": " << file.size() << " records";
        }
        EXPECT_TRUE(testsupport::sameRecords(
            recordsOf(root()->readFile(schemeFile(camera, s))),
            std::vector<KeyVal>(Access::row(c, s), Access::row(c, s) + Access::keyValSum(c))))
            << where;
        ASSERT_TRUE(c.setParamMode(1));
    }

    void clearSimulatorLogs() {
        iasim::clearCalls();
        m_video.clearNotifications();
        hostsim::clearSystemCommands();
    }

    std::vector<std::unique_ptr<ISensorController>> m_ctls;
    std::vector<std::vector<u32>> m_keys;
};

TEST_F(SoakTest, HostThreadsAndSensorThreadsOnTwoChannels) {
    testsupport::Watchdog dog(240, "soak");
    startChannels();
    for (auto& c : m_ctls) m_keys.push_back(freeKeys(*c));
    ASSERT_FALSE(m_keys[0].empty());

    std::vector<size_t> heap;
    long nCalls = 0;
    for (int round = 0; round < kRounds; ++round) {
        nCalls += hammer(static_cast<unsigned>(round + 1));
        for (int ch = 0; ch < kChannels; ++ch) checkChannel(ch, round);
        clearSimulatorLogs();
        heap.push_back(heapInUse());
    }
    printf("soak: %ld host calls in %d rounds, heap in use after each round: %s\n", nCalls, kRounds,
           ::testing::PrintToString(heap).c_str());
    // Valid calls only: nothing may be reported, a failed write least of all.
    EXPECT_EQ(root()->readFile(kErrorLogFile), "");
    EXPECT_EQ(root()->readFile(kVersionFile), testsupport::versionText(8));

#ifndef SOAK_SANITIZED
    // Memory after the warm-up round against the last round.
    const long long growth = static_cast<long long>(heap.back()) - static_cast<long long>(heap[1]);
    EXPECT_LT(growth, 32 * 1024) << "heap after each round: " << ::testing::PrintToString(heap);
#endif
}

// Every channel stamps the one version file at start; channels may start in parallel.
TEST_F(SoakTest, ParallelStampsOfTheSharedVersionFileAllSucceed) {
    testsupport::Watchdog dog(120, "parallel stamps");
    std::atomic<int> failures(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (setVersion(8) != SNS_SUCCESS)
                    ++failures;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(root()->readFile(kErrorLogFile), "");
    EXPECT_EQ(root()->readFile(kVersionFile), testsupport::versionText(8));
    EXPECT_FALSE(root()->exists("/mnt/mtd/code/config_file/snsversion.cfg.tmp"));
}

}  // namespace
