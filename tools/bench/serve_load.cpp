// A bounded loopback load on sensorctl serve: N clients for S seconds mixing
// page loads, gets and sets; requests per second, latency percentiles,
// errors, and whether every acknowledged set is in the row afterwards.
// Usage: serve_load [CLIENTS [SECONDS]]   (default 32 clients, 10 s)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <random>

#include "ServeProcess.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kJson = "application/json";

// Walks a tab or group depth first: a child with a group entry is descended into, and other
// children are appended as items in page order.
void collect(const json& node, std::vector<json>& out) {
    for (const json& c : node["children"]) {
        if (c.contains("group")) {
            collect(c, out);
        } else {
            out.push_back(c);
        }
    }
}

// Range items that read back what was set: each client gets one to itself.
std::vector<json> ownKeys(httplib::Client& c, size_t wanted) {
    std::vector<json> out;
    auto r = c.Get("/api/channels/1/page");
    // Without the page no client gets a key, and the load then consists of page loads and gets.
    if (!r) {
        return out;
    }
    const json page = json::parse(r->body);
    std::vector<json> items;
    for (const json& tab : page["tabs"]) {
        if (tab["key"] != "schemes") {
            collect(tab, items);
        }
    }
    for (const json& item : items) {
        // Once enough items are found, the rest are passed over without sending requests.
        if (out.size() == wanted || item["control"] != "range" || item["hidden"] == true) {
            continue;
        }
        bool ok = true;
        // Both ends of the range have to be accepted and read back unchanged, which rules out
        // items that answer with another value. The probing really sets them, so a chosen item is
        // left at its max.
        for (const char* end : {"min", "max"}) {
            const std::string path = "/api/channels/1/params/" + std::to_string(item["key"].get<int>());
            auto s = c.Put(path.c_str(), json{{"value", item[end]}}.dump(), kJson);
            auto g = c.Get(path.c_str());
            ok = ok && s && s->status == 200 && g && json::parse(g->body)["value"] == item[end];
        }
        if (ok) {
            out.push_back(item);
        }
    }
    return out;
}

// Puts v in partial order, just enough to find the element at the wanted rank. With 200 samples p
// 0.50 gives index 100; the min keeps p 1.0 inside the vector, and an empty vector gives 0.
double percentile(std::vector<double>& v, double p) {
    if (v.empty()) {
        return 0;
    }
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
    return v[at];
}

int run(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, so such an argument counts as 1.
    const int clients = argc > 1 ? std::max(1, atoi(argv[1])) : 32;
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    ServeProcess server;
    if (!server.start({"-q"})) {
        fprintf(stderr, "serve_load: the server did not start: %s\n", server.err().c_str());
        return 1;
    }
    httplib::Client probe = server.client();
    const std::vector<json> keys = ownKeys(probe, static_cast<size_t>(clients));

    struct Result {
        std::vector<double> ms;
        long pages = 0, gets = 0, sets = 0, errors = 0;
        int key = -1, last = 0;
        bool acked = false;
    };
    // Sized before the threads start and not resized later, so each thread can keep a reference to
    // its own element. The results are read after the joins, which is why no lock is needed.
    std::vector<Result> results(static_cast<size_t>(clients));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(clients));
    // The deadline is shared and set before the threads exist, so the time they take to start
    // comes out of the load, while elapsed below counts from the moment go is set.
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&, t] {
            Result& r = results[static_cast<size_t>(t)];
            httplib::Client c = server.client();
            // Seeds 1, 2, 3 and so on give each client its own sequence of picks, the same in each
            // run.
            std::mt19937 rng(static_cast<unsigned>(t) + 1);
            const json* mine = static_cast<size_t>(t) < keys.size() ? &keys[static_cast<size_t>(t)] : nullptr;
            r.key = mine != nullptr ? (*mine)["key"].get<int>() : -1;
            const std::string readPath = "/api/channels/1/params/" + std::to_string(mine ? r.key : 34);
            while (!go) {
                std::this_thread::yield();
            }
            while (Clock::now() < end) {
                // Out of ten, 0 loads the page, 1 to 3 set and 4 to 9 get. A client without a key
                // of its own turns its sets into gets of parameter 34.
                const unsigned pick = rng() % 10;
                const auto t0 = Clock::now();
                httplib::Result res{nullptr, httplib::Error::Unknown};
                int value = 0;
                const bool isSet = pick >= 1 && pick <= 3 && mine != nullptr;
                if (pick == 0) {
                    res = c.Get("/api/channels/1/page");
                    ++r.pages;
                } else if (isSet) {
                    const int low = (*mine)["min"];
                    const int high = (*mine)["max"];
                    // The + 1 makes max reachable: a range of 0 to 100 takes the remainder by 101
                    // and yields 0 to 100.
                    value = low + static_cast<int>(rng() % static_cast<unsigned>(high - low + 1));
                    res = c.Put(readPath.c_str(), json{{"value", value}}.dump(), kJson);
                    ++r.sets;
                } else {
                    res = c.Get(readPath.c_str());
                    ++r.gets;
                }
                r.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (!res || res->status != 200) {
                    // Each failure is counted, but a client prints no more than its first three.
                    if (r.errors++ < 3) {
                        fprintf(stderr, "serve_load: pick %u after %.1f ms, %zu requests before: %s\n", pick,
                                std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                                r.ms.size(),
                                res ? (std::to_string(res->status) + " " + res->body).c_str()
                                    : httplib::to_string(res.error()).c_str());
                    }
                } else if (isSet) {
                    // A set has to be answered with 200 before it moves the value expected at the
                    // end.
                    r.last = value;
                    r.acked = true;
                }
            }
        });
    }
    const auto start = Clock::now();
    go = true;
    for (auto& th : threads) {
        th.join();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> all;
    long pages = 0, gets = 0, sets = 0, errors = 0;
    int missing = 0;
    for (Result& r : results) {
        all.insert(all.end(), r.ms.begin(), r.ms.end());
        pages += r.pages;
        gets += r.gets;
        sets += r.sets;
        errors += r.errors;
        // A client sets just the item it was given, so after the joins the row must hold its last
        // acknowledged value. Clients with no acknowledged set have nothing to compare; a failed
        // read counts as missing.
        if (r.acked) {
            auto g = probe.Get(("/api/channels/1/params/" + std::to_string(r.key)).c_str());
            missing += !g || json::parse(g->body)["value"] != r.last;
        }
    }
    const size_t n = all.size();
    printf("serve_load: %d clients for %d s (%zu with a key of their own)\n", clients, seconds, keys.size());
    printf("  requests    %zu (%ld page loads, %ld gets, %ld sets)\n", n, pages, gets, sets);
    printf("  throughput  %.0f requests/s\n", static_cast<double>(n) / elapsed);
    printf("  latency     p50 %.2f ms, p99 %.2f ms\n", percentile(all, 0.50), percentile(all, 0.99));
    printf("  errors      %ld\n", errors);
    printf("  acknowledged sets missing from the row afterwards: %d\n", missing);
    server.stop();
    return errors == 0 && missing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        fprintf(stderr, "serve_load: %s\n", e.what());
        return 1;
    }
}
