// Request rates of sensorctl serve as ratios to a bare libmicrohttpd server
// measured in the same run: the same thread mode (epoll, four threads)
// answering a fixed small body, the same clients (CLIENTS keep-alive
// connections for SECONDS each). Then ONVIF throughput over ONVIF_SECONDS:
// its first and last 20 s. With BEFORE, the sensorctl program of another
// build, each kind also runs on a server of that program in the same rounds.
// Usage: serve_rates [CLIENTS [SECONDS [ONVIF_SECONDS [BEFORE]]]]   (32, 5, 120)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <microhttpd.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ServeProcess.h"
#include "WsseText.h"

using Clock = std::chrono::steady_clock;

namespace {

const char* const kUser = "bench";
const char* const kPassword = "bench-password";
const char kBareBody[] = "{\"key\":34,\"name\":\"brightness\",\"value\":50}";

// Gives the same answer to whatever is asked, without looking at path or method, so it does no
// work of its own beyond building the response.
enum MHD_Result bare(void*, MHD_Connection* c, const char*, const char*, const char*, const char*, size_t*,
                     void**) {
    MHD_Response* r = MHD_create_response_from_buffer(sizeof kBareBody - 1, const_cast<char*>(kBareBody),
                                                      MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, "Content-Type", "application/json");
    const enum MHD_Result ok = MHD_queue_response(c, 200, r);
    MHD_destroy_response(r);
    return ok;
}

// GetImagingSettings with a fresh UsernameToken.
std::string soapRequest(const std::string& nonce) {
    // One string serves both the digest and the Created element: the receiver recomputes the
    // digest from what it reads, so two separate readings of the clock could disagree across a
    // second. The nonce goes raw into the digest and as base64 into the header.
    const std::string created = utcText(time(nullptr));
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"><s:Header>"
           "<wsse:Security "
           "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
           "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
           "<wsse:UsernameToken><wsse:Username>" +
           std::string(kUser) +
           "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
           passwordDigest(nonce, created, kPassword) + "</wsse:Password><wsse:Nonce>" + base64(nonce) +
           "</wsse:Nonce><wsu:Created>" + created +
           "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header><s:Body>"
           "<timg:GetImagingSettings><timg:VideoSourceToken>VideoSource_1</timg:VideoSourceToken>"
           "</timg:GetImagingSettings></s:Body></s:Envelope>";
}

// One request of a kind on a client; false when it failed.
using Call = std::function<bool(httplib::Client&, unsigned client, unsigned long n)>;

// Requests per second of `clients` clients running `call` for `seconds`;
// perSecond, when given, gets the count of each second.
double rate(const std::string& host, int port, int clients, double seconds, const Call& call,
            std::vector<long>* perSecond = nullptr, long* errors = nullptr) {
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
    std::atomic<bool> go{false};
    // Two slots more than the seconds asked: for 5 s there are 7, of which perSecond gets the
    // first 5. The other two take answers that arrive after the end.
    const size_t slots = static_cast<size_t>(seconds) + 2;
    std::vector<std::atomic<long>> bySecond(slots);
    Clock::time_point start;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(clients));
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            httplib::Client c(host, port);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);  // a request in one segment, as browsers send it
            unsigned long n = 0;
            while (!go) {
                std::this_thread::yield();
            }
            // start is a plain variable written before go is set, so it may be read only after the
            // loop above has seen go.
            const auto end =
                start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            while (Clock::now() < end) {
                if (call(c, static_cast<unsigned>(t), n++)) {
                    ++done;
                    const auto at =
                        static_cast<size_t>(std::chrono::duration<double>(Clock::now() - start).count());
                    // Counted in the second in which the answer came; one at 9.3 s of a 5 s run
                    // goes to the last slot, 6, rather than past the end.
                    ++bySecond[std::min(at, slots - 1)];
                } else {
                    ++failed;
                }
            }
        });
    }
    start = Clock::now();
    go = true;
    for (auto& th : threads) {
        th.join();
    }
    // Measured to the last join, so requests still under way at the deadline count together with
    // the time they took.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (perSecond != nullptr) {
        for (size_t i = 0; i + 2 < slots; ++i) {
            perSecond->push_back(bySecond[i]);
        }
    }
    // Added, not assigned, so that main can total its runs in one counter.
    if (errors != nullptr) {
        *errors += failed;
    }
    return static_cast<double>(done) / elapsed;
}

// VmHWM of a process in KiB, 0 when it cannot be read.
long peakKiB(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // Matches at the start of the line only. atol then skips the blanks after the colon and
        // stops at the unit, so "VmHWM:  12345 kB" gives 12345.
        if (line.rfind("VmHWM:", 0) == 0) {
            return atol(line.c_str() + 6);
        }
    }
    return 0;
}

bool ok(const httplib::Result& r) {
    return r && r->status == 200;
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::max(1, atoi(argv[1])) : 32;
    const double seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int onvifSeconds = argc > 3 ? std::max(0, atoi(argv[3])) : 120;
    const std::string before = argc > 4 ? argv[4] : "";

    // mkstemp replaces the X characters in place, so this is a writable array and not a pointer to
    // a literal; args below passes the finished name on.
    char account[] = "/tmp/serve-rates-account.XXXXXX";
    const int fd = mkstemp(account);
    if (fd < 0) {
        perror("serve_rates");
        return 1;
    }
    const std::string line = std::string(kUser) + ":" + kPassword + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    ServeProcess server;
    ServeProcess earlier;
    earlier.setProgram(before);
    const std::vector<std::string> args = {"-q", "--onvif-credentials", account};
    const bool started = written && server.start(args);
    const bool startedBefore = before.empty() || (written && earlier.start(args));
    // Removed as soon as the starts have returned and before their results are looked at, so the
    // file is gone on the failure path too.
    unlink(account);
    if (!started || !startedBefore) {
        fprintf(stderr, "serve_rates: the server did not start: %s\n",
                (started ? earlier : server).err().c_str());
        return 1;
    }
    // The bare server in a process of its own, as sensorctl is: the clients'
    // threads do not share its CPU time.
    int portPipe[2];
    // Carries the port from the child to the parent, as the system picks it when the daemon starts
    // on port 0.
    if (pipe(portPipe) != 0) {
        perror("serve_rates");
        return 1;
    }
    const pid_t bareServer = fork();
    if (bareServer == 0) {
        close(portPipe[0]);
        MHD_Daemon* d = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
                                         nullptr, bare, nullptr, MHD_OPTION_THREAD_POOL_SIZE, 4u,
                                         MHD_OPTION_CONNECTION_LIMIT, 256u, MHD_OPTION_END);
        const MHD_DaemonInfo* info =
            d != nullptr ? MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
        const int port = info != nullptr ? info->port : 0;
        // A daemon that did not start still sends port 0, which the parent takes as a failure.
        if (write(portPipe[1], &port, sizeof port) != sizeof port || port == 0) {
            _exit(1);
        }
        // The daemon's own threads serve while this one sleeps. _exit leaves out the exit handlers
        // and buffered output inherited from the parent.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, the read below returns 0 bytes if the child dies early;
    // left open, it would wait forever.
    close(portPipe[1]);
    int barePort = 0;
    if (bareServer < 0 || read(portPipe[0], &barePort, sizeof barePort) != sizeof barePort || barePort == 0) {
        fprintf(stderr, "serve_rates: the bare server did not start\n");
        return 1;
    }
    close(portPipe[0]);
    const std::string host = "127.0.0.1";
    long errors = 0;

    // Builds a callable for one path. path is captured by value because the parameter is gone by
    // the time the callable runs.
    auto get = [&](const char* path) {
        return [&, path](httplib::Client& c, unsigned, unsigned long) { return ok(c.Get(path)); };
    };
    // Each client sets a value of its own: brightness, contrast, ... cycling.
    const char* const keys[] = {"brightness", "contrast", "saturation", "sharpness"};
    // Values run from 40 to 59 and shift by one with each call, so client 3 at n 18 sends 41.
    // Neighbouring clients use different parameters.
    auto put = [&](httplib::Client& c, unsigned t, unsigned long n) {
        const std::string path = std::string("/api/channels/1/params/") + keys[t % 4];
        return ok(c.Put(path.c_str(), "{\"value\": " + std::to_string(40 + (n + t) % 20) + "}",
                        "application/json"));
    };
    // Shared by the clients and the rounds, so each SOAP request has a nonce of its own and cannot
    // be taken for a replay.
    std::atomic<unsigned long> nonce{0};
    auto soap = [&](httplib::Client& c, unsigned, unsigned long) {
        const std::string body = soapRequest("bench nonce " + std::to_string(++nonce));
        return ok(c.Post("/onvif/imaging_service", body, "application/soap+xml"));
    };

    // Interleaved, each kind twice; the better of its two rounds.
    struct Kind {
        const char* name;
        bool bare;
        Call call;
        double best = 0;
        double bestBefore = 0;
    };
    std::vector<Kind> kinds = {{"bare libmicrohttpd, fixed body", true, get("/"), 0},
                               {"GET one parameter", false, get("/api/channels/1/params/brightness"), 0},
                               {"GET the page model", false, get("/api/channels/1/page"), 0},
                               {"PUT one parameter", false, put, 0},
                               {"SOAP GetImagingSettings", false, soap, 0}};
    // The rounds are the outer loop, so the two runs of a kind lie apart and a passing slowdown is
    // less likely to hit both.
    for (int round = 0; round < 2; ++round) {
        for (Kind& k : kinds) {
            k.best = std::max(k.best, rate(host, k.bare ? barePort : server.port(), clients, seconds, k.call,
                                           nullptr, &errors));
            // The bare server does not depend on the sensorctl build, so it has no before figure.
            if (!k.bare && !before.empty()) {
                k.bestBefore = std::max(
                    k.bestBefore, rate(host, earlier.port(), clients, seconds, k.call, nullptr, &errors));
            }
        }
    }
    // The report reads kinds by position: 0 is the bare server, 2 the page model and 3 the PUT. A
    // new kind belongs at the end, or these indexes must change.
    const double base = kinds[0].best;
    printf("serve_rates: %d clients, %.0f s a round, the better of two rounds\n", clients, seconds);
    printf("  %-32s %9.0f requests/s\n", kinds[0].name, base);
    for (size_t i = 1; i < kinds.size(); ++i) {
        printf("  %-32s %9.0f requests/s  %.3fx the bare server", kinds[i].name, kinds[i].best,
               kinds[i].best / base);
        if (!before.empty()) {
            printf("   before: %9.0f  %.3fx", kinds[i].bestBefore, kinds[i].bestBefore / base);
        }
        printf("\n");
    }
    printf("  PUT / GET of the page model     %.2f", kinds[3].best / kinds[2].best);
    if (!before.empty()) {
        printf("   before: %.2f", kinds[3].bestBefore / kinds[2].bestBefore);
    }
    printf("\n");

    // Two windows of 20 s need 40 s to stay apart: at 120 s they cover seconds 0 to 19 and 100 to
    // 119.
    if (onvifSeconds >= 40) {
        std::vector<long> perSecond;
        rate(host, server.port(), clients, onvifSeconds, soap, &perSecond, &errors);
        double first = 0;
        double last = 0;
        for (size_t i = 0; i < 20 && i < perSecond.size(); ++i) {
            first += static_cast<double>(perSecond[i]) / 20;
            last += static_cast<double>(perSecond[perSecond.size() - 1 - i]) / 20;
        }
        printf("  ONVIF over %d s: first 20 s %.0f requests/s, last 20 s %.0f requests/s (%.3f)\n",
               onvifSeconds, first, last, last / first);
    } else {
        printf("  ONVIF over time: not run (%d s asked, 40 s or more needed)\n", onvifSeconds);
    }
    // Read while the server still runs, as its entry under /proc goes away with it.
    printf("  the server's peak memory (VmHWM) %ld MiB\n", peakKiB(server.pid()) / 1024);
    printf("  errors %ld\n", errors);
    kill(bareServer, SIGTERM);
    waitpid(bareServer, nullptr, 0);
    server.stop();
    if (!before.empty()) {
        earlier.stop();
    }
    // The rates do not influence the exit status; one failed request is enough to make it 1.
    return errors == 0 ? 0 : 1;
}
