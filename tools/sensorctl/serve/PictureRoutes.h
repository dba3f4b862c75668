// The picture routes of sensorctl serve, apart from the HTTP transport:
// GET /api/channels/{n}/snapshot.jpg and GET /api/channels/{n}/stream.mjpg
// (multipart JPEG at the sensor's frame rate), and the RTSP streams.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "PictureFeed.h"
#include "Rtsp.h"

// One MJPEG viewer: the parts of its multipart body, one frame each. The
// newest frame waits for it; one it was too slow for is dropped.
class MjpegViewer {
  public:
    static const char* const kBoundary;
    static std::string contentType();
    MjpegViewer(PictureFeeds& feeds, int ch);
    ~MjpegViewer();
    // False (with why) when the channel has as many viewers as it takes.
    bool open(std::string& err);
    // The next part, waiting up to `wait`; "" when none came; false once the
    // feed or the server has stopped.
    bool next(std::string& part, std::chrono::milliseconds wait);
    void close();

  private:
    class Mailbox;
    PictureFeeds& m_feeds;
    int m_channel;
    std::shared_ptr<Mailbox> m_box;
};

class PictureService {
  public:
    explicit PictureService(Session& s) : m_feeds(s), m_rtsp(m_feeds) {}
    PictureFeeds& feeds() { return m_feeds; }
    RtspServer& rtsp() { return m_rtsp; }

  private:
    PictureFeeds m_feeds;
    RtspServer m_rtsp;
};
