// How long a change takes to reach the preview: from the session operation
// that sets a value (what the JSON API and ONVIF call) to the first frame of
// the channel's feed that shows it, for each kind of change, on the feed of
// sensorctl serve with a viewer attached. Changes come at random phases of
// the frame period. A frame shows a change when it is, byte for byte, the
// frame of that number rendered from the state after the change (checked
// after the run, so the checks do not compete with the feed).
// Usage: serve_preview [CHANGES_PER_KIND]   (default 24; run under taskset -c 0,1 for two cores)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "ChannelPicture.h"
#include "Operations.h"
#include "PictureFeed.h"
#include "SensorKeys.h"
#include "Startup.h"

using Clock = std::chrono::steady_clock;

namespace {

// Every frame the feed hands over, with the time it left the feed.
class Recorder : public FrameSink {
  public:
    struct Shot {
        Clock::time_point at;
        std::shared_ptr<const PictureFrame> frame;
    };
    bool ready() override { return true; }
    bool push(const std::shared_ptr<const PictureFrame>& f) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shots.push_back({Clock::now(), f});
        m_cond.notify_all();
        return true;
    }
    // Waits for the frame after the first `count`.
    void waitPast(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::seconds(5), [&] { return m_shots.size() > count; });
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shots.size();
    }
    std::vector<Shot> shots() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shots;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Shot> m_shots;
};

struct Kind {
    const char* name;
    unsigned key;
    int a, b;
    std::vector<std::pair<unsigned, int>> setup;  // set first
    bool night;
};

struct Change {
    Clock::time_point at;  // the operation was called
    size_t after;          // frames handed over before it returned
    picsim::State state;   // what the channel holds afterwards
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The first frame after the change's reply that shows it: its latency and
// how many frames left after the reply without it (-1 latency: none).
void judge(const Change& c, const std::vector<Recorder::Shot>& shots, double& latency, int& stale) {
    latency = -1;
    stale = 0;
    for (size_t i = c.after; i < shots.size(); ++i) {
        const PictureFrame& f = *shots[i].frame;
        picsim::Renderer r;
        std::vector<uint8_t> jpeg;
        std::string err;
        picsim::encodeJpeg(r.render(c.state, f.number, kPictureWidth, kPictureHeight),
                           PictureFeeds::kJpegQuality, jpeg, err);
        if (jpeg == f.jpeg) {
            latency = ms(shots[i].at - c.at);
            return;
        }
        ++stale;
    }
}

int run(int argc, char** argv) {
    const int changes = argc > 1 ? std::max(2, atoi(argv[1])) : 24;
    Session s;
    s.opts.scratch = true;
    TempDir state;
    TempDir scratch;
    std::string err;
    int status = 0;
    if (!state.create("sensor-preview", err) ||
        openDevice(s, state.path(), SENSOR_DEMO_DEVICE, scratch, err, status) == 0) {
        fprintf(stderr, "serve_preview: %s\n", err.c_str());
        return 1;
    }
    startControllers(s, 1);
    {
        // A fixed device clock: the time on the picture is part of its state.
        auto lock = s.lock();
        op::simClock(s, "12:00");
    }
    const std::vector<Kind> kinds = {
        {"brightness (tone)", KEY_BRIGHTNESS, 30, 70, {}, false},
        {"contrast (tone)", KEY_CONTRAST, 30, 70, {}, false},
        {"saturation (tone)", KEY_SATURATION, 20, 80, {}, false},
        {"sharpness (optics)", KEY_SHARPNESS, 30, 80, {}, false},
        {"IR far, night (light)", KEY_IR_MANUAL_STRG_FAR, 20, 80, {{KEY_IR_MODE, 1}}, true},
        {"focus (optics)", KEY_MF_POSITION, 10000, 40000, {{KEY_AUTO_FOCUS_MODE, 0}}, false},
        {"mirror (geometry)", KEY_MIRROR, 0, 1, {}, false},
        {"zoom (geometry)", KEY_MZ_POSITION, 0, 20000, {}, false},
    };
    std::mt19937 random(7);
    printf("%-24s %7s %9s %9s %9s %7s %6s\n", "change", "changes", "mean ms", "p90 ms", "max ms", "max/P",
           "stale");
    int status_ = 0;
    for (const Kind& k : kinds) {
        {
            auto lock = s.lock();
            op::simDayNight(s, 1, k.night);
            for (const auto& [key, value] : k.setup) op::setValue(s, 1, key, value, false, true);
            op::setValue(s, 1, k.key, k.a, false, true);
        }
        PictureFeeds feeds(s);
        auto rec = std::make_shared<Recorder>();
        if (!feeds.attach(1, rec, 1, err)) {
            fprintf(stderr, "serve_preview: %s\n", err.c_str());
            return 1;
        }
        rec->waitPast(1);
        std::vector<Change> made;
        for (int i = 0; i < changes; ++i) {
            // A random phase of the period, then the change.
            std::this_thread::sleep_for(std::chrono::microseconds(60000 + random() % 40000));
            Change c;
            c.at = Clock::now();
            {
                auto lock = s.lock();
                op::setValue(s, 1, k.key, i % 2 == 0 ? k.b : k.a, false, true);
            }
            c.after = rec->count();
            c.state = channelPicture(s, 1);
            made.push_back(std::move(c));
        }
        rec->waitPast(rec->count() + 2);
        feeds.detach(1, rec.get());
        const std::vector<Recorder::Shot> shots = rec->shots();
        std::vector<double> latencies;
        int staleMost = 0;
        const int fps = picsim::frameRate(made.back().state);
        for (const Change& c : made) {
            double latency;
            int stale;
            judge(c, shots, latency, stale);
            if (latency < 0) {
                fprintf(stderr, "serve_preview: %s: no frame showed a change\n", k.name);
                status_ = 1;
                continue;
            }
            latencies.push_back(latency);
            staleMost = std::max(staleMost, stale);
        }
        if (latencies.empty())
            continue;
        std::sort(latencies.begin(), latencies.end());
        double sum = 0;
        for (double l : latencies) sum += l;
        const double p90 = latencies[std::min(latencies.size() - 1, latencies.size() * 9 / 10)];
        printf("%-24s %7zu %9.1f %9.1f %9.1f %7.2f %6d\n", k.name, latencies.size(),
               sum / static_cast<double>(latencies.size()), p90, latencies.back(),
               latencies.back() * fps / 1000.0, staleMost);
        fflush(stdout);
    }
    stopControllers(s);
    return status_;
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
