/*
 * Turns a channel's feed into the parts of one multipart HTTP body. The feed's thread leaves each
 * frame in a one-frame mailbox through push(), and the viewer's thread collects it through next(),
 * which adds boundary and length. open() comes first, as it puts the mailbox on the feed; close()
 * wakes a waiting next() and takes the mailbox off again.
 */
#include "PictureRoutes.h"

#include <condition_variable>
#include <mutex>

const char* const MjpegViewer::kBoundary = "sensorctl-frame";

std::string MjpegViewer::contentType() {
    return std::string("multipart/x-mixed-replace; boundary=") + kBoundary;
}

class MjpegViewer::Mailbox : public FrameSink {
  public:
    bool ready() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A frame not yet taken makes the sink unready, so nothing queues up behind a slow viewer.
        return !m_closed && !m_frame;
    }
    bool push(const std::shared_ptr<const PictureFrame>& f) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed)
                return false;
            m_frame = f;
        }
        m_cond.notify_all();
        return true;
    }
    // The waiting frame, or null after `wait`.
    std::shared_ptr<const PictureFrame> take(std::chrono::milliseconds wait, bool& closed) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, wait, [&] { return m_closed || m_frame; });
        closed = m_closed;
        std::shared_ptr<const PictureFrame> f;
        f.swap(m_frame);
        return f;
    }
    void close() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_cond.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::shared_ptr<const PictureFrame> m_frame;
    bool m_closed = false;
};

MjpegViewer::MjpegViewer(PictureFeeds& feeds, int ch) : m_feeds(feeds), m_channel(ch), m_box(new Mailbox) {}

MjpegViewer::~MjpegViewer() {
    close();
}

bool MjpegViewer::open(std::string& err) {
    return m_feeds.attach(m_channel, m_box, PictureFeeds::kMaxViewers, err);
}

bool MjpegViewer::next(std::string& part, std::chrono::milliseconds wait) {
    bool closed = false;
    const std::shared_ptr<const PictureFrame> f = m_box->take(wait, closed);
    // Closed wins over a frame still waiting: that frame is dropped.
    if (closed)
        return false;
    part.clear();
    if (!f)
        return true;
    part = std::string("--") + kBoundary +
           "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(f->jpeg.size()) + "\r\n\r\n";
    part.append(f->jpeg.begin(), f->jpeg.end());
    part += "\r\n";
    return true;
}

void MjpegViewer::close() {
    // Closed before detached, so a push from the feed's older copy of its sinks is refused.
    // Repeating both is harmless.
    m_box->close();
    m_feeds.detach(m_channel, m_box.get());
}
