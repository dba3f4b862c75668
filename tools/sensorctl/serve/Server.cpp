// sensorctl serve: HTTP on cpp-httplib, the page from the embedded files, the
// API of Api.h, live state as Server-Sent Events.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Api.h"
#include "PictureRoutes.h"
#include "Serve.h"
#include "WebAssets.h"

namespace {

const size_t kMaxBody = size_t{64} * 1024;
const int kMaxStreams = 16;
const int kMaxNesting = 16;
// The ONVIF face's paths, named in the answer when the run does not offer it.
const char* const kOnvifPrefix = "/onvif/";

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 's';
    const ssize_t n = write(g_signalPipe[1], &c, 1);
    (void)n;
}

// cpp-httplib listens with a backlog of 5, so that a burst of new
// connections (a page opening its requests, several clients) overflows the
// accept queue and loses some of them. The bound socket is found by its port
// and listened on again with a longer queue.
void widenBacklog(int port) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return;
    }
    while (const dirent* e = readdir(dir)) {
        const int fd = atoi(e->d_name);
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_storage addr = {};
        socklen_t addrSize = sizeof addr;
        if (fd <= 2 || getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addrSize) != 0) {
            continue;
        }
        const int bound = addr.ss_family == AF_INET6
                              ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
        if (bound == port) {
            listen(fd, SOMAXCONN);
        }
    }
    closedir(dir);
}

bool isLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.compare(0, 4, "127.") == 0;
}

bool isWildcard(const std::string& host) {
    return host == "0.0.0.0" || host == "::" || host.empty();
}

// An IPv4 or bracketed IPv6 literal: names cannot be rebound to it.
bool isAddressLiteral(const std::string& host) {
    if (!host.empty() && host.front() == '[') {
        return host.back() == ']';
    }
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return s;
}

// The newest state of every channel, handed to the event streams.
class EventHub {
  public:
    void publish(const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (text == m_text) {
                return;
            }
            m_text = text;
            ++m_seq;
        }
        m_cond.notify_all();
    }
    // Waits up to `wait` for a state newer than `seq`; false once stopped.
    bool next(unsigned long& seq, std::string& text, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, wait, [&] { return m_stopped || m_seq != seq; });
        if (m_stopped) {
            return false;
        }
        if (m_seq != seq) {
            seq = m_seq;
            text = m_text;
        } else {
            text.clear();
        }
        return true;
    }
    void poke() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_poked = true;
        }
        m_cond.notify_all();
    }
    // The watcher's pause between looks; a poke or a stop ends it early.
    bool pause(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, wait, [&] { return m_stopped || m_poked; });
        m_poked = false;
        return !m_stopped;
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_cond.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::string m_text;
    unsigned long m_seq = 0;
    bool m_poked = false;
    bool m_stopped = false;
};

class Server {
  public:
    Server(Session& s, const ServeOutput& output, ServedFace* face)
        : m_s(s), m_output(output), m_face(face), m_api(s), m_pictures(s) {}
    int run();

  private:
    void configure();
    bool bind();
    void announce();
    // The routes in the order they are matched.
    void routes();
    void valueRoutes();
    void schemeRoutes();
    void simRoutes();
    void fileRoutes();
    void errorRoutes();
    bool hostAllowed(const std::string& host) const;
    bool onFace(const std::string& path) const;
    // A refused request: a JSON error, or the face's own form on its paths.
    httplib::Server::HandlerResponse refuse(const httplib::Request& req, httplib::Response& res,
                                            const ApiError& e);
    httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res);
    // Answers one API call: its JSON, or the error of an ApiError.
    template <class F>
    void answer(const httplib::Request& req, httplib::Response& res, F call);
    json body(const httplib::Request& req) const;
    void events(httplib::Response& res);
    void watch();
    // The channel's picture: a snapshot, and the MJPEG stream.
    void pictureRoutes(const std::string& channelPath);
    void mjpeg(int ch, httplib::Response& res);
    bool startRtsp();

    Session& m_s;
    ServeOutput m_output;
    ServedFace* m_face;  // the ONVIF face with --onvif-credentials, else null
    Api m_api;
    PictureService m_pictures;
    httplib::Server m_http;
    EventHub m_hub;
    std::atomic<int> m_streams{0};
    int m_port = 0;
};

void sendError(httplib::Response& res, const ApiError& e) {
    res.status = e.status();
    res.set_content(jsonText(e.body()), "application/json");
}

template <class F>
void Server::answer(const httplib::Request& req, httplib::Response& res, F call) {
    try {
        const json out = call();
        res.status = 200;
        res.set_content(jsonText(out), "application/json");
    } catch (const ApiError& e) {
        sendError(res, e);
    }
    if (req.method != "GET") {
        m_hub.poke();  // the event streams see the change at once
    }
}

json Server::body(const httplib::Request& req) const {
    if (req.body.empty()) {
        return json::object();
    }
    // Deeply nested input is refused before it is parsed.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < req.body.size(); ++i) {
        const char c = req.body[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) {
                throw ApiError(400, "",
                               "the body nests deeper than " + std::to_string(kMaxNesting) + " levels");
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    json parsed = json::parse(req.body, nullptr, false);
    if (parsed.is_discarded()) {
        throw ApiError(400, "", "the body is not valid JSON");
    }
    if (!parsed.is_object()) {
        throw ApiError(400, "", "the body must be a JSON object");
    }
    return parsed;
}

bool Server::hostAllowed(const std::string& hostHeader) const {
    const std::string h = lower(hostHeader);
    const std::string port = std::to_string(m_port);
    std::string name = h;
    const size_t colon = h.rfind(':');
    if (colon != std::string::npos && h.find(']', colon) == std::string::npos) {
        if (h.substr(colon + 1) != port) {
            return false;
        }
        name = h.substr(0, colon);
    }
    // Without a port the name alone decides: some ONVIF clients leave it out.
    const std::string& listen = m_s.opts.listenHost;
    const std::string listenName =
        listen.find(':') != std::string::npos ? "[" + lower(listen) + "]" : lower(listen);
    if (name == listenName) {
        return true;
    }
    // The names given with --hostname.
    for (const std::string& n : m_s.opts.hostnames) {
        if (name == lower(n)) {
            return true;
        }
    }
    if (isLoopback(listen)) {
        return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
    }
    // Listening on every address: an address literal, or the loopback names.
    return isWildcard(listen) && (isAddressLiteral(name) || name == "localhost");
}

bool Server::onFace(const std::string& path) const {
    return m_face != nullptr && path.compare(0, strlen(m_face->prefix()), m_face->prefix()) == 0;
}

httplib::Server::HandlerResponse Server::refuse(const httplib::Request& req, httplib::Response& res,
                                                const ApiError& e) {
    // The body of a request refused before routing is left unread: the
    // connection ends with the answer, or the next request would start inside it.
    res.set_header("Connection", "close");
    if (onFace(req.path)) {
        res.status = e.status();
        res.set_content(m_face->refusal(e.what()), m_face->contentType());
    } else {
        sendError(res, e);
    }
    return httplib::Server::HandlerResponse::Handled;
}

httplib::Server::HandlerResponse Server::screen(const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    const std::string host = req.get_header_value("Host");
    if (!hostAllowed(host)) {
        return refuse(req, res,
                      ApiError(421, "Host", "the Host header '" + host + "' does not name this server"));
    }
    if (m_face == nullptr && req.path.compare(0, strlen(kOnvifPrefix), kOnvifPrefix) == 0) {
        return refuse(
            req, res,
            ApiError(404, "", "nothing at " + req.path + " (serve --onvif-credentials FILE offers ONVIF)"));
    }
    if (req.method == "GET" || req.method == "HEAD") {
        return R::Unhandled;
    }
    if (req.method != "POST" && req.method != "PUT" && req.method != "DELETE") {
        return refuse(req, res, ApiError(405, "", "method " + req.method + " is not served"));
    }
    // cpp-httplib bounds only bodies with a length; chunked ones are refused
    // here, before anything of them is read.
    if (req.has_header("Transfer-Encoding")) {
        return refuse(
            req, res,
            ApiError(411, "Transfer-Encoding", "a body must come with Content-Length (at most 64 KiB)"));
    }
    if (req.has_header("Origin")) {
        const std::string origin = lower(req.get_header_value("Origin"));
        if (origin.compare(0, 7, "http://") != 0 || !hostAllowed(origin.substr(7)) ||
            origin.substr(7) != lower(host)) {
            return refuse(
                req, res,
                ApiError(403, "Origin",
                         "requests that change something must come from this server's own page, not '" +
                             req.get_header_value("Origin") + "'"));
        }
    }
    // SOAP 1.2 on the ONVIF paths, JSON everywhere else.
    const std::string wanted = onFace(req.path) ? m_face->requestType() : "application/json";
    std::string type = lower(req.get_header_value("Content-Type"));
    type = type.substr(0, type.find(';'));
    type.erase(type.find_last_not_of(" \t") + 1);
    if (type != wanted) {
        return refuse(req, res,
                      ApiError(415, "Content-Type", "requests that change something must be " + wanted));
    }
    return R::Unhandled;
}

void Server::events(httplib::Response& res) {
    if (++m_streams > kMaxStreams) {
        --m_streams;
        sendError(res, ApiError(503, "", "too many event streams are open"));
        return;
    }
    res.set_header("Cache-Control", "no-store");
    auto seq = std::make_shared<unsigned long>(0);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, seq](size_t, httplib::DataSink& sink) {
            std::string text;
            if (!m_hub.next(*seq, text, std::chrono::seconds(10))) {
                sink.done();
                return false;
            }
            const std::string chunk = text.empty() ? ": idle\n\n" : "event: state\ndata: " + text + "\n\n";
            return sink.write(chunk.data(), chunk.size());
        },
        [this](bool) { --m_streams; });
}

void Server::pictureRoutes(const std::string& C) {
    m_http.Get(C + "/snapshot.jpg", [this](const httplib::Request& req, httplib::Response& res) {
        try {
            std::vector<uint8_t> jpeg;
            std::string err;
            if (!m_pictures.feeds().snapshot(m_api.channelArg(req.matches[1]), jpeg, err)) {
                throw ApiError(500, "", err);
            }
            res.set_content(std::string(jpeg.begin(), jpeg.end()), "image/jpeg");
        } catch (const ApiError& e) {
            sendError(res, e);
        }
    });
    m_http.Get(C + "/stream.mjpg", [this](const httplib::Request& req, httplib::Response& res) {
        try {
            mjpeg(m_api.channelArg(req.matches[1]), res);
        } catch (const ApiError& e) {
            sendError(res, e);
        }
    });
}

void Server::mjpeg(int ch, httplib::Response& res) {
    auto viewer = std::make_shared<MjpegViewer>(m_pictures.feeds(), ch);
    std::string err;
    if (!viewer->open(err)) {
        sendError(res, ApiError(503, "", err));
        return;
    }
    res.set_chunked_content_provider(
        MjpegViewer::contentType(),
        [viewer](size_t, httplib::DataSink& sink) {
            std::string part;
            if (!viewer->next(part, std::chrono::seconds(2))) {
                sink.done();
                return false;
            }
            return part.empty() || sink.write(part.data(), part.size());
        },
        [viewer](bool) { viewer->close(); });
}

bool Server::startRtsp() {
    const Options& o = m_s.opts;
    if (o.rtspPort < 0) {
        return true;
    }
    const std::string host = o.rtspHost.empty() ? o.listenHost : o.rtspHost;
    const int port = !o.rtspGiven && o.listenPort == 0 ? 0 : o.rtspPort;
    std::string err;
    if (!m_pictures.rtsp().start(host, port, static_cast<int>(m_s.controllers.size()), err)) {
        fprintf(stderr, "sensorctl: %s\n", err.c_str());
        return false;
    }
    m_s.rtspPort = m_pictures.rtsp().port();
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (!isLoopback(host)) {
        fprintf(stderr,
                "sensorctl: warning: RTSP on %s:%d; anyone who can reach that address can watch the camera's "
                "picture\n",
                shown.c_str(), m_pictures.rtsp().port());
    }
    return true;
}

void Server::watch() {
    do {
        m_hub.publish(jsonText(m_api.state()));
    } while (m_hub.pause(std::chrono::milliseconds(200)));
}

void Server::routes() {
    valueRoutes();
    schemeRoutes();
    simRoutes();
    fileRoutes();
    errorRoutes();
}

// The values of a channel.
void Server::valueRoutes() {
    using Req = const httplib::Request&;
    using Res = httplib::Response&;
    auto& h = m_http;
    auto ch = [this](Req req) { return m_api.channelArg(req.matches[1]); };
    const std::string C = R"(/api/channels/([^/]+))";
    h.Get("/api/channels", [this](Req req, Res res) { answer(req, res, [&] { return m_api.channels(); }); });
    h.Get(C + "/page", [=](Req req, Res res) {
        try {
            res.set_content(m_api.page(ch(req)), "application/json");
        } catch (const ApiError& e) {
            sendError(res, e);
        }
    });
    h.Get(C + "/params", [=](Req req, Res res) {
        answer(req, res, [&] { return m_api.params(ch(req), req.get_param_value("keys")); });
    });
    h.Post(C + "/params",
           [=](Req req, Res res) { answer(req, res, [&] { return m_api.setParams(ch(req), body(req)); }); });
    h.Get(C + "/params/([^/]+)",
          [=](Req req, Res res) { answer(req, res, [&] { return m_api.param(ch(req), req.matches[2]); }); });
    h.Put(C + "/params/([^/]+)", [=](Req req, Res res) {
        answer(req, res, [&] { return m_api.setParam(ch(req), req.matches[2], body(req)); });
    });
    h.Post(C + "/params/([^/]+)/restore", [=](Req req, Res res) {
        answer(req, res, [&] {
            body(req);
            return m_api.restore(ch(req), req.matches[2]);
        });
    });
}

// Schemes, selection and the channel's state.
void Server::schemeRoutes() {
    using Req = const httplib::Request&;
    using Res = httplib::Response&;
    auto& h = m_http;
    auto ch = [this](Req req) { return m_api.channelArg(req.matches[1]); };
    const std::string C = R"(/api/channels/([^/]+))";
    h.Post(C + "/flush",
           [=](Req req, Res res) { answer(req, res, [&] { return m_api.flush(ch(req), body(req)); }); });
    h.Get(C + "/scheme", [=](Req req, Res res) { answer(req, res, [&] { return m_api.scheme(ch(req)); }); });
    h.Put(C + "/scheme",
          [=](Req req, Res res) { answer(req, res, [&] { return m_api.setScheme(ch(req), body(req)); }); });
    h.Get(C + "/mode", [=](Req req, Res res) { answer(req, res, [&] { return m_api.mode(ch(req)); }); });
    h.Put(C + "/mode",
          [=](Req req, Res res) { answer(req, res, [&] { return m_api.setMode(ch(req), body(req)); }); });
    h.Post(C + "/last", [=](Req req, Res res) {
        answer(req, res, [&] {
            body(req);
            return m_api.last(ch(req));
        });
    });
    h.Post(C + "/reset",
           [=](Req req, Res res) { answer(req, res, [&] { return m_api.reset(ch(req), body(req)); }); });
    h.Get(C + "/status", [=](Req req, Res res) { answer(req, res, [&] { return m_api.status(ch(req)); }); });
}

// The simulation and the live state.
void Server::simRoutes() {
    using Req = const httplib::Request&;
    using Res = httplib::Response&;
    auto& h = m_http;
    auto ch = [this](Req req) { return m_api.channelArg(req.matches[1]); };
    const std::string C = R"(/api/channels/([^/]+))";
    h.Put(C + "/sim/daynight",
          [=](Req req, Res res) { answer(req, res, [&] { return m_api.setDayNight(ch(req), body(req)); }); });
    pictureRoutes(C);
    h.Get("/api/sim", [this](Req req, Res res) { answer(req, res, [&] { return m_api.sim(); }); });
    h.Put("/api/sim/clock",
          [this](Req req, Res res) { answer(req, res, [&] { return m_api.setClock(body(req)); }); });
    h.Put("/api/sim/ranges",
          [this](Req req, Res res) { answer(req, res, [&] { return m_api.setRanges(body(req)); }); });
    h.Put("/api/sim/failures/([^/]+)", [this](Req req, Res res) {
        answer(req, res, [&] { return m_api.setFailure(req.matches[1], body(req)); });
    });
    h.Delete("/api/sim/failures/([^/]+)", [this](Req req, Res res) {
        answer(req, res, [&] {
            body(req);
            return m_api.clearFailure(req.matches[1]);
        });
    });
    h.Get("/api/state", [this](Req req, Res res) { answer(req, res, [&] { return m_api.state(); }); });
    h.Get("/api/events", [this](Req, Res res) { events(res); });
}

// The face beside the page, and the page's files.
void Server::fileRoutes() {
    using Req = const httplib::Request&;
    using Res = httplib::Response&;
    auto& h = m_http;
    if (m_face != nullptr) {
        auto face = [this](Req req, Res res) {
            ServedFace::Request in;
            in.method = req.method;
            in.path = req.path;
            in.host = req.get_header_value("Host");
            in.authorization = req.get_header_value("Authorization");
            in.body = req.body;
            const ServedFace::Reply r = m_face->answer(in);
            res.status = r.status;
            if (!r.wwwAuthenticate.empty()) {
                res.set_header("WWW-Authenticate", r.wwwAuthenticate);
            }
            res.set_content(r.body, r.type.empty() ? m_face->contentType() : r.type);
            m_hub.poke();
        };
        h.Post(std::string(m_face->prefix()) + ".*", face);
        h.Get(std::string(m_face->prefix()) + ".*", face);
    }

    // The page: the embedded files only.
    h.Get("/[^/]*", [](Req req, Res res) {
        const WebAsset* a = findWebAsset(req.path);
        if (a == nullptr) {
            sendError(res, ApiError(404, "", "nothing at " + req.path));
            return;
        }
        res.set_content(reinterpret_cast<const char*>(a->data), a->size, a->type);
    });
}

// What no route answers, and what a handler throws.
void Server::errorRoutes() {
    using Req = const httplib::Request&;
    using Res = httplib::Response&;
    auto& h = m_http;
    h.set_error_handler([this](Req req, Res res) {
        if (!res.body.empty()) {
            return;
        }
        const std::string why =
            res.status == 413   ? "the body is larger than 64 KiB"
            : res.status == 404 ? "nothing at " + req.path
            : res.status == 400 ? "malformed request (a POST, PUT or DELETE needs a JSON body; {} when empty)"
                                : "request refused";
        refuse(req, res, ApiError(res.status, "", why));
    });
    h.set_exception_handler([](Req, Res res, const std::exception_ptr& ep) {
        std::string why = "internal error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            why += std::string(": ") + e.what();
        } catch (...) {
        }
        sendError(res, ApiError(500, "", why));
    });
}

// The server's limits, headers, screening and routes.
void Server::configure() {
    m_http.new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + 32); };
    m_http.set_payload_max_length(kMaxBody);
    m_http.set_tcp_nodelay(true);
    m_http.set_keep_alive_max_count(1000);
    m_http.set_keep_alive_timeout(2);
    m_http.set_read_timeout(5);
    m_http.set_write_timeout(5);
    m_http.set_default_headers(
        {{"X-Content-Type-Options", "nosniff"},
         {"X-Frame-Options", "DENY"},
         {"Referrer-Policy", "no-referrer"},
         {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'"},
         {"Cache-Control", "no-store"}});
    m_http.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return screen(req, res); });
    routes();
}

// Binds the address of the options and starts the face on it; false with the
// reason printed.
bool Server::bind() {
    const Options& o = m_s.opts;
    if (o.listenPort == 0) {
        m_port = m_http.bind_to_any_port(o.listenHost);
    } else if (m_http.bind_to_port(o.listenHost, o.listenPort)) {
        m_port = o.listenPort;
    }
    if (m_port <= 0) {
        fprintf(stderr, "sensorctl: cannot listen on %s:%d\n", o.listenHost.c_str(), o.listenPort);
        return false;
    }
    if (!startRtsp()) {
        return false;
    }
    widenBacklog(m_port);
    if (m_face != nullptr) {
        std::string err;
        if (!m_face->start(o.listenHost, m_port, err)) {
            fprintf(stderr, "sensorctl: %s\n", err.c_str());
            return false;
        }
    }
    return true;
}

// Where the page (and the face) can be reached, and a warning when that is
// beyond this machine.
void Server::announce() {
    const Options& o = m_s.opts;
    const std::string shown =
        o.listenHost.find(':') != std::string::npos ? "[" + o.listenHost + "]" : o.listenHost;
    if (!isLoopback(o.listenHost)) {
        fprintf(stderr,
                "sensorctl: warning: listening on %s:%d; anyone who can reach that address can change the "
                "camera's settings\n",
                shown.c_str(), m_port);
    }
    m_output.sync();
    fprintf(m_output.out, "sensorctl: the settings page of %zu channel%s at http://%s:%d/ (Ctrl-C stops)\n",
            m_s.controllers.size(), m_s.controllers.size() == 1 ? "" : "s",
            isWildcard(o.listenHost) ? "127.0.0.1" : shown.c_str(), m_port);
    if (m_pictures.rtsp().port() > 0) {
        const std::string host = o.rtspHost.empty() ? o.listenHost : o.rtspHost;
        for (size_t ch = 1; ch <= m_s.controllers.size(); ++ch) {
            fprintf(
                m_output.out, "sensorctl: the picture of channel %zu as RTSP at %s\n", ch,
                m_pictures.rtsp().url(isWildcard(host) ? "127.0.0.1" : host, static_cast<int>(ch)).c_str());
        }
    }
    if (m_face != nullptr) {
        fprintf(m_output.out, "sensorctl: %s at http://%s:%d%s\n", m_face->title(),
                isWildcard(o.listenHost) ? "127.0.0.1" : shown.c_str(), m_port, m_face->entryPath().c_str());
    }
    fflush(m_output.out);
}

int Server::run() {
    configure();
    if (!bind()) {
        return 1;
    }
    if (pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        fprintf(stderr, "sensorctl: cannot create a pipe: %s\n", strerror(errno));
        return 1;
    }
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    struct sigaction oldInt = {};
    struct sigaction oldTerm = {};
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    std::thread stopper([this] {
        pollfd p = {g_signalPipe[0], POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        m_hub.stop();
        m_pictures.feeds().closeAll();
        m_http.stop();
    });
    std::thread watcher([this] { watch(); });
    announce();

    const bool ok = m_http.listen_after_bind();
    if (m_face != nullptr) {
        m_face->stop();  // a goodbye before the end
    }
    // A failed listen stops the helpers as a signal would.
    onSignal(0);
    stopper.join();
    m_hub.stop();
    watcher.join();
    m_pictures.rtsp().stop();
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    close(g_signalPipe[0]);
    close(g_signalPipe[1]);

    m_output.sync();
    fprintf(m_output.out, "sensorctl: server stopped\n");
    fflush(m_output.out);
    return ok ? 0 : 1;
}

}  // namespace

bool serveAvailable() {
    return true;
}

int runServe(Session& s, const ServeOutput& output, ServedFace* face) {
    Server server(s, output, face);
    return server.run();
}
