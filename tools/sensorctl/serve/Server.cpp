// sensorctl serve: the routes of the API (Api.h), the page from the embedded
// files and the live state as Server-Sent Events, on the HTTP transport of
// Http.h.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "Api.h"
#include "Http.h"
#include "PictureRoutes.h"
#include "Serve.h"
#include "WebAssets.h"

namespace {

// Places in the EventHub; MJPEG viewers are limited by their channel's feed instead.
const int kMaxStreams = 16;
// The ONVIF face's paths, named in the answer when the run does not offer it.
const char* const kOnvifPrefix = "/onvif/";
const int kMaxNesting = 16;

// Carries a signal into ordinary code: onSignal writes a byte to [1] and run() polls [0]. Global
// because a signal handler gets no pointer of ours.
int g_signalPipe[2] = {-1, -1};

// Only async-signal-safe calls such as write() are allowed here, so the whole shutdown is left to
// run().
void onSignal(int) {
    const char c = 's';
    const ssize_t n = write(g_signalPipe[1], &c, 1);
    (void)n;
}

// Takes the host as the options spell it, with IPv6 unbracketed: "::1" counts and "[::1]" does
// not.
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
    // tolower() is undefined for negative values other than EOF, hence the unsigned char
    // parameter.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return s;
}

// The event streams and the watcher that feeds them: the state of every
// channel when it changes (looked at five times a second, and at once after a
// change the server makes), a comment line after 10 s without one.
class EventHub {
  public:
    // `state` is called from the watcher's thread and from whichever thread runs open(), there
    // with m_mutex held, so it must not call back into the hub.
    explicit EventHub(std::function<std::string()> state) : m_state(std::move(state)) {}

    // A new stream, given the newest state at once; false when kMaxStreams are open.
    bool open(HttpResponse& res) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_open >= kMaxStreams) {
            return false;
        }
        ++m_open;
        // The place is counted before the stream exists, and the callback gives it back. The
        // callback locks m_mutex, which is held here and around the writes in run(), so it must
        // not run inside those calls on the same thread.
        std::shared_ptr<HttpStream> s = res.stream("text/event-stream", [this] {
            std::lock_guard<std::mutex> l(m_mutex);
            --m_open;
        });
        res.headers.emplace_back("Cache-Control", "no-store");
        // Empty after a round without streams, so the state is read afresh. Otherwise this is the
        // text the other streams got last, and the next difference reaches old and new streams
        // alike.
        if (m_text.empty()) {
            m_text = m_state();
        }
        // Written before the stream joins the list and under the lock, so no later state can
        // overtake this first one.
        s->write(event(m_text));
        m_streams.push_back(s);
        return true;
    }
    void poke() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The flag outlasts the wake-up: a poke that arrives while run() is reading the state
            // is seen at its next wait, which then returns at once.
            m_poked = true;
        }
        m_cond.notify_all();
    }
    // Only asks for the end. run() ends the streams on its own thread, so the caller has to join
    // that thread to know it is done.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_cond.notify_all();
    }
    // Each round checks for listeners, reads the state, sends it if it differs, and sleeps until
    // the time is up or someone pokes. The state is read without the lock, so open(), poke() and
    // stop() need not wait for it.
    void run() {
        auto quiet = std::chrono::steady_clock::now();
        for (;;) {
            // Nobody to tell: the state is read when a stream opens.
            bool watched;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                watched = !m_streams.empty();
                if (!watched) {
                    // Forgets the old text, so that the next open() does not hand out a state from
                    // before the pause.
                    m_text.clear();
                }
            }
            const std::string text = watched ? m_state() : std::string();
            std::unique_lock<std::mutex> lock(m_mutex);
            std::string chunk;
            // A stream may have opened since the look above and filled m_text. Without this branch
            // the empty `text` would differ from it and go out as the state; the new stream is
            // taken up in the next round.
            if (!watched) {
                quiet = std::chrono::steady_clock::now();
            } else if (text != m_text) {
                m_text = text;
                chunk = event(text);
            } else if (std::chrono::steady_clock::now() - quiet >= std::chrono::seconds(10)) {
                // In Server-Sent Events a line that starts with a colon is a comment, which
                // browsers ignore. Writing it keeps the connection in use and shows which streams
                // have gone.
                chunk = ": idle\n\n";
            }
            if (!chunk.empty()) {
                quiet = std::chrono::steady_clock::now();
                std::vector<std::shared_ptr<HttpStream>> kept;
                for (const auto& s : m_streams) {
                    // A stream that fails to take the chunk is dropped from the list; its place in
                    // m_open comes back only through the callback given in open().
                    if (s->write(chunk)) {
                        kept.push_back(s);
                    }
                }
                m_streams.swap(kept);
            }
            // 200 ms gives the five looks a second. The condition is tested before sleeping, so a
            // flag set earlier in the round is not missed.
            m_cond.wait_for(lock, std::chrono::milliseconds(200), [&] { return m_stopped || m_poked; });
            m_poked = false;
            if (m_stopped) {
                for (const auto& s : m_streams) {
                    s->end();
                }
                m_streams.clear();
                return;
            }
        }
    }

  private:
    // The text must hold no line break: one would end the data field, and the rest would be read
    // as another field.
    static std::string event(const std::string& text) { return "event: state\ndata: " + text + "\n\n"; }

    std::function<std::string()> m_state;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::shared_ptr<HttpStream>> m_streams;
    std::string m_text;
    // Places taken, not the size of m_streams: a dropped stream still counts until its callback
    // has run.
    int m_open = 0;
    bool m_poked = false;
    bool m_stopped = false;
};

// One run of the server. A request passes screen() and then its route, which calls m_api, mostly
// through answer(); changes made there poke m_hub, whose watcher reads m_api.state() on a thread
// of its own. Pictures bypass the API's JSON and go from m_pictures into the response.
class Server {
  public:
    // The callbacks keep `this`, so the object has to stay where it was built; runServe() holds it
    // as a local until run() returns.
    Server(Session& s, const ServeOutput& output, ServedFace* face)
        : m_s(s),
          m_output(output),
          m_face(face),
          m_api(s),
          m_pictures(s),
          m_http({[this](const HttpRequest& req, int status, const std::string& field, const std::string& why,
                         HttpResponse& res) { refuse(req, res, ApiError(status, field, why)); },
                  [this](const HttpRequest& req, HttpResponse& res) { return screen(req, res); }}),
          m_hub([this] { return jsonText(m_api.state()); }) {}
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
    bool hostAllowed(const std::string& host) const;
    bool onFace(const std::string& path) const;
    // A refused request: a JSON error, or the face's own form on its paths.
    void refuse(const HttpRequest& req, HttpResponse& res, const ApiError& e);
    // True when the request is refused before routing (res holds the answer).
    bool screen(const HttpRequest& req, HttpResponse& res);
    // Answers one API call: its JSON, or the error of an ApiError.
    template <class F>
    void answer(const HttpRequest& req, HttpResponse& res, F call);
    json body(const HttpRequest& req) const;
    // The channel's picture: a snapshot, and the MJPEG stream.
    void pictureRoutes();
    void mjpeg(int ch, HttpResponse& res);
    bool startRtsp();

    Session& m_s;
    ServeOutput m_output;
    ServedFace* m_face;  // the ONVIF face with --onvif-credentials, else null
    Api m_api;
    PictureService m_pictures;
    HttpServer m_http;
    // A thread per MJPEG viewer, writing its frames to its stream.
    std::mutex m_viewersMutex;
    std::vector<std::thread> m_viewers;
    EventHub m_hub;
};

void sendError(HttpResponse& res, const ApiError& e) {
    res.status = e.status();
    res.type = "application/json";
    res.body = jsonText(e.body());
}

// Everything that may refuse the request, such as channelArg() and body(), belongs inside `call`:
// an ApiError thrown there becomes the answer, while other exceptions pass through.
template <class F>
void Server::answer(const HttpRequest& req, HttpResponse& res, F call) {
    try {
        const json out = call();
        res.status = 200;
        res.body = jsonText(out);
    } catch (const ApiError& e) {
        sendError(res, e);
    }
    // A refused call pokes as well. That costs one extra look, and the hub sends nothing if the
    // state reads the same.
    if (req.method != "GET") {
        m_hub.poke();  // the event streams see the change at once
    }
}

// Returns an object or throws an ApiError with status 400. An empty body counts as {}, so calls
// without arguments need not send one.
json Server::body(const HttpRequest& req) const {
    if (req.body.empty()) {
        return json::object();
    }
    // Deeply nested input is refused before it is parsed.
    int depth = 0;
    // Brackets inside strings do not nest: {"a":"[[["} is one level deep.
    bool inString = false;
    for (size_t i = 0; i < req.body.size(); ++i) {
        const char c = req.body[i];
        if (inString) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Sixteen open levels pass; the bracket that opens a seventeenth throws.
            if (++depth > kMaxNesting) {
                throw ApiError(400, "",
                               "the body nests deeper than " + std::to_string(kMaxNesting) + " levels");
            }
        } else if (c == ']' || c == '}') {
            // Stray closers can take the count below zero, which does no harm: the parser refuses
            // such text at the first of them.
            --depth;
        }
    }
    // With exceptions turned off, a syntax error comes back as a discarded value.
    json parsed = json::parse(req.body, nullptr, false);
    if (parsed.is_discarded()) {
        throw ApiError(400, "", "the body is not valid JSON");
    }
    if (!parsed.is_object()) {
        throw ApiError(400, "", "the body must be a JSON object");
    }
    return parsed;
}

// Decides by the name the client used, not by where it connects from. A foreign name that resolves
// to this machine still arrives in the Host header as itself, and is turned down.
bool Server::hostAllowed(const std::string& hostHeader) const {
    const std::string h = lower(hostHeader);
    const std::string port = std::to_string(m_http.port());
    std::string name = h;
    const size_t colon = h.rfind(':');
    // A colon with a "]" after it is part of an IPv6 address: "[::1]" stays whole, while
    // "[::1]:8080" splits into "[::1]" and 8080.
    if (colon != std::string::npos && h.find(']', colon) == std::string::npos) {
        // A port that is given must be the bound one, which matters when the options asked for
        // port 0.
        if (h.substr(colon + 1) != port) {
            return false;
        }
        name = h.substr(0, colon);
    }
    // Without a port the name alone decides: some ONVIF clients leave it out.
    const std::string& listen = m_s.opts.listenHost;
    // The option has bare IPv6 addresses and the header bracketed ones, so the brackets are added
    // before comparing.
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
    // On a loopback address these three names are interchangeable. On one particular outside
    // address only the checks above can succeed, since the last line is false for it.
    if (isLoopback(listen)) {
        return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
    }
    // Listening on every address: an address literal, or the loopback names.
    return isWildcard(listen) && (isAddressLiteral(name) || name == "localhost");
}

// The prefix is compared with its closing slash: with "/onvif/", the path "/onvif/x" belongs to
// the face and "/onvif" does not.
bool Server::onFace(const std::string& path) const {
    return m_face != nullptr && path.compare(0, strlen(m_face->prefix()), m_face->prefix()) == 0;
}

void Server::refuse(const HttpRequest& req, HttpResponse& res, const ApiError& e) {
    if (onFace(req.path)) {
        res.status = e.status();
        res.type = m_face->contentType();
        res.body = m_face->refusal(e.what());
    } else {
        sendError(res, e);
    }
}

// The Host check covers reads too. Origin and Content-Type are looked at only for methods that may
// change something, after methods not served have been turned away.
bool Server::screen(const HttpRequest& req, HttpResponse& res) {
    const std::string host = req.header("Host");
    if (!hostAllowed(host)) {
        refuse(req, res, ApiError(421, "Host", "the Host header '" + host + "' does not name this server"));
        return true;
    }
    if (m_face == nullptr && req.path.compare(0, strlen(kOnvifPrefix), kOnvifPrefix) == 0) {
        refuse(
            req, res,
            ApiError(404, "", "nothing at " + req.path + " (serve --onvif-credentials FILE offers ONVIF)"));
        return true;
    }
    if (req.method == "GET" || req.method == "HEAD") {
        return false;
    }
    if (req.method != "POST" && req.method != "PUT" && req.method != "DELETE") {
        refuse(req, res, ApiError(405, "", "method " + req.method + " is not served"));
        return true;
    }
    // Browsers add Origin to POST, PUT and DELETE; a client that sends none goes on to the type
    // check.
    if (req.hasHeader("Origin")) {
        const std::string origin = lower(req.header("Origin"));
        if (origin.compare(0, 7, "http://") != 0 || !hostAllowed(origin.substr(7)) ||
            origin.substr(7) != lower(host)) {
            refuse(req, res,
                   ApiError(403, "Origin",
                            "requests that change something must come from this server's own page, not '" +
                                req.header("Origin") + "'"));
            return true;
        }
    }
    // SOAP 1.2 on the ONVIF paths, JSON everywhere else.
    const std::string wanted = onFace(req.path) ? m_face->requestType() : "application/json";
    std::string type = lower(req.header("Content-Type"));
    // "application/json; charset=utf-8" is cut to "application/json". Without a semicolon the
    // whole text stays, and for an empty one npos + 1 is 0, so erase() removes nothing.
    type = type.substr(0, type.find(';'));
    type.erase(type.find_last_not_of(" \t") + 1);
    // An HTML form cannot send either of these types, so a plain form post ends here.
    if (type != wanted) {
        refuse(req, res, ApiError(415, "Content-Type", "requests that change something must be " + wanted));
        return true;
    }
    return false;
}

// fileRoutes() has to come last: its "/{}" is the loosest pattern and takes what the others leave.
void Server::routes() {
    valueRoutes();
    schemeRoutes();
    simRoutes();
    fileRoutes();
}

namespace {
using Req = const HttpRequest&;
using Res = HttpResponse&;
// The placeholder here becomes args[0], so a further one in a channel route is args[1].
const std::string C = "/api/channels/{}";
}  // namespace

// The values of a channel.
void Server::valueRoutes() {
    auto& h = m_http;
    // Handlers capture with [=] to get their own copy of this lambda, as the local is gone when
    // requests arrive. It may throw, so they call it inside answer() or a try.
    auto ch = [this](Req req) { return m_api.channelArg(req.args.at(0)); };
    h.route("GET", "/api/channels",
            [this](Req req, Res res) { answer(req, res, [&] { return m_api.channels(); }); });
    h.route("GET", C + "/page", [=](Req req, Res res) {
        // The page is not JSON, so answer() does not fit and the error is handled here.
        try {
            res.body = m_api.page(ch(req));
        } catch (const ApiError& e) {
            sendError(res, e);
        }
    });
    h.route("GET", C + "/params", [=](Req req, Res res) {
        answer(req, res, [&] { return m_api.params(ch(req), req.arg("keys")); });
    });
    // The channel and the body are both checked before setParams() is entered, so a fault in
    // either changes nothing.
    h.route("POST", C + "/params",
            [=](Req req, Res res) { answer(req, res, [&] { return m_api.setParams(ch(req), body(req)); }); });
    h.route("GET", C + "/params/{}",
            [=](Req req, Res res) { answer(req, res, [&] { return m_api.param(ch(req), req.args[1]); }); });
    h.route("PUT", C + "/params/{}", [=](Req req, Res res) {
        answer(req, res, [&] { return m_api.setParam(ch(req), req.args[1], body(req)); });
    });
    h.route("POST", C + "/params/{}/restore", [=](Req req, Res res) {
        answer(req, res, [&] {
            // The content is not used, but a malformed body is refused before anything is
            // restored.
            body(req);
            return m_api.restore(ch(req), req.args[1]);
        });
    });
}

// Schemes, selection and the channel's state.
void Server::schemeRoutes() {
    auto& h = m_http;
    auto ch = [this](Req req) { return m_api.channelArg(req.args.at(0)); };
    h.route("POST", C + "/flush",
            [=](Req req, Res res) { answer(req, res, [&] { return m_api.flush(ch(req), body(req)); }); });
    h.route("GET", C + "/scheme",
            [=](Req req, Res res) { answer(req, res, [&] { return m_api.scheme(ch(req)); }); });
    h.route("PUT", C + "/scheme",
            [=](Req req, Res res) { answer(req, res, [&] { return m_api.setScheme(ch(req), body(req)); }); });
    h.route("GET", C + "/mode",
            [=](Req req, Res res) { answer(req, res, [&] { return m_api.mode(ch(req)); }); });
    h.route("PUT", C + "/mode",
            [=](Req req, Res res) { answer(req, res, [&] { return m_api.setMode(ch(req), body(req)); }); });
    h.route("POST", C + "/last", [=](Req req, Res res) {
        answer(req, res, [&] {
            // Parsed only for its checks, as in the restore route.
            body(req);
            return m_api.last(ch(req));
        });
    });
    h.route("POST", C + "/reset",
            [=](Req req, Res res) { answer(req, res, [&] { return m_api.reset(ch(req), body(req)); }); });
    h.route("GET", C + "/status",
            [=](Req req, Res res) { answer(req, res, [&] { return m_api.status(ch(req)); }); });
}

// The simulation and the live state.
void Server::simRoutes() {
    auto& h = m_http;
    auto ch = [this](Req req) { return m_api.channelArg(req.args.at(0)); };
    h.route("PUT", C + "/sim/daynight", [=](Req req, Res res) {
        answer(req, res, [&] { return m_api.setDayNight(ch(req), body(req)); });
    });
    pictureRoutes();
    h.route("GET", "/api/sim", [this](Req req, Res res) { answer(req, res, [&] { return m_api.sim(); }); });
    h.route("PUT", "/api/sim/clock",
            [this](Req req, Res res) { answer(req, res, [&] { return m_api.setClock(body(req)); }); });
    h.route("PUT", "/api/sim/ranges",
            [this](Req req, Res res) { answer(req, res, [&] { return m_api.setRanges(body(req)); }); });
    // No channel in this path, so the name of the failure is args[0].
    h.route("PUT", "/api/sim/failures/{}", [this](Req req, Res res) {
        answer(req, res, [&] { return m_api.setFailure(req.args[0], body(req)); });
    });
    h.route("DELETE", "/api/sim/failures/{}", [this](Req req, Res res) {
        answer(req, res, [&] {
            body(req);
            return m_api.clearFailure(req.args[0]);
        });
    });
    h.route("GET", "/api/state",
            [this](Req req, Res res) { answer(req, res, [&] { return m_api.state(); }); });
    // Does not use answer(), because on success the response stays open as a stream.
    h.route("GET", "/api/events", [this](Req, Res res) {
        if (!m_hub.open(res)) {
            sendError(res, ApiError(503, "", "too many event streams are open"));
        }
    });
}

void Server::pictureRoutes() {
    // The picture is rendered during the request with a renderer of its own, so a snapshot takes
    // no place in the channel's feed.
    m_http.route("GET", C + "/snapshot.jpg", [this](Req req, Res res) {
        try {
            std::vector<uint8_t> jpeg;
            std::string err;
            if (!m_pictures.feeds().snapshot(m_api.channelArg(req.args.at(0)), jpeg, err)) {
                throw ApiError(500, "", err);
            }
            res.type = "image/jpeg";
            res.body.assign(jpeg.begin(), jpeg.end());
        } catch (const ApiError& e) {
            sendError(res, e);
        }
    });
    m_http.route("GET", C + "/stream.mjpg", [this](Req req, Res res) {
        try {
            mjpeg(m_api.channelArg(req.args.at(0)), res);
        } catch (const ApiError& e) {
            sendError(res, e);
        }
    });
}

// The viewer opens before the stream is made, so a full channel can still be answered with an
// ordinary 503.
void Server::mjpeg(int ch, HttpResponse& res) {
    auto viewer = std::make_shared<MjpegViewer>(m_pictures.feeds(), ch);
    std::string err;
    if (!viewer->open(err)) {
        sendError(res, ApiError(503, "", err));
        return;
    }
    // The callback and the thread below share the viewer; closing it wakes the thread if it is
    // waiting in next().
    std::shared_ptr<HttpStream> stream =
        res.stream(MjpegViewer::contentType(), [viewer] { viewer->close(); });
    // Requests may add threads side by side, and run() joins them under the same lock.
    std::lock_guard<std::mutex> lock(m_viewersMutex);
    m_viewers.emplace_back([viewer, stream] {
        std::string part;
        // next() gives up after 2 s with an empty part, so the loop looks at ended() again even
        // when no frames come.
        while (!stream->ended() && viewer->next(part, std::chrono::seconds(2))) {
            if (!part.empty() && !stream->write(part)) {
                break;
            }
        }
        stream->end();
    });
}

// A negative port means no RTSP, which counts as success.
bool Server::startRtsp() {
    const Options& o = m_s.opts;
    if (o.rtspPort < 0) {
        return true;
    }
    const std::string host = o.rtspHost.empty() ? o.listenHost : o.rtspHost;
    // When the page is on any free port and no RTSP port was given, RTSP takes a free one too, so
    // that several such runs do not collide on a fixed number.
    const int port = !o.rtspGiven && o.listenPort == 0 ? 0 : o.rtspPort;
    std::string err;
    if (!m_pictures.rtsp().start(host, port, static_cast<int>(m_s.controllers.size()), err)) {
        fprintf(stderr, "sensorctl: %s\n", err.c_str());
        return false;
    }
    // The session gets the bound port, since the one asked for may be 0.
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

// The face beside the page, and the page's files.
void Server::fileRoutes() {
    auto& h = m_http;
    if (m_face != nullptr) {
        std::string prefix = m_face->prefix();
        prefix.pop_back();  // "/onvif/" -> "/onvif", then every path below it
        auto face = [this](Req req, Res res) {
            ServedFace::Request in;
            in.method = req.method;
            in.path = req.path;
            in.host = req.header("Host");
            in.authorization = req.header("Authorization");
            in.body = req.body;
            const ServedFace::Reply r = m_face->answer(in);
            res.status = r.status;
            // An empty field means no challenge, and the header is then left out altogether.
            if (!r.wwwAuthenticate.empty()) {
                res.headers.emplace_back("WWW-Authenticate", r.wwwAuthenticate);
            }
            res.type = r.type.empty() ? m_face->contentType() : r.type;
            res.body = r.body;
            // Poked whatever the method or status: this handler cannot tell whether the face
            // changed something, and the hub sends only a state that differs.
            m_hub.poke();
        };
        h.route("POST", prefix + "/{*}", face);
        h.route("GET", prefix + "/{*}", face);
    }

    // The page: the embedded files only.
    auto asset = [](Req req, Res res) {
        const WebAsset* a = findWebAsset(req.path);
        if (a == nullptr) {
            sendError(res, ApiError(404, "", "nothing at " + req.path));
            return;
        }
        res.type = a->type;
        res.data = a->data;
        res.size = a->size;
    };
    h.route("GET", "/", asset);
    h.route("GET", "/{}", asset);
}

// The server's headers and routes.
void Server::configure() {
    // The page has to live with these: under default-src 'self' browsers refuse inline scripts and
    // styles as well as other hosts, and only images may also be data: URLs.
    m_http.defaultHeaders(
        {{"X-Content-Type-Options", "nosniff"},
         {"X-Frame-Options", "DENY"},
         {"Referrer-Policy", "no-referrer"},
         {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'"},
         {"Cache-Control", "no-store"}});
    routes();
}

// Binds the address of the options for this server alone and starts the
// face on it; false with the reason printed.
bool Server::bind() {
    const Options& o = m_s.opts;
    const std::string shown =
        o.listenHost.find(':') != std::string::npos ? "[" + o.listenHost + "]" : o.listenHost;
    std::string err;
    // HTTP is bound first because the face is told the real port, which is not known earlier when
    // the option is 0. RTSP follows before the face, so that the session's rtspPort is set when
    // the face starts.
    if (!m_http.bind(o.listenHost, o.listenPort, err)) {
        fprintf(stderr, "sensorctl: cannot listen on %s:%d: %s\n", shown.c_str(), o.listenPort, err.c_str());
        return false;
    }
    if (!startRtsp()) {
        return false;
    }
    if (m_face != nullptr && !m_face->start(o.listenHost, m_http.port(), err)) {
        fprintf(stderr, "sensorctl: %s\n", err.c_str());
        return false;
    }
    return true;
}

// Where the page (and the face) can be reached, and a warning when that is
// beyond this machine.
void Server::announce() {
    const Options& o = m_s.opts;
    const int port = m_http.port();
    const std::string shown =
        o.listenHost.find(':') != std::string::npos ? "[" + o.listenHost + "]" : o.listenHost;
    if (!isLoopback(o.listenHost)) {
        fprintf(stderr,
                "sensorctl: warning: listening on %s:%d; anyone who can reach that address can change the "
                "camera's settings\n",
                shown.c_str(), port);
    }
    m_output.sync();
    // A wildcard is no address to open in a browser, so the loopback address is printed in its
    // place.
    fprintf(m_output.out, "sensorctl: the settings page of %zu channel%s at http://%s:%d/ (Ctrl-C stops)\n",
            m_s.controllers.size(), m_s.controllers.size() == 1 ? "" : "s",
            isWildcard(o.listenHost) ? "127.0.0.1" : shown.c_str(), port);
    // The port stays 0 when RTSP was not started.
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
                isWildcard(o.listenHost) ? "127.0.0.1" : shown.c_str(), port, m_face->entryPath().c_str());
    }
    // Output to a pipe or file is buffered in blocks; without the flush a reader would not see the
    // address while the server runs.
    fflush(m_output.out);
}

// Sets up, waits for a signal and takes everything down in order. Returns 0 after a signal and 1
// when something could not start.
int Server::run() {
    configure();
    if (!bind()) {
        return 1;
    }
    // Made before the handlers are installed, because they write to it. O_CLOEXEC keeps it out of
    // programs this process starts.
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
    // Runs before requests are accepted, so a stream opened by the first of them already has its
    // watcher.
    std::thread watcher([this] { m_hub.run(); });
    std::string err;
    const bool ok = m_http.start(err);
    if (ok) {
        announce();
        pollfd p = {g_signalPipe[0], POLLIN, 0};
        // The signal itself interrupts poll() with EINTR; the next call finds the byte that
        // onSignal wrote and returns.
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    } else {
        fprintf(stderr, "sensorctl: cannot serve on port %d: %s\n", m_http.port(), err.c_str());
    }
    if (m_face != nullptr) {
        m_face->stop();  // a goodbye before the end
    }
    // A failed start comes through here as well, as the watcher is already running and has to be
    // joined.
    m_hub.stop();
    watcher.join();
    // Closing the sinks makes next() return false in the viewers' threads. Without it the joins
    // below would wait for as long as somebody watches.
    m_pictures.feeds().closeAll();
    {
        std::lock_guard<std::mutex> lock(m_viewersMutex);
        for (std::thread& t : m_viewers) {
            t.join();
        }
    }
    // Stopped after the joins, as those threads write to the transport's streams.
    m_http.stop();
    m_pictures.rtsp().stop();
    // The old handlers come back before the pipe closes, so a late signal cannot write to a
    // descriptor that is closed or already reused.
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

// Counterpart of the definition in NoServe.cpp; a build links one of the two.
bool serveAvailable() {
    return true;
}

int runServe(Session& s, const ServeOutput& output, ServedFace* face) {
    Server server(s, output, face);
    return server.run();
}
