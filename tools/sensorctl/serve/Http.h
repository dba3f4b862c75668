// The HTTP transport of sensorctl serve, on libmicrohttpd: a route table of
// method and path pattern to handler, run by the library's epoll threads.
//
// Before anything of a body is read, a request passes the framing checks
// (one Host, Origin, Content-Type, Content-Length each; a change carries
// Content-Length and no Transfer-Encoding; at most kMaxBody bytes), the
// server's screen, and the route table (404, 405). A refusal is answered and
// the connection closed: no byte after it is read as a request.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  // HEAD is routed as GET
    std::string path;    // decoded, without the query
    HttpHeaders headers;
    HttpHeaders query;              // the decoded arguments of the query
    std::vector<std::string> args;  // the path's {} segments, in order
    std::string body;

    // The first header of that name (any case), "" when there is none.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    std::string arg(const std::string& name) const;  // a query argument, "" when absent
};

class HttpServer;

// A body that follows as it is written (Server-Sent Events, multipart
// streams): write() from any thread; the connection sleeps while there is
// nothing to send. A stream ends by end(), when the peer goes, or when more
// than kMaxPending bytes wait for a slow peer.
class HttpStream {
  public:
    static const size_t kMaxPending = 1 << 20;
    // False once the stream has ended.
    bool write(const std::string& bytes);
    void end();
    bool ended() const;

  private:
    friend class HttpServer;
    friend struct HttpCallbacks;
    friend struct HttpResponse;
    mutable std::mutex m_mutex;
    std::string m_pending;
    bool m_ended = false;
    bool m_suspended = false;
    MHD_Connection* m_connection = nullptr;
    std::function<void()> m_onClose;
};

struct HttpResponse {
    int status = 200;
    std::string type = "application/json";
    std::string body;
    // Data that outlives the server (embedded files): sent without a copy.
    const void* data = nullptr;
    size_t size = 0;
    HttpHeaders headers;
    // Set by stream(): the body is what gets written to it.
    std::shared_ptr<HttpStream> streamed;

    // Makes the answer a stream; onClose runs once it is over.
    std::shared_ptr<HttpStream> stream(const std::string& type, std::function<void()> onClose);
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

class HttpServer {
  public:
    static const size_t kMaxBody = size_t{64} * 1024;

    // What the framing checks and the route table refuse goes through
    // `refusal` (status, field, reason) to make its body; `screen` sees the
    // request before routing, without its body, and refuses by filling the
    // response and answering true.
    struct Hooks {
        std::function<void(const HttpRequest&, int, const std::string&, const std::string&, HttpResponse&)>
            refusal;
        std::function<bool(const HttpRequest&, HttpResponse&)> screen;
    };
    explicit HttpServer(Hooks hooks) : m_hooks(std::move(hooks)) {}
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // A route: method (GET also answers HEAD) and a path whose "{}" segments
    // match any one segment, handed to the handler in request.args; a last
    // segment "{*}" matches one or more segments of any kind.
    void route(const std::string& method, const std::string& pattern, HttpHandler handler);
    // Headers of every answer.
    void defaultHeaders(HttpHeaders headers) { m_defaults = std::move(headers); }

    // Binds host:port (port 0: any free one) for this server alone; false with
    // the reason. port() then gives the port.
    bool bind(const std::string& host, int port, std::string& err);
    int port() const { return m_port; }
    // Serves on the bound socket until stop().
    bool start(std::string& err);
    // Ends the streams and stops serving.
    void stop();

  private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        HttpHandler handler;
        // The path's segments match; the {} ones are appended to args.
        bool matches(const std::vector<std::string>& path, std::vector<std::string>& args) const;
    };
    struct Exchange;
    friend struct HttpCallbacks;

    // The first look at a request, before its body: false when it was refused.
    bool admit(MHD_Connection* c, Exchange& x);
    bool admitBody(MHD_Connection* c, Exchange& x);
    bool admitRoute(MHD_Connection* c, Exchange& x);
    void refuse(MHD_Connection* c, Exchange& x, int status, const std::string& field,
                const std::string& reason);
    void answerRefusal(MHD_Connection* c, Exchange& x, HttpResponse& res);
    // Queues the answer; a refusal closes the connection after it.
    bool queue(MHD_Connection* c, HttpResponse& res, bool refusal);
    // Ends the streams whose peer has gone: a sleeping connection is not
    // watched by the library.
    void watchStreams();

    Hooks m_hooks;
    std::vector<Route> m_routes;
    HttpHeaders m_defaults;
    int m_fd = -1;
    int m_family = 0;
    int m_port = 0;
    MHD_Daemon* m_daemon = nullptr;
    std::mutex m_streamsMutex;
    std::vector<std::weak_ptr<HttpStream>> m_streams;
    std::atomic<bool> m_stopping{false};
    std::thread m_watcher;
};
