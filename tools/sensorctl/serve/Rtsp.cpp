/*
 * Serves the channels as GStreamer RTSP mounts from a main loop on a thread of its own. When a
 * channel's media is made, onMediaConfigure wraps its appsrc in a sink and attaches that to the
 * feed, whose thread then pushes JPEG frames into the pipeline. When the media is unprepared, the
 * sink is closed and detached. stop() ends the loop before it releases what start() built.
 */
#include "Rtsp.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A client's stream of a channel: frames into the media's appsrc. The
// source queues at most a few frames; past that the feed drops them for it.
// A frame of a number already sent (one made at once after a change) is
// left out: the stream keeps one frame a period.
class AppSrcSink : public FrameSink {
  public:
    // The sink holds its own reference to the appsrc, because the feed can keep the sink a little
    // longer than the media keeps the element.
    explicit AppSrcSink(GstAppSrc* src) : m_src(src) { gst_object_ref(m_src); }
    ~AppSrcSink() override { gst_object_unref(m_src); }

    // With frames of 200,000 bytes, five waiting ones reach the limit and a sixth is not offered.
    bool ready() override { return !m_closed && gst_app_src_get_current_level_bytes(m_src) < 1000000; }

    bool push(const std::shared_ptr<const PictureFrame>& f) override {
        if (m_closed)
            return false;
        if (!m_started) {
            // Time stamps count from the first frame this sink gets, so a stream opened late still
            // begins at 0.
            m_first = f->number;
            m_started = true;
        } else if (f->number <= m_last && f->fps == m_fps) {
            return true;
        }
        m_last = f->number;
        // Caps describe the buffers after them, so they go out before the first push and again
        // when rate or size differs. The zeros in the fields make the first frame set them.
        if (f->fps != m_fps || f->width != m_width || f->height != m_height) {
            m_fps = f->fps;
            m_width = f->width;
            m_height = f->height;
            GstCaps* caps =
                gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, m_width, "height", G_TYPE_INT,
                                    m_height, "framerate", GST_TYPE_FRACTION, m_fps, 1, nullptr);
            gst_app_src_set_caps(m_src, caps);
            gst_caps_unref(caps);
        }
        // A copy, since the frame is shared with the feed's other sinks.
        GstBuffer* buf = gst_buffer_new_memdup(f->jpeg.data(), f->jpeg.size());
        const guint64 n = f->number >= m_first ? f->number - m_first : 0;
        // With a first number of 100 and a steady 25 fps, frame 150 is stamped 2 s. Frames left
        // out leave a gap and do not shift the later ones.
        GST_BUFFER_PTS(buf) = gst_util_uint64_scale(n, GST_SECOND, static_cast<guint64>(m_fps));
        GST_BUFFER_DURATION(buf) = gst_util_uint64_scale(1, GST_SECOND, static_cast<guint64>(m_fps));
        // The push takes over the buffer whatever it returns, so there is no unref here. A false
        // result makes the feed detach this sink.
        return gst_app_src_push_buffer(m_src, buf) == GST_FLOW_OK;
    }

    void close() override { m_closed = true; }

  private:
    GstAppSrc* m_src;
    // Atomic because close() comes from other threads than the feed's; the fields below are
    // touched by push() alone.
    std::atomic<bool> m_closed{false};
    bool m_started = false;
    uint64_t m_first = 0;
    uint64_t m_last = 0;
    int m_fps = 0, m_width = 0, m_height = 0;
};

// Data of a factory's signal handler. Impl::mounts holds each one by pointer, so its address stays
// the same while the vector grows.
struct Mount {
    FrameSource* feeds;
    int channel;
};

// Belongs to the "unprepared" handler: freePlaying deletes it when the closure goes.
struct Playing {
    FrameSource* feeds;
    int channel;
    std::shared_ptr<AppSrcSink> sink;
};

void onUnprepared(GstRTSPMedia*, gpointer data) {
    Playing* p = static_cast<Playing*>(data);
    // The flag comes first: the feed may be working through a copy of its sinks taken before the
    // detach.
    p->sink->close();
    p->feeds->detach(p->channel, p->sink.get());
}

void freePlaying(gpointer data, GClosure*) {
    delete static_cast<Playing*>(data);
}

// A client made the channel's media: its appsrc becomes a sink of the feed.
void onMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data) {
    const Mount* m = static_cast<const Mount*>(data);
    GstElement* element = gst_rtsp_media_get_element(media);
    // "src" is the name in the launch line of start(). The lookup returns a reference, dropped
    // once the sink has its own.
    GstElement* src = gst_bin_get_by_name_recurse_up(GST_BIN(element), "src");
    gst_object_unref(element);
    if (src == nullptr)
        return;
    auto sink = std::make_shared<AppSrcSink>(GST_APP_SRC(src));
    gst_object_unref(src);
    std::string err;
    // maxSinks() is one above the limit for MJPEG viewers, so those alone cannot fill the feed.
    if (!m->feeds->attach(m->channel, sink, m->feeds->maxSinks(), err)) {
        sink->close();
        return;
    }
    g_signal_connect_data(media, "unprepared", G_CALLBACK(onUnprepared),
                          new Playing{m->feeds, m->channel, sink}, freePlaying, GConnectFlags(0));
}

}  // namespace

struct RtspServer::Impl {
    FrameSource& feeds;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GstRTSPServer* server = nullptr;
    guint source = 0;
    std::thread thread;
    std::vector<std::unique_ptr<Mount>> mounts;
    int port = 0;
    explicit Impl(FrameSource& f) : feeds(f) {}
};

RtspServer::RtspServer(FrameSource& feeds) : m(new Impl(feeds)) {}

RtspServer::~RtspServer() {
    stop();
}

bool RtspServer::start(const std::string& host, int port, int channels, std::string& err) {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
    m->context = g_main_context_new();
    m->loop = g_main_loop_new(m->context, FALSE);
    m->server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(m->server, host.c_str());
    gst_rtsp_server_set_service(m->server, std::to_string(port).c_str());
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(m->server);
    for (int ch = 1; ch <= channels; ++ch) {
        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(
            factory, "( appsrc name=src is-live=true format=time ! rtpjpegpay name=pay0 pt=26 )");
        // One pipeline per channel, however many clients play it.
        gst_rtsp_media_factory_set_shared(factory, TRUE);
        m->mounts.emplace_back(new Mount{&m->feeds, ch});
        g_signal_connect(factory, "media-configure", G_CALLBACK(onMediaConfigure), m->mounts.back().get());
        gst_rtsp_mount_points_add_factory(mounts, ("/ch" + std::to_string(ch)).c_str(), factory);
    }
    g_object_unref(mounts);
    // The address is bound here, and 0 means it failed. stop() copes with the half-built state, in
    // which no thread runs yet.
    m->source = gst_rtsp_server_attach(m->server, m->context);
    if (m->source == 0) {
        err = "cannot serve RTSP on " + host + ":" + std::to_string(port);
        stop();
        return false;
    }
    // Asked of the server, because with port 0 the system picks the number.
    m->port = gst_rtsp_server_get_bound_port(m->server);
    m->thread = std::thread([this] { g_main_loop_run(m->loop); });
    return true;
}

// Can be called again, and after a failed start: each part is released only if it is there and is
// then cleared. The loop's thread is joined first, so it runs no callbacks while the server is
// taken down.
void RtspServer::stop() {
    if (m->loop != nullptr && m->thread.joinable()) {
        g_main_loop_quit(m->loop);
        m->thread.join();
    }
    if (m->source != 0) {
        // Source ids count per context, so the id is looked up in this one; g_source_remove()
        // would search the default context.
        GSource* source = g_main_context_find_source_by_id(m->context, m->source);
        if (source != nullptr)
            g_source_destroy(source);
        m->source = 0;
    }
    if (m->server != nullptr) {
        g_object_unref(m->server);
        m->server = nullptr;
    }
    if (m->loop != nullptr) {
        g_main_loop_unref(m->loop);
        m->loop = nullptr;
    }
    if (m->context != nullptr) {
        g_main_context_unref(m->context);
        m->context = nullptr;
    }
}

int RtspServer::port() const {
    return m->port;
}

std::string RtspServer::url(const std::string& host, int ch) const {
    // A colon marks an IPv6 literal, which needs brackets to keep its colons apart from the
    // port's: "::1" becomes "[::1]".
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return "rtsp://" + shown + ":" + std::to_string(m->port) + "/ch" + std::to_string(ch);
}
