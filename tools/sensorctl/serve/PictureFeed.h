// The pictures of sensorctl serve: snapshots, and per channel a feed of JPEG
// frames at the sensor's frame rate for the MJPEG and RTSP streams. A
// channel's feed renders only while it has sinks; each sink is offered the
// newest frame and takes it or lets it go, so a slow one drops frames and
// never holds up the others. A change the simulated layer or video module
// hears is rendered at once, not at the next frame period, and the periods
// go on from that frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChannelPicture.h"
#include "FrameSink.h"

class PictureFeeds : public FrameSource {
  public:
    // Sinks a channel's feed takes at most: MJPEG viewers, and one more for
    // the RTSP stream (its clients share one).
    static constexpr size_t kMaxViewers = 4;
    static constexpr size_t kMaxSinks = kMaxViewers + 1;
    static constexpr int kJpegQuality = 80;

    explicit PictureFeeds(Session& session);
    ~PictureFeeds();
    PictureFeeds(const PictureFeeds&) = delete;
    PictureFeeds& operator=(const PictureFeeds&) = delete;

    // The channel's picture now, as JPEG.
    bool snapshot(int ch, std::vector<uint8_t>& jpeg, std::string& err);
    // Adds a sink to a channel's feed; false (with why) when the feed has
    // `limit` sinks already or the channel does not exist.
    bool attach(int ch, const std::shared_ptr<FrameSink>& sink, size_t limit, std::string& err) override;
    void detach(int ch, const FrameSink* sink) override;
    size_t maxSinks() const override { return kMaxSinks; }
    // Closes and forgets every sink (the server stops).
    void closeAll();
    // Frames rendered so far by all feeds (the figures and tests of idleness).
    uint64_t framesRendered() const;
    // Bytes a watched channel holds at most (renderer, newest frame).
    static size_t bytesPerWatchedChannel();

  private:
    struct Feed;
    void run(Feed& f);
    void offer(Feed& f, std::unique_ptr<picsim::Renderer>& renderer, const picsim::State& state, int fps,
               const std::vector<FrameSink*>& takers);
    // The stand-ins changed: every feed looks again.
    void changed();

    const Session& m_session;
    SimVideoStreamModule& m_video;
    int m_layerListener = 0;
    int m_videoListener = 0;
    FrameClock m_clock;
    std::vector<std::unique_ptr<Feed>> m_feeds;  // by channel - 1
    mutable std::mutex m_countMutex;
    uint64_t m_rendered = 0;
};
