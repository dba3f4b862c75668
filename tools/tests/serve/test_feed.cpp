// The feed of a channel's picture, in the process with a session on a copy of
// the demo device: a change made through the session's operations is in the
// frames that leave after its reply (at most the one in flight lacks it),
// for every kind of stage it touches; a feed nobody watches renders nothing,
// changes or not.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ChannelPicture.h"
#include "Operations.h"
#include "PictureFeed.h"
#include "SensorKeys.h"
#include "Startup.h"

namespace {

// Keeps every frame it is handed.
class Recorder : public FrameSink {
  public:
    bool ready() override { return true; }
    bool push(const std::shared_ptr<const PictureFrame>& f) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(f);
        m_cond.notify_all();
        return true;
    }
    // The frames after the first `count`, waiting until there are `more`.
    std::vector<std::shared_ptr<const PictureFrame>> after(size_t count, size_t more) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::seconds(20), [&] { return m_frames.size() >= count + more; });
        return std::vector<std::shared_ptr<const PictureFrame>>(m_frames.begin() + static_cast<long>(count),
                                                                m_frames.end());
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.size();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::shared_ptr<const PictureFrame>> m_frames;
};

class PictureFeedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        s.opts.scratch = true;
        std::string err;
        int status = 0;
        ASSERT_TRUE(state.create("sensor-feed-test", err)) << err;
        ASSERT_EQ(1, openDevice(s, state.path(), SENSOR_DEMO_DEVICE, scratch, err, status)) << err;
        startControllers(s, 1);
        // A fixed device clock: the time on the picture is part of its state.
        auto lock = s.lock();
        ASSERT_TRUE(op::simClock(s, "12:00"));
    }
    void TearDown() override { stopControllers(s); }

    void set(unsigned key, int value) {
        auto lock = s.lock();
        ASSERT_TRUE(op::setValue(s, 1, key, value, false, true).done()) << key;
    }
    // The frame of that number rendered from the channel's state now.
    std::vector<uint8_t> expected(uint64_t number) {
        picsim::Renderer r;
        std::vector<uint8_t> jpeg;
        std::string err;
        picsim::encodeJpeg(r.render(channelPicture(s, 1), number, kPictureWidth, kPictureHeight),
                           PictureFeeds::kJpegQuality, jpeg, err);
        return jpeg;
    }

    Session s;
    TempDir state;
    TempDir scratch;
};

TEST_F(PictureFeedTest, AChangeIsInTheFramesAfterItsReply) {
    struct Change {
        const char* what;
        unsigned key;
        int value;
    };
    // Tone, optics, light, focus and geometry, each a stage of its own.
    const Change changes[] = {
        {"brightness", KEY_BRIGHTNESS, 85},
        {"sharpness", KEY_SHARPNESS, 90},
        {"far IR at night", KEY_IR_MANUAL_STRG_FAR, 90},
        {"focus position", KEY_MF_POSITION, 40000},
        {"mirror", KEY_MIRROR, 1},
        {"zoom", KEY_MZ_POSITION, 20000},
    };
    {
        auto lock = s.lock();
        op::simDayNight(s, 1, true);
    }
    set(KEY_IR_MODE, 1);
    set(KEY_AUTO_FOCUS_MODE, 0);
    PictureFeeds feeds(s);
    auto rec = std::make_shared<Recorder>();
    std::string err;
    ASSERT_TRUE(feeds.attach(1, rec, 1, err)) << err;
    rec->after(0, 1);
    for (const Change& c : changes) {
        const std::vector<uint8_t> before = expected(1);
        set(c.key, c.value);
        const size_t replied = rec->count();
        ASSERT_NE(before, expected(1)) << c.what << " changes nothing the picture shows";
        const auto frames = rec->after(replied, 3);
        ASSERT_GE(frames.size(), 3u) << c.what;
        // The frame in flight at the reply may be of the state before; the
        // ones after it show the change.
        const size_t first = frames[0]->jpeg == expected(frames[0]->number) ? 0 : 1;
        for (size_t i = first; i < frames.size(); ++i) {
            EXPECT_EQ(expected(frames[i]->number), frames[i]->jpeg) << c.what << ": frame " << i << " after";
        }
    }
    feeds.detach(1, rec.get());
}

TEST_F(PictureFeedTest, NobodyWatchingNothingIsRendered) {
    PictureFeeds feeds(s);
    for (int v : {20, 80, 40}) {
        set(KEY_BRIGHTNESS, v);
        set(KEY_MIRROR, v > 50 ? 1 : 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0u, feeds.framesRendered());
    // A viewer that comes and goes leaves the feed asleep again.
    auto rec = std::make_shared<Recorder>();
    std::string err;
    ASSERT_TRUE(feeds.attach(1, rec, 1, err)) << err;
    rec->after(0, 1);
    feeds.detach(1, rec.get());
    const uint64_t rendered = feeds.framesRendered();
    set(KEY_BRIGHTNESS, 70);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(feeds.framesRendered(), rendered + 1);  // at most the frame in flight at the detach
}

}  // namespace
