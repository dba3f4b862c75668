#include "PictureFeed.h"

#include <algorithm>
#include <chrono>

#include "IaSim.h"

struct PictureFeeds::Feed {
    int channel = 0;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::shared_ptr<FrameSink>> sinks;
    bool stopping = false;
    bool changed = false;  // the stand-ins changed since the feed last looked
    std::thread thread;
};

PictureFeeds::PictureFeeds(Session& session) : m_session(session), m_video(session.video) {
    for (size_t i = 0; i < session.controllers.size(); ++i) {
        std::unique_ptr<Feed> f(new Feed);
        f->channel = static_cast<int>(i + 1);
        Feed& ref = *f;
        f->thread = std::thread([this, &ref] { run(ref); });
        m_feeds.push_back(std::move(f));
    }
    m_layerListener = iasim::addChangeListener([this] { changed(); });
    m_videoListener = m_video.addChangeListener([this] { changed(); });
}

// An unwatched feed sleeps on: it looks afresh when a viewer comes.
void PictureFeeds::changed() {
    for (auto& f : m_feeds) {
        bool watched;
        {
            std::lock_guard<std::mutex> lock(f->mutex);
            watched = !f->sinks.empty();
            f->changed = watched;
        }
        if (watched) {
            f->wake.notify_all();
        }
    }
}

PictureFeeds::~PictureFeeds() {
    iasim::removeChangeListener(m_layerListener);
    m_video.removeChangeListener(m_videoListener);
    for (auto& f : m_feeds) {
        {
            std::lock_guard<std::mutex> lock(f->mutex);
            f->stopping = true;
        }
        f->wake.notify_all();
    }
    for (auto& f : m_feeds) f->thread.join();
}

bool PictureFeeds::snapshot(int ch, std::vector<uint8_t>& jpeg, std::string& err) {
    if (ch < 1 || static_cast<size_t>(ch) > m_feeds.size()) {
        err = "no channel " + std::to_string(ch);
        return false;
    }
    const picsim::State state = channelPicture(m_session, ch);
    picsim::Renderer renderer;
    const picsim::Image& img =
        renderer.render(state, m_clock.frameAt(picsim::frameRate(state)), kPictureWidth, kPictureHeight);
    return picsim::encodeJpeg(img, kJpegQuality, jpeg, err);
}

bool PictureFeeds::attach(int ch, const std::shared_ptr<FrameSink>& sink, size_t limit, std::string& err) {
    if (ch < 1 || static_cast<size_t>(ch) > m_feeds.size()) {
        err = "no channel " + std::to_string(ch);
        return false;
    }
    Feed& f = *m_feeds[static_cast<size_t>(ch - 1)];
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        if (f.sinks.size() >= std::min(limit, kMaxSinks)) {
            err = "channel " + std::to_string(ch) + " has as many viewers as it takes";
            return false;
        }
        f.sinks.push_back(sink);
    }
    f.wake.notify_all();
    return true;
}

void PictureFeeds::detach(int ch, const FrameSink* sink) {
    if (ch < 1 || static_cast<size_t>(ch) > m_feeds.size()) {
        return;
    }
    Feed& f = *m_feeds[static_cast<size_t>(ch - 1)];
    std::lock_guard<std::mutex> lock(f.mutex);
    f.sinks.erase(std::remove_if(f.sinks.begin(), f.sinks.end(),
                                 [&](const std::shared_ptr<FrameSink>& s) { return s.get() == sink; }),
                  f.sinks.end());
}

void PictureFeeds::closeAll() {
    for (auto& f : m_feeds) {
        std::vector<std::shared_ptr<FrameSink>> sinks;
        {
            std::lock_guard<std::mutex> lock(f->mutex);
            sinks.swap(f->sinks);
        }
        for (const auto& s : sinks) s->close();
    }
}

uint64_t PictureFeeds::framesRendered() const {
    std::lock_guard<std::mutex> lock(m_countMutex);
    return m_rendered;
}

size_t PictureFeeds::bytesPerWatchedChannel() {
    // The renderer's pictures (about 28 bytes a pixel) and a frame or two in flight.
    return static_cast<size_t>(kPictureWidth) * kPictureHeight * 32;
}

// A channel's feed: asleep while it has no sinks; otherwise a frame each
// frame period, offered to every sink, and one at once when what the
// picture shows changes (the next period starts from it). Frame numbers
// follow the clock, so a frame made at once may share its number with the
// one before. The renderer is dropped when the last sink goes, so an
// unwatched channel holds no pictures.
void PictureFeeds::run(Feed& f) {
    using Clock = std::chrono::steady_clock;
    std::unique_ptr<picsim::Renderer> renderer;
    picsim::State shown;  // what the last frame was rendered from
    bool haveShown = false;
    Clock::time_point next = Clock::now();
    for (;;) {
        std::vector<std::shared_ptr<FrameSink>> sinks;
        {
            std::unique_lock<std::mutex> lock(f.mutex);
            if (f.sinks.empty()) {
                renderer.reset();
                haveShown = false;
                f.wake.wait(lock, [&] { return f.stopping || !f.sinks.empty(); });
                next = Clock::now();
            } else {
                f.wake.wait_until(lock, next, [&] { return f.stopping || f.changed; });
            }
            if (f.stopping) {
                return;
            }
            const bool changed = f.changed;
            f.changed = false;
            if (f.sinks.empty() || (!changed && Clock::now() < next)) {
                continue;
            }
            sinks = f.sinks;
        }
        const picsim::State state = channelPicture(m_session, f.channel);
        const Clock::time_point now = Clock::now();
        if (now < next) {
            if (haveShown && state == shown) {
                continue;  // a change the picture does not show
            }
            next = now;
        }
        const int fps = picsim::frameRate(state);
        next += std::chrono::microseconds(1000000 / fps);
        if (next < now) {
            next = now;  // behind: no burst to catch up
        }
        std::vector<FrameSink*> takers;
        for (const auto& s : sinks) {
            if (s->ready())
                takers.push_back(s.get());
        }
        if (takers.empty()) {
            continue;  // nobody can take a frame now: none is made
        }
        shown = state;
        haveShown = true;
        offer(f, renderer, state, fps, takers);
    }
}

// One frame of the state, rendered and offered to the sinks that can take it.
void PictureFeeds::offer(Feed& f, std::unique_ptr<picsim::Renderer>& renderer, const picsim::State& state,
                         int fps, const std::vector<FrameSink*>& takers) {
    if (!renderer)
        renderer.reset(new picsim::Renderer);
    auto frame = std::make_shared<PictureFrame>();
    frame->number = m_clock.frameAt(fps);
    frame->fps = fps;
    const picsim::Image& img = renderer->render(state, frame->number, kPictureWidth, kPictureHeight);
    frame->width = img.width;
    frame->height = img.height;
    std::string err;
    if (!picsim::encodeJpeg(img, kJpegQuality, frame->jpeg, err)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_countMutex);
        ++m_rendered;
    }
    std::shared_ptr<const PictureFrame> shared = frame;
    std::vector<const FrameSink*> gone;
    for (FrameSink* s : takers) {
        if (!s->push(shared))
            gone.push_back(s);
    }
    for (const FrameSink* s : gone) detach(f.channel, s);
}
