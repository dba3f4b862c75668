// Frames of a channel's picture and where they go, without the session (the
// RTSP side includes GStreamer, whose names clash with the host's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct PictureFrame {
    uint64_t number = 0;  // the frame number of the sensor
    int fps = 25;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> jpeg;
};

// Where a feed's frames go.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // False when the sink cannot take a frame now (it is dropped for it).
    virtual bool ready() = 0;
    // False when the sink has gone; the feed then forgets it.
    virtual bool push(const std::shared_ptr<const PictureFrame>& frame) = 0;
    // The server stops: whoever waits on the sink stops waiting.
    virtual void close() {}
};

// What hands out a channel's frames.
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    virtual bool attach(int ch, const std::shared_ptr<FrameSink>& sink, size_t limit, std::string& err) = 0;
    virtual void detach(int ch, const FrameSink* sink) = 0;
    virtual size_t maxSinks() const = 0;
};
