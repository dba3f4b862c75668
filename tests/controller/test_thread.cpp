// The sensor thread: switches by day/night and by time (also on an LPR
// device), field-of-view requests served once, and host calls beside passes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "DevicePath.h"
#include "ControllerInternal.h"
#include "InitFixture.h"

using namespace testsupport;

namespace {

// Returns a copy of the records with the scheme's window set from h1:m1 to h2:m2. The tests treat
// the start as inside the window and the end as outside; four zeros stand for a scheme without a
// window.
std::vector<KeyVal> window(std::vector<KeyVal> rec, u32 h1, u32 m1, u32 h2, u32 m2) {
    rec = withValue(rec, KEY_SCHEME_START_HOUR, h1);
    rec = withValue(rec, KEY_SCHEME_START_MIN, m1);
    rec = withValue(rec, KEY_SCHEME_END_HOUR, h2);
    return withValue(rec, KEY_SCHEME_END_MIN, m2);
}

// Adds up the comparison results, so it counts the set calls of all keys and channels since the
// log was last cleared.
size_t setCalls() {
    size_t n = 0;
    for (const iasim::Call& c : iasim::calls()) n += c.opt == IA_CMD_OPT_SET;
    return n;
}

// Fixture for tests that mostly run sensor passes by calling sensorThread() on the test thread.
// That lets them change the clock or the day/night state between two passes and know exactly which
// pass made which calls.
class SensorThreadTest : public InitTest {
  protected:
    // Starts a controller just to copy its factory table, then shuts it down again. The test can
    // then write scheme files built from that table and load them with the next start.
    std::vector<KeyVal> demoFactory(const std::string& detail = kDemoDetail) {
        start(detail);
        std::vector<KeyVal> fct = factory();
        ctrl().uinit();
        return fct;
    }

    // The position in the list is the scheme number. Call it before the start that should load the
    // files.
    void writeSchemes(const std::vector<std::vector<KeyVal>>& schemes) {
        for (size_t s = 0; s < schemes.size(); ++s) {
            root()->writeFile(schemeFile(1, static_cast<int>(s)), recordsText(schemes[s]));
        }
    }

    // One pass on the test thread; true when it applied values.
    bool pass() {
        // Cleared before the pass, so the count covers this pass alone, and the log stays readable
        // for the test afterwards.
        iasim::clearCalls();
        ctrl().sensorThread();
        return setCalls() > 0;
    }
};

TEST_F(SensorThreadTest, DayNightModeFollowsState) {
    const std::vector<KeyVal> fct = demoFactory();
    // Scheme 0 carries the day/night mode, 2. Scheme 1 differs in brightness, so a switch between
    // the two has a value to apply and shows up as a set call.
    writeSchemes({withValue(fct, KEY_SCHEME_MODE, 2), withValue(fct, KEY_BRIGHTNESS, 70), fct, fct});
    // Night is set before the start, so the controller is already in scheme 1 when the steps
    // begin.
    iasim::setDayNight(0, 1);
    restart();
    EXPECT_EQ(1, Access::curScheme(ctrl()));

    struct Step {
        int state;
        int scheme;
        bool applied;
    };
    // Repeating a state must apply nothing; a changed state must switch the scheme and apply
    // values in the same pass.
    for (const Step& st : {Step{1, 1, false}, Step{0, 0, true}, Step{0, 0, false}, Step{1, 1, true}}) {
        SCOPED_TRACE(::testing::Message() << st.state << " -> " << st.scheme);
        iasim::setDayNight(0, st.state);
        EXPECT_EQ(st.applied, pass());
        EXPECT_EQ(st.scheme, Access::curScheme(ctrl()));
    }

    // No switch while a whole table is applied elsewhere, nor with automatic selection off.
    iasim::setDayNight(0, 0);
    Access::state(ctrl()).set(SensorState::bRestoringLast);
    EXPECT_FALSE(pass());
    EXPECT_EQ(1, Access::curScheme(ctrl()));
    // Cleared before the mode is turned off, so the next check depends on the automatic selection
    // alone.
    Access::state(ctrl()).clear(SensorState::bRestoringLast);
    ASSERT_TRUE(ctrl().setParamMode(0));
    EXPECT_FALSE(pass());
    EXPECT_EQ(1, Access::curScheme(ctrl()));
    // The day state set earlier is still waiting, so the first pass with selection on again moves
    // from scheme 1 to 0.
    ASSERT_TRUE(ctrl().setParamMode(1));
    EXPECT_TRUE(pass());
    EXPECT_EQ(0, Access::curScheme(ctrl()));
}

TEST_F(SensorThreadTest, TimeModeFollowsWindows) {
    const std::vector<KeyVal> fct = demoFactory();
    // Scheme 0 covers 08:00 to 18:00 and scheme 2 covers 06:00 to 09:00, overlapping for an hour.
    // Schemes 1 and 3 have no window.
    writeSchemes({window(withValue(fct, KEY_SCHEME_MODE, 1), 8, 0, 18, 0), window(fct, 0, 0, 0, 0),
                  window(withValue(fct, KEY_BRIGHTNESS, 70), 6, 0, 9, 0), window(fct, 0, 0, 0, 0)});
    restart();
    EXPECT_EQ(0, Access::curScheme(ctrl()));

    struct Step {
        int hour;
        int minute;
        int scheme;
        bool applied;
    };
    // 08:00 to 09:00 lies in two windows: the lower scheme wins; 18:00 is in none.
    const Step steps[] = {{7, 59, 2, true},  {8, 30, 0, true}, {8, 0, 0, false},
                          {18, 0, 0, false}, {6, 0, 2, true},  {18, 0, 0, true}};
    // Outside all windows the controller uses scheme 0. That is why 18:00 applies nothing when it
    // follows 08:00, already in scheme 0, but does apply values when it follows 06:00, in scheme
    // 2.
    for (const Step& st : steps) {
        SCOPED_TRACE(::testing::Message() << st.hour << ":" << st.minute);
        hostsim::setClock(st.hour, st.minute);
        EXPECT_EQ(st.applied, pass());
        EXPECT_EQ(st.scheme, Access::curScheme(ctrl()));
    }
}

TEST_F(SensorThreadTest, LprDeviceAppliesWholeSchemesAtWindowEdges) {
    // Written before the first start, so both starts in this test see the same device.
    root()->writeMachineInfo(8);
    const std::vector<KeyVal> fct = demoFactory();
    const std::vector<KeyVal> base = window(withValue(fct, KEY_SCHEME_MODE, 1), 0, 0, 0, 0);
    // Scheme 1 is the one used at night and has day/night mode 2, scheme 2 has the window from
    // 10:00 to 14:00, and scheme 0 serves the day outside it.
    writeSchemes({base, window(withValue(fct, KEY_DN_MODE, 2), 0, 0, 0, 0), window(base, 10, 0, 14, 0),
                  window(fct, 0, 0, 0, 0)});
    // The first pass of init finds 12:00 inside scheme 2's window.
    iasim::clearCalls();
    restart();
    EXPECT_EQ(2, Access::curScheme(ctrl()));
    // A whole scheme goes to the layer, not only the values that differ.
    const size_t whole = fct.size() / 2;
    EXPECT_GT(setCalls(), whole);

    struct Step {
        int hour;
        int night;
        int scheme;
        bool applied;
    };
    const Step steps[] = {
        {12, 0, 2, false},  // same window
        {20, 1, 1, true},   // leaves the windows by night
        {21, 1, 1, false},  // still night
        {22, 0, 0, true},   // day outside the windows
        {11, 0, 2, true},   // enters the window again: whole scheme
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.hour);
        hostsim::setClock(st.hour, 0);
        iasim::setDayNight(0, st.night);
        EXPECT_EQ(st.applied, pass());
        EXPECT_EQ(st.scheme, Access::curScheme(ctrl()));
        // The log still holds the calls of the pass just made, because pass() clears it at its
        // start and not at its end.
        if (st.hour == 20) {
            // The night scheme is applied with the day/night mode held at 0; its row keeps 2.
            const std::vector<iasim::Call> dn = iasim::callsOf(KEY_DN_MODE, IA_CMD_OPT_SET);
            ASSERT_FALSE(dn.empty());
            EXPECT_EQ(0, dn.back().words[0]);
            EXPECT_EQ(2u, valueOf(row(1), KEY_DN_MODE));
        }
        if (st.applied) {
            EXPECT_GT(setCalls(), whole);
        }
    }
}

TEST_F(SensorThreadTest, PendingFieldOfViewRequest) {
    root()->writeFile(kSyncFovFile, "zoom1=30208,\nfocus1=1500,\n");
    struct Case {
        int camera;
        int command;
        bool zoomed;
        bool cleared;
    };
    // A request for channel 1 is served and cleared by camera 1, while camera 2 must leave it
    // pending. An unknown command is cleared too, but moves no zoom.
    const Case cases[] = {{1, KEY_MIXSTREAM_THERMAL_TO_VISION_SYNC_FOV, true, true},
                          {2, KEY_MIXSTREAM_THERMAL_TO_VISION_SYNC_FOV, false, false},
                          {1, 999, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.camera << " " << c.command);
        // This controller gets a channel number but no init(), so the request has to be served
        // without loaded tables.
        ISensorController objCtrl;
        objCtrl.setChannelID(c.camera);
        // Channel and command are static members shared by all controllers, so the test can post a
        // request by writing both.
        ISensorController::m_nChanneldDosomething = 1;
        ISensorController::m_nPassKeycmd = c.command;
        iasim::clearCalls();
        {
            StdoutCapture quiet;
            EXPECT_EQ(0, objCtrl.sensorThread());
        }
        const std::vector<iasim::Call> zoom = iasim::callsOf(KEY_MZ_POSITION, IA_CMD_OPT_SET);
        EXPECT_EQ(c.zoomed, !zoom.empty());
        if (c.zoomed) {
            // The position sent is the zoom1 value from the file written above.
            EXPECT_EQ(30208, zoom[0].words[0]);
        }
        EXPECT_EQ(c.cleared ? -1 : 1, ISensorController::m_nChanneldDosomething.load());
        EXPECT_EQ(c.cleared ? -1 : c.command, ISensorController::m_nPassKeycmd.load());
    }
    // The static members outlive the controllers. Resetting them keeps a failed case from leaving
    // a request for the next test.
    ISensorController::m_nChanneldDosomething = -1;
    ISensorController::m_nPassKeycmd = -1;
}

// Requests posted while passes claim them: each is served at most once, in the
// order posted, and the last one always; no other channel claims them.
TEST_F(SensorThreadTest, PassRequestsAreClaimedWhole) {
    // Requests are numbered upwards from 1, so the order of the served list shows reordering and
    // equal neighbours show a double claim.
    const int kPosts = 20000;
    std::atomic<bool> bDone(false);
    std::vector<int> vecServed;
    // A plain int is enough: one thread changes it, and the test reads it after joining that
    // thread.
    int nForeign = 0;
    std::thread objWriter([&] {
        for (int i = 1; i <= kPosts; ++i) postPassRequest(1, i);
        bDone = true;
    });
    std::thread objOther([&] {
        while (!bDone) nForeign += takePassRequest(2) != -1;
    });
    std::thread objReader([&] {
        for (bool bLast = false; !bLast;) {
            // The flag must be read before the claim. If it is set, all posts are done and the
            // claim below sees the last one. Read after the claim, it could hide a request posted
            // in between, and the loop would end without it.
            bLast = bDone;
            const int nCmd = takePassRequest(1);
            if (nCmd != -1) {
                vecServed.push_back(nCmd);
            }
        }
    });
    objWriter.join();
    objOther.join();
    objReader.join();
    EXPECT_EQ(nForeign, 0);
    ASSERT_FALSE(vecServed.empty());
    // Requests may be lost on the way, since a new post can replace one not yet claimed: if 5 and
    // 6 arrive between two claims, 6 alone is served. Nothing replaces the final post, so it must
    // arrive.
    EXPECT_EQ(vecServed.back(), kPosts);
    EXPECT_TRUE(std::is_sorted(vecServed.begin(), vecServed.end()));
    // The list is sorted, so any number served twice would stand next to itself.
    EXPECT_EQ(std::adjacent_find(vecServed.begin(), vecServed.end()), vecServed.end());
    EXPECT_EQ(ISensorController::m_nChanneldDosomething.load(), -1);
    EXPECT_EQ(ISensorController::m_nPassKeycmd.load(), -1);
}

// Host threads posting through the handler while the sensor thread passes.
TEST_F(SensorThreadTest, FieldOfViewRequestsBesidePasses) {
    root()->writeFile(kSyncFovFile, "zoom1=30208,\nfocus1=1500,\n");
    ISensorController objCtrl;
    objCtrl.setChannelID(1);
    std::atomic<int> nPosters(2);
    std::vector<std::thread> vecPosters;
    for (int t = 0; t < 2; ++t) {
        vecPosters.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                objCtrl.doIoCrtl(KEY_MIXSTREAM_THERMAL_TO_VISION_SYNC_FOV, IA_CMD_OPT_SET, nullptr);
            }
            // Counted down after the thread's last post, so the loop below keeps running passes
            // while either poster is active.
            --nPosters;
        });
    }
    {
        StdoutCapture quiet;
        while (nPosters > 0) objCtrl.sensorThread();
        for (std::thread& t : vecPosters) t.join();
        // A request may be posted after the loop's last pass. With the posters joined, this pass
        // serves what is left.
        objCtrl.sensorThread();
    }
    const size_t nZooms = iasim::callsOf(KEY_MZ_POSITION, IA_CMD_OPT_SET).size();
    EXPECT_GE(nZooms, 1u);
    // Two threads post 200 requests each, and a request moves the zoom at most once. The lower
    // bound is one, because posts that arrive between two passes replace each other.
    EXPECT_LE(nZooms, 400u);
    EXPECT_EQ(ISensorController::m_nChanneldDosomething.load(), -1);
    EXPECT_EQ(ISensorController::m_nPassKeycmd.load(), -1);
}

// Host calls beside a thread that keeps switching: no race, no deadlock, rows intact.
TEST_F(SensorThreadTest, HostCallsBesideSwitchingThread) {
    const std::vector<KeyVal> fct = demoFactory();
    writeSchemes({withValue(fct, KEY_SCHEME_MODE, 2), withValue(fct, KEY_BRIGHTNESS, 70), fct, fct});
    // Shortens the thread's waits and is set before the start, so many passes fit into the run of
    // 1.5 seconds.
    hostsim::setWaitScale(0.01);
    start(kDemoDetail, 1, true);

    std::atomic<bool> stop(false);
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            int v = 0;
            ctrl().setParameter(KEY_BRIGHTNESS, i % 100, true);
            ctrl().getParameter(KEY_BRIGHTNESS, v);
        }
    });
    workers.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            ctrl().setParameters(std::string("(2353,") + std::to_string(i % 100) + ")(2337,60)", true);
            ctrl().flush();
        }
    });
    workers.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            // Runs through 0 to 4, so the factory row, 4, is selected as well as the four stored
            // schemes.
            ctrl().setParamScheme(i % 5);
            if (i % 4 == 0) {
                ctrl().getUIStyleFile();
            }
        }
    });
    workers.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            // Flips between day and night every 7 ms, so the sensor thread keeps finding a reason
            // to switch while the other workers call in.
            iasim::setDayNight(0, i % 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    {
        StdoutCapture quiet;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stop = true;
        for (std::thread& t : workers) t.join();
    }
    // The sensor thread would go on switching after the workers end, so it is stopped before the
    // rows are read.
    Access::thread(ctrl())->stop();
    // Compares keys and not values, because the workers have been changing values all along. Rows
    // 0 to 3 are the schemes and row 4 is the factory table.
    for (u32 s = 0; s <= 4; ++s) EXPECT_TRUE(sameKeys(fct, row(s))) << s;
}

}  // namespace
