/*
 * Answers HTTP requests through libmicrohttpd, whose callbacks carry one Exchange per request: the
 * headers are checked and matched to a route, the body is collected, and the handler then fills a
 * response for queue() to hand over. Refusals leave by queue() too, but close the connection. A
 * streamed answer lives in an HttpStream shared by its writer and the library, and its mutex also
 * guards whether the connection sleeps. The worker threads read routes, hooks and default headers
 * without a lock, so these must be set before start(). The order is bind(), start(), stop().
 */
#include "Http.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The library's epoll threads; every connection lives on one of them.
const unsigned kWorkers = 4;
// A stream keeps its connection open for as long as it runs, so open streams use up this number
// and the one per address.
const unsigned kMaxConnections = 256;
// Per peer address: room for a page, its 16 event streams and some scripts.
const unsigned kMaxPerAddress = 64;
// Request line, headers and the library's own buffers of one connection.
const size_t kConnectionMemory = size_t{32} * 1024;
// Seconds a connection may stay silent (also between requests).
const unsigned kIdleSeconds = 10;
// The most of a refused body that is read (and dropped) before the answer.
const unsigned long long kMaxDrained = 1 << 20;

bool sameName(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// The first character is skipped as the leading slash, and empty segments are kept: "/a/b" gives
// "a" and "b", "/a/" gives "a" and "", and "/" gives one empty segment. Patterns and request paths
// both go through here, so a trailing slash makes a different route.
std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> out;
    size_t from = 1;
    while (from <= path.size()) {
        const size_t slash = std::min(path.find('/', from), path.size());
        out.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return out;
}

// Called by the library once per header or query argument; MHD_YES asks for the next one. A query
// argument without "=" has a null value and is kept as "". Repeated names stay as separate
// entries, which admit() needs to count them.
enum MHD_Result collect(void* cls, enum MHD_ValueKind, const char* key, const char* value) {
    static_cast<HttpHeaders*>(cls)->emplace_back(key != nullptr ? key : "", value != nullptr ? value : "");
    return MHD_YES;
}

}  // namespace

std::string HttpRequest::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (sameName(h.first, name.c_str())) {
            return h.second;
        }
    }
    return "";
}

// Tells an absent header from one with an empty value, which header() cannot; admitBody() depends
// on that difference.
bool HttpRequest::hasHeader(const std::string& name) const {
    for (const auto& h : headers) {
        if (sameName(h.first, name.c_str())) {
            return true;
        }
    }
    return false;
}

std::string HttpRequest::arg(const std::string& name) const {
    for (const auto& q : query) {
        // Argument names are compared exactly, unlike header names, and the first of several wins.
        if (q.first == name) {
            return q.second;
        }
    }
    return "";
}

bool HttpStream::write(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ended) {
        return false;
    }
    // Bytes that would pass the limit are not added, and the stream ends instead. What was already
    // pending stays, and read() still sends it before it reports the end.
    if (m_pending.size() + bytes.size() > kMaxPending) {
        m_ended = true;  // the peer does not keep up
    } else {
        m_pending += bytes;
    }
    // The flag is cleared under the same lock that read() holds while it suspends, so a connection
    // is resumed once per suspension and a wake-up cannot slip in between the flag and the
    // suspension.
    if (m_suspended) {
        m_suspended = false;
        MHD_resume_connection(m_connection);
    }
    return !m_ended;
}

// Bytes already pending are still delivered, since read() looks at them before it looks at
// m_ended. Calling it again changes nothing.
void HttpStream::end() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    if (m_suspended) {
        m_suspended = false;
        MHD_resume_connection(m_connection);
    }
}

bool HttpStream::ended() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended;
}

// Only prepares the stream: queue() ties it to a connection later. Bytes written before that wait
// in m_pending and go out with the first read().
std::shared_ptr<HttpStream> HttpResponse::stream(const std::string& streamType,
                                                 std::function<void()> onClose) {
    type = streamType;
    streamed = std::make_shared<HttpStream>();
    streamed->m_onClose = std::move(onClose);
    return streamed;
}

// One request on its way through the transport.
struct HttpServer::Exchange {
    HttpRequest req;
    // Points into m_routes, so a route added while requests run could move the vector and leave
    // this dangling.
    const Route* route = nullptr;
    bool answered = false;
    // A refusal that waits for the body to be read and dropped.
    std::unique_ptr<HttpResponse> refusal;
    unsigned long long dropped = 0;
};

// The functions libmicrohttpd calls. They are static because the library takes plain function
// pointers, and the object they work on comes back through cls or state.
struct HttpCallbacks {
    // Called several times for one request: first with the headers alone and a null state, then
    // for each piece of the body, and last with an upload size of 0. Setting the upload size to 0
    // tells the library that the piece was consumed; MHD_NO closes the connection.
    static enum MHD_Result access(void* cls, MHD_Connection* c, const char* url, const char* method,
                                  const char*, const char* upload, size_t* uploadSize, void** state) {
        HttpServer& self = *static_cast<HttpServer*>(cls);
        auto* x = static_cast<HttpServer::Exchange*>(*state);
        if (x == nullptr) {
            x = new HttpServer::Exchange;
            *state = x;
            x->req.method = method;
            x->req.path = url;
            MHD_get_connection_values(c, MHD_HEADER_KIND, collect, &x->req.headers);
            MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, collect, &x->req.query);
            // The result is not needed here, because admit() leaves it in the exchange: a route, a
            // waiting refusal, or answered set.
            self.admit(c, *x);
            return MHD_YES;
        }
        if (x->answered) {
            return MHD_NO;  // an answered request reads nothing more
        }
        if (x->route == nullptr && !x->refusal) {
            return MHD_NO;
        }
        if (x->refusal) {
            if (*uploadSize == 0) {
                x->answered = true;
                return self.queue(c, *x->refusal, true) ? MHD_YES : MHD_NO;
            }
            x->dropped += *uploadSize;
            *uploadSize = 0;
            // A chunked body announces no length, so the limit is kept by counting what arrives.
            // Past it the connection closes without the prepared answer.
            return x->dropped <= kMaxDrained ? MHD_YES : MHD_NO;
        }
        if (*uploadSize != 0) {
            if (x->req.body.size() + *uploadSize > HttpServer::kMaxBody) {
                return MHD_NO;  // beyond the Content-Length that was checked: not possible
            }
            x->req.body.append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        // The body is complete here. The handler runs on one of the library's epoll threads, so
        // while it blocks, the other connections of that thread wait.
        HttpResponse res;
        try {
            x->route->handler(x->req, res);
        } catch (const std::exception& e) {
            // An exception must not travel up through the C library. Whatever the handler had
            // filled in is discarded, so no half-made answer goes out under status 500.
            res = HttpResponse();
            self.m_hooks.refusal(x->req, 500, "", std::string("internal error: ") + e.what(), res);
        }
        x->answered = true;
        return self.queue(c, res, false) ? MHD_YES : MHD_NO;
    }

    // Frees the exchange when the request is over, however it ended. A further request on the same
    // connection starts with a null state, and access() makes a new exchange for it.
    static void completed(void*, MHD_Connection*, void** state, enum MHD_RequestTerminationCode) {
        delete static_cast<HttpServer::Exchange*>(*state);
        *state = nullptr;
    }

    // Hands over at most max bytes and keeps the rest for the next call: with 10000 bytes pending
    // and room for 4096, three calls send 4096, 4096 and 1808.
    static ssize_t read(void* cls, uint64_t, char* buf, size_t max) {
        HttpStream& s = **static_cast<std::shared_ptr<HttpStream>*>(cls);
        std::lock_guard<std::mutex> lock(s.m_mutex);
        if (!s.m_pending.empty()) {
            const size_t n = std::min(max, s.m_pending.size());
            s.m_pending.copy(buf, n);
            s.m_pending.erase(0, n);
            return static_cast<ssize_t>(n);
        }
        if (s.m_ended) {
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
        // Nothing to send: the connection sleeps until write() or end().
        s.m_suspended = true;
        // Returning 0 without suspending would make the library ask again at once and spin. The
        // lock is held across the suspension, so a write() at this moment waits and then finds
        // m_suspended set.
        MHD_suspend_connection(s.m_connection);
        return 0;
    }

    // Runs when the library lets go of the response, and also from queue() when no response could
    // be made. Clearing m_connection tells stop() and watchStreams() that the connection must no
    // longer be touched.
    static void release(void* cls) {
        auto* held = static_cast<std::shared_ptr<HttpStream>*>(cls);
        std::function<void()> onClose;
        {
            std::lock_guard<std::mutex> lock((*held)->m_mutex);
            (*held)->m_ended = true;
            (*held)->m_connection = nullptr;
            onClose.swap((*held)->m_onClose);
        }
        // Called after the lock is released, because the callback may use the stream itself and
        // the mutex is not recursive. The swap above ensures it runs once.
        if (onClose) {
            onClose();
        }
        delete held;
    }
};

HttpServer::~HttpServer() {
    stop();
    // Still set only when bind() succeeded and start() did not; after a start the daemon owns the
    // socket.
    if (m_fd >= 0) {
        close(m_fd);
    }
}

void HttpServer::route(const std::string& method, const std::string& pattern, HttpHandler handler) {
    m_routes.push_back({method, split(pattern), std::move(handler)});
}

void HttpServer::refuse(MHD_Connection* c, Exchange& x, int status, const std::string& field,
                        const std::string& reason) {
    HttpResponse res;
    m_hooks.refusal(x.req, status, field, reason, res);
    answerRefusal(c, x, res);
}

void HttpServer::answerRefusal(MHD_Connection* c, Exchange& x, HttpResponse& res) {
    // A client that writes its body without waiting gets the refusal after
    // the body, read and dropped (up to kMaxDrained), rather than a reset
    // that can cost it the answer; one that asked whether to go on, or has
    // no body, gets it at once. Nothing of the body is read as a request:
    // the connection closes after the answer.
    const std::string length = x.req.header("Content-Length");
    // Up to 12 digits always fit std::stoull, so it cannot throw here. A length of 70000 is over
    // kMaxBody but under kMaxDrained, so its 413 waits for the body; a length of 2000000 is
    // answered at once.
    const bool body = x.req.hasHeader("Transfer-Encoding") ||
                      (!length.empty() && length.size() <= 12 &&
                       length.find_first_not_of("0123456789") == std::string::npos &&
                       std::stoull(length) > 0 && std::stoull(length) <= kMaxDrained);
    if (body && !x.req.hasHeader("Expect")) {
        x.refusal.reset(new HttpResponse(std::move(res)));
        return;
    }
    queue(c, res, true);
    x.answered = true;
}

bool HttpServer::admit(MHD_Connection* c, Exchange& x) {
    HttpRequest& req = x.req;
    // Framing first: a header that decides how a request is read or whom it
    // is for counts once.
    for (const char* name : {"Host", "Origin", "Content-Type", "Content-Length", "Transfer-Encoding"}) {
        int n = 0;
        for (const auto& h : req.headers) {
            n += sameName(h.first, name) ? 1 : 0;
        }
        if (n > 1) {
            refuse(c, x, 400, name, std::string("the request has more than one ") + name + " header");
            return false;
        }
    }
    HttpResponse screened;
    // The screen runs before the length and route checks, so a request it refuses learns nothing
    // about which paths exist.
    if (m_hooks.screen(req, screened)) {
        answerRefusal(c, x, screened);
        return false;
    }
    // The first refusal stops the chain, so an exchange gets at most one answer.
    return admitBody(c, x) && admitRoute(c, x);
}

bool HttpServer::admitBody(MHD_Connection* c, Exchange& x) {
    const HttpRequest& req = x.req;
    // Methods other than GET and HEAD count as a change, unknown ones included, and must carry
    // Content-Length even for an empty body.
    const bool change = req.method != "GET" && req.method != "HEAD";
    if (req.hasHeader("Transfer-Encoding")) {
        refuse(c, x, 411, "Transfer-Encoding", "a body must come with Content-Length (at most 64 KiB)");
        return false;
    }
    const std::string length = req.header("Content-Length");
    if (change && !req.hasHeader("Content-Length")) {
        refuse(c, x, 411, "Content-Length",
               "a POST, PUT or DELETE needs a JSON body with Content-Length ({} when empty)");
        return false;
    }
    // Signs, spaces and more than 12 digits are refused before std::stoull sees them; it would
    // accept "-1" and throw on a number too large. A length of 65536 then passes and 65537 gets
    // 413.
    if (!length.empty() &&
        (length.size() > 12 || length.find_first_not_of("0123456789") != std::string::npos)) {
        refuse(c, x, 400, "Content-Length", "Content-Length is not a number");
        return false;
    }
    if (!length.empty() && std::stoull(length) > kMaxBody) {
        refuse(c, x, 413, "", "the body is larger than 64 KiB");
        return false;
    }
    return true;
}

// With the pattern "/a/{}", "/a/7" matches and adds "7" to args, while "/a/" does not, as {} needs
// a non-empty segment. With "/a/{*}", "/a/x/y" matches and "/a" does not. What {*} covers is not
// put in args; the handler finds it in the request's path.
bool HttpServer::Route::matches(const std::vector<std::string>& path, std::vector<std::string>& args) const {
    const bool rest = !segments.empty() && segments.back() == "{*}";
    if (rest ? path.size() < segments.size() : path.size() != segments.size()) {
        return false;
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        if (segments[i] == "{*}") {
            return true;
        }
        if (segments[i] == "{}") {
            if (path[i].empty()) {
                return false;
            }
            args.push_back(path[i]);
        } else if (segments[i] != path[i]) {
            return false;
        }
    }
    return true;
}

bool HttpServer::admitRoute(MHD_Connection* c, Exchange& x) {
    // 404 for a path nothing serves, 405 for a method it is not served with.
    HttpRequest& req = x.req;
    const std::vector<std::string> segments = split(req.path);
    // Only this local copy changes: the handler still sees HEAD in the request, and the library
    // leaves the body out of the answer.
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    std::string allowed;
    // The first route that fits both path and method wins, so a fixed path must be added before a
    // {} pattern that also covers it.
    for (const Route& r : m_routes) {
        // Fresh for each route, since matches() may have added arguments before it fails on a
        // later segment.
        std::vector<std::string> args;
        if (!r.matches(segments, args)) {
            continue;
        }
        if (r.method == method) {
            x.route = &r;
            req.args = std::move(args);
            return true;
        }
        if (allowed.find(r.method) == std::string::npos) {
            allowed += (allowed.empty() ? "" : ", ") + r.method;
        }
    }
    if (allowed.empty()) {
        refuse(c, x, 404, "", "nothing at " + req.path);
    } else {
        refuse(c, x, 405, "",
               "method " + req.method + " is not served at " + req.path + " (served: " + allowed + ")");
    }
    return false;
}

bool HttpServer::queue(MHD_Connection* c, HttpResponse& res, bool refusal) {
    MHD_Response* r = nullptr;
    if (res.streamed) {
        res.streamed->m_connection = c;
        // The library keeps only a bare pointer, so it gets its own shared_ptr on the heap. This
        // keeps the stream alive after the handler's copy is gone, until release() deletes it.
        auto* held = new std::shared_ptr<HttpStream>(res.streamed);
        r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, HttpCallbacks::read, held,
                                              HttpCallbacks::release);
        if (r == nullptr) {
            HttpCallbacks::release(held);
            return false;
        }
        std::lock_guard<std::mutex> lock(m_streamsMutex);
        // Held weakly, so the list does not keep finished streams alive; watchStreams() drops the
        // expired entries.
        m_streams.push_back(res.streamed);
    } else if (res.data != nullptr) {
        r = MHD_create_response_from_buffer(res.size, const_cast<void*>(res.data), MHD_RESPMEM_PERSISTENT);
    } else {
        // Copied, because the response object is gone before the library has sent the bytes.
        r = MHD_create_response_from_buffer(res.body.size(), &res.body[0], MHD_RESPMEM_MUST_COPY);
    }
    if (r == nullptr) {
        return false;
    }
    for (const auto& h : m_defaults) {
        MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
    }
    for (const auto& h : res.headers) {
        MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
    }
    MHD_add_response_header(r, "Content-Type", res.type.c_str());
    if (refusal) {
        // Nothing after a refusal is read: its body would be taken for a request.
        MHD_add_response_header(r, "Connection", "close");
    }
    const enum MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(res.status), r);
    // Gives up this function's reference; a queued response is held by its connection. If queueing
    // failed, this was the last one, and a stream's release() runs from here.
    MHD_destroy_response(r);
    return ok == MHD_YES;
}

bool HttpServer::bind(const std::string& host, int port, std::string& err) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // An empty host becomes a null node, which with AI_PASSIVE means the wildcard addresses.
    const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        err = gai_strerror(rc);
        return false;
    }
    int lastErrno = 0;
    // Tries the addresses in the resolver's order and keeps the first that both binds and listens.
    // If none does, the error reported is that of the last attempt.
    for (addrinfo* a = found; a != nullptr && m_fd < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        // SO_REUSEADDR lets a restart take the port over from connections in
        // TIME_WAIT; without SO_REUSEPORT a second listener is refused.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
            // Saved before close(), which may overwrite errno.
            lastErrno = errno;
            close(fd);
            continue;
        }
        m_fd = fd;
        m_family = a->ai_family;
    }
    freeaddrinfo(found);
    if (m_fd < 0) {
        err = strerror(lastErrno);
        return false;
    }
    // Asks the socket for its port, since with port 0 the system has chosen one. sockaddr_storage
    // has room for either address family.
    sockaddr_storage addr = {};
    socklen_t size = sizeof addr;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &size);
    m_port = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    return true;
}

bool HttpServer::start(std::string& err) {
    // Without MHD_ALLOW_SUSPEND_RESUME the streams could not put their connections to sleep.
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    if (m_family == AF_INET6) {
        flags |= MHD_USE_IPv6;
    }
    m_daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, HttpCallbacks::access, this, MHD_OPTION_LISTEN_SOCKET, m_fd,
        MHD_OPTION_THREAD_POOL_SIZE, kWorkers, MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxPerAddress, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        kConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_STRICT_FOR_CLIENT, 1,
        MHD_OPTION_NOTIFY_COMPLETED, HttpCallbacks::completed, this, MHD_OPTION_END);
    if (m_daemon == nullptr) {
        err = "the HTTP library did not start";
        return false;
    }
    m_fd = -1;  // the daemon's now
    m_watcher = std::thread([this] { watchStreams(); });
    return true;
}

void HttpServer::watchStreams() {
    while (!m_stopping) {
        std::vector<std::shared_ptr<HttpStream>> live;
        {
            // The list's lock is released before a stream's own lock is taken, so the two are not
            // held together here and queue() is not kept waiting by the polling below.
            std::lock_guard<std::mutex> lock(m_streamsMutex);
            std::vector<std::weak_ptr<HttpStream>> kept;
            for (const auto& w : m_streams) {
                if (auto s = w.lock()) {
                    live.push_back(s);
                    kept.push_back(s);
                }
            }
            m_streams.swap(kept);
        }
        for (const auto& s : live) {
            std::lock_guard<std::mutex> lock(s->m_mutex);
            // A connection that is awake is watched by the library itself, and a null one has been
            // released.
            if (!s->m_suspended || s->m_connection == nullptr) {
                continue;
            }
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(s->m_connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            pollfd p = {info != nullptr ? info->connect_fd : -1, POLLRDHUP, 0};
            // The zero timeout only looks at the present state. A peer that closes just its
            // sending side also counts as gone. After the resume, read() finds nothing pending and
            // reports the end, which leads to release() and onClose.
            if (p.fd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                s->m_ended = true;
                s->m_suspended = false;
                MHD_resume_connection(s->m_connection);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void HttpServer::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (m_daemon == nullptr) {
        return;
    }
    m_stopping = true;
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
    // Sleeping connections are woken to end before the library stops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Repeated because the workers still serve and may queue new streams meanwhile, and because a
    // stream is finished only when release() has cleared its connection. After two seconds it goes
    // on regardless.
    for (;;) {
        std::vector<std::shared_ptr<HttpStream>> live;
        {
            std::lock_guard<std::mutex> lock(m_streamsMutex);
            for (const auto& w : m_streams) {
                if (auto s = w.lock()) {
                    live.push_back(s);
                }
            }
        }
        bool connected = false;
        for (const auto& s : live) {
            // Called before the lock below is taken, as end() locks the same mutex.
            s->end();
            std::lock_guard<std::mutex> lock(s->m_mutex);
            connected = connected || s->m_connection != nullptr;
        }
        if (!connected || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Waits for the worker threads, so no callback uses this object afterwards, and closes the
    // listening socket.
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
}
