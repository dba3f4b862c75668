// The RTSP face of sensorctl serve: rtsp://HOST:PORT/ch{n} per channel,
// JPEG over RTP, through GStreamer's RTSP server, fed by the channel's
// picture feed while a client plays it.
#pragma once

#include <memory>
#include <string>

#include "FrameSink.h"

class RtspServer {
  public:
    explicit RtspServer(FrameSource& feeds);
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    // Serves `channels` channels on host:port (port 0: any free one); false with why.
    bool start(const std::string& host, int port, int channels, std::string& err);
    void stop();
    int port() const;
    // The address of a channel's stream, as clients reach it.
    std::string url(const std::string& host, int ch) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};
