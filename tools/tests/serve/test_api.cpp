// The JSON API of sensorctl serve, against the real binary on a copy of the
// demo device: each call does what its command does at the prompt (a refused
// set carries the library's reason), a flushed value survives a restart, the
// page is the trimmed style, bad requests are refused and change nothing,
// concurrent clients and the event stream follow the sensor thread, the page
// model shows every set answered before it, a new event stream starts with
// the state as it is, and the listening address and signals behave.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <sys/wait.h>

#include "ServeProcess.h"

using nlohmann::json;

namespace {

// Drives a running sensorctl process over HTTP and compares its answers, scheme files and printed
// text with fixed expectations. The ServeApi fixture starts a process for each test on its own
// device copy; put, post and get go through one client, and parse turns the replies into JSON. The
// port is chosen at start, so a test that starts the process again needs reconnect() or a new
// client before its next request. The page helpers walk the nested tabs and groups recursively.
// Tests with threads give each thread its own client and report through atomics that are checked
// after the joins.
const char* const kJson = "application/json";

// Does not throw on a bad reply: a failed transfer becomes an object with the single key
// "transport", and a body that is not JSON becomes a discarded value. A comparison or is_object()
// check after it then fails with something to print.
json parse(const httplib::Result& r) {
    if (!r) {
        return json{{"transport", httplib::to_string(r.error())}};
    }
    return json::parse(r->body, nullptr, false);
}

// The CLI's --json answer to one command on the same root.
json cliJson(const ServeProcess& p, const std::string& args) {
    // HOME is pointed at the directory above the device root, so the command does not see the home
    // directory of whoever runs the tests. Standard error is thrown away because only the JSON on
    // standard output is parsed.
    const std::string cmd = std::string("HOME=") + p.root() + "/.. '" + SENSORCTL_BIN + "' --root '" +
                            p.root() + "' --json " + args + " 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    // The null test comes first, so a popen that failed skips the read; the empty text then parses
    // to a discarded value, which the caller's is_object() check catches.
    while (f != nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
    }
    if (f != nullptr) {
        pclose(f);
    }
    return json::parse(out, nullptr, false);
}

// Keys of the page's items, tab by tab, groups opened.
void collectKeys(const json& node, std::vector<unsigned>& out) {
    // The node must have "children": indexing a const json with a missing key is undefined.
    // Recursing at the place where a group stands keeps document order, which the comparison with
    // the CLI's list depends on.
    for (const json& c : node["children"]) {
        if (c.contains("group")) {
            collectKeys(c, out);
        } else {
            out.push_back(c["key"].get<unsigned>());
        }
    }
}

// The value of the page item of `key`, null when there is none.
json itemValue(const json& node, unsigned key) {
    // The page itself has "tabs", while tabs and groups have "children"; a node with neither gives
    // an empty array and so ends the search there.
    for (const json& c : node.value("tabs", node.value("children", json::array()))) {
        // Tabs carry a "key" too, so only a node that has a key and no children counts as an item.
        // An item whose value is null looks the same as no match, and the search goes on past it.
        json v = c.contains("key") && !c.contains("children") ? (c["key"] == key ? c["value"] : json())
                                                              : itemValue(c, key);
        if (!v.is_null()) {
            return v;
        }
    }
    return json();
}

// Keeps the order of the page, so comparing two results also compares the order of the tabs.
std::vector<std::string> tabKeys(const json& page) {
    std::vector<std::string> keys;
    for (const json& t : page["tabs"]) {
        keys.push_back(t["key"]);
    }
    return keys;
}

// The test framework builds a new fixture object for each test, so settings changed in one test do
// not reach the next. Within a test the device root outlives a stop and start, which is what the
// restart test relies on.
class ServeApi : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body but still runs TearDown. The client can only be
    // made after start() has returned, because the port is not known before.
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.err();
        reconnect();
    }
    // Every run ends cleanly on SIGTERM (under a sanitizer: without a report).
    void TearDown() override { EXPECT_EQ(server.stop(), 0) << server.err(); }

    // The result may hold no response when the transfer failed, so it has to be tested before it
    // is dereferenced.
    httplib::Result put(const std::string& path, const json& body) {
        return cli->Put(path.c_str(), body.dump(), kJson);
    }
    httplib::Result post(const std::string& path, const json& body = json::object()) {
        return cli->Post(path.c_str(), body.dump(), kJson);
    }
    // Drops the HTTP status: a refused read shows up only as a body without the expected fields.
    // Tests that care about the status use the client directly.
    json get(const std::string& path) { return parse(cli->Get(path.c_str())); }

    // Replaces the client by one for the process's current port. A client from before a restart
    // would still point at the old port.
    void reconnect() { cli.reset(new httplib::Client(server.client())); }

    ServeProcess server;
    std::unique_ptr<httplib::Client> cli;
};

// The steps build on each other: the unsaved marks, the saved value 61 and the failure set on
// contrast are each used by later checks, so reordering them changes what is expected.
TEST_F(ServeApi, EachCallDoesWhatItsCommandDoes) {
    // The page itself, from the embedded files, held to this origin.
    auto index = cli->Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(index->get_header_value("Content-Security-Policy").find("default-src 'self'"),
              std::string::npos);
    EXPECT_NE(index->body.find("<script type=\"module\" src=\"/app.js\">"), std::string::npos);
    EXPECT_EQ(cli->Get("/app.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

    json channels = get("/api/channels");
    EXPECT_EQ(channels["channels"].size(), 1u);
    EXPECT_EQ(channels["schemes"], 4);

    auto r = put("/api/channels/1/params/brightness", {{"value", 60}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(parse(r)["stored"], 60);
    // Set by name and read back by number: brightness is key 34, and both forms must reach the
    // same value.
    EXPECT_EQ(get("/api/channels/1/params/34")["value"], 60);
    // An option given by its name.
    EXPECT_EQ(parse(put("/api/channels/1/params/expose_mode", {{"value", "manual"}}))["stored"], 3);

    r = post("/api/channels/1/params",
             {{"values", {{{"key", "contrast"}, {"value", 70}}, {{"key", 2337}, {"value", 40}}}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // The batch named one key and numbered the other, 2337, which reads back here as saturation.
    // The values come in the order of the query, so index 0 is contrast with 70 and index 1 is
    // saturation with 40.
    json values = get("/api/channels/1/params?keys=contrast,saturation")["values"];
    EXPECT_EQ(values[0]["value"], 70);
    EXPECT_EQ(values[1]["value"], 40);

    json st = get("/api/channels/1/status");
    // The sets so far all went to scheme 0, the one in force after the start, so it alone is
    // listed as unsaved.
    EXPECT_EQ(st["unsaved"], json::array({0}));
    json page = get("/api/channels/1/page");
    // Starts false so that an item missing from the tab fails the test as well. Only the direct
    // children of the second tab are looked at; a child without a key reads as 0 and is passed
    // over.
    bool marked = false;
    for (const json& item : page["tabs"][1]["children"]) {
        if (item.value("key", 0) == 34) {
            marked = item["differs"] == true && item["factory"] == 50 && item["value"] == 60;
        }
    }
    EXPECT_TRUE(marked) << page["tabs"][1].dump();

    // Not saved, then restored; back to the last saved; saved.
    EXPECT_EQ(parse(put("/api/channels/1/params/brightness", {{"value", 61}}))["stored"], 61);
    // Nothing has been flushed yet, so the answer 61 is the value just set and not the factory
    // value 50.
    EXPECT_EQ(parse(post("/api/channels/1/params/brightness/restore"))["value"], 61);
    // The snapshot is taken just before the flush; a difference afterwards shows that the flush
    // reached the files and did not merely clear the unsaved mark.
    const std::string before = server.schemeFiles();
    r = post("/api/channels/1/flush");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_NE(server.schemeFiles(), before);
    EXPECT_EQ(get("/api/channels/1/status")["unsaved"], json::array());
    // 20 is set but not flushed, so going back to the last saved state must bring back 61, the
    // value of the flush above.
    put("/api/channels/1/params/brightness", {{"value", 20}});
    EXPECT_EQ(post("/api/channels/1/last")->status, 200);
    EXPECT_EQ(get("/api/channels/1/params/brightness")["value"], 61);

    // Scheme and selection mode.
    EXPECT_EQ(parse(put("/api/channels/1/mode", {{"mode", "manual"}}))["mode"], "manual");
    EXPECT_EQ(parse(put("/api/channels/1/scheme", {{"scheme", 2}}))["scheme"], 2);
    EXPECT_EQ(get("/api/channels/1/scheme")["scheme"], 2);
    // Read after the scheme was picked, so this also checks that picking a scheme leaves the mode
    // manual.
    EXPECT_EQ(get("/api/channels/1/mode")["mode"], "manual");

    // Simulation: clock, failure, ranges, day/night.
    EXPECT_EQ(put("/api/sim/clock", {{"value", "18:30"}})->status, 200);
    EXPECT_EQ(put("/api/sim/failures/contrast", {{"code", -1}})->status, 200);
    EXPECT_EQ(put("/api/sim/ranges", {{"value", true}})->status, 200);
    EXPECT_EQ(put("/api/channels/1/sim/daynight", {{"value", "night"}})->status, 200);
    json sim = get("/api/sim");
    EXPECT_EQ(sim["clock"], "18:30");
    // The failure was set by name and is listed by number: 2353 is contrast. The refused set below
    // reports the same number negated as the library's result, not the code -1 given here.
    EXPECT_EQ(sim["failures"][0]["key"], 2353);
    EXPECT_EQ(sim["ranges"], true);
    EXPECT_EQ(sim["day_night"]["1"], "night");
    r = put("/api/channels/1/params/contrast", {{"value", 55}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409);
    EXPECT_NE(parse(r)["error"].get<std::string>().find(
                  "refused by the library (result -2353); nothing was stored"),
              std::string::npos)
        << r->body;
    // Removing the failure empties the list again; without this step contrast would go on being
    // refused.
    r = cli->Delete("/api/sim/failures/contrast", "{}", kJson);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(get("/api/sim")["failures"], json::array());

    // The factory reset, confirmed.
    r = post("/api/channels/1/reset", {{"confirm", true}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(get("/api/channels/1/params/brightness")["value"], 50);
}

// The value 77 can only come back from the files, since the process that held it in memory has
// ended. Both runs use the same device root, and the second one has a new port, hence the
// reconnect.
TEST_F(ServeApi, FlushedValueIsBackAfterARestart) {
    put("/api/channels/1/params/brightness", {{"value", 77}});
    ASSERT_EQ(post("/api/channels/1/flush")->status, 200);
    EXPECT_EQ(server.stop(), 0);
    ASSERT_TRUE(server.start());
    reconnect();
    EXPECT_EQ(get("/api/channels/1/params/brightness")["value"], 77);
}

// The page model holds the tabs and items of the trimmed style, as the CLI
// reads them from getUIStyleFile, in document order.
TEST_F(ServeApi, PageIsTheTrimmedStyle) {
    // Both sides read the same device root, the server through its page and a separate command
    // through the style, so neither list is written down in the test.
    const json page = get("/api/channels/1/page");
    const json style = cliJson(server, "style");
    ASSERT_TRUE(style.is_object());
    EXPECT_EQ(tabKeys(page), style["tabs"].get<std::vector<std::string>>());
    std::vector<unsigned> keys;
    for (const json& t : page["tabs"]) {
        collectKeys(t, keys);
    }
    std::vector<unsigned> cliKeys;
    for (const json& item : style["items"]) {
        cliKeys.push_back(item["key"]);
    }
    EXPECT_EQ(keys, cliKeys);
    // The page's "items" is a count, not a list; it must equal the number of keys found by walking
    // the tabs and groups.
    EXPECT_EQ(page["items"], keys.size());
    EXPECT_EQ(std::count(keys.begin(), keys.end(), 10u), 0);  // always trimmed

    // Without a lens the diversity document deletes the lens tab.
    server.stop();
    ASSERT_TRUE(server.start({"--detail", "(sensorType=imx327)(lensId=0)(max_scheme=4)"}));
    reconnect();
    const std::vector<std::string> tabs = tabKeys(get("/api/channels/1/page"));
    EXPECT_EQ(std::count(tabs.begin(), tabs.end(), "lens"), 0);
    // Compared with the page of the first start, exactly one tab may be missing, so losing a
    // second tab along with the lens tab would fail here.
    EXPECT_EQ(tabs.size() + 1, tabKeys(page).size());
}

// The item of a key on the page model.
json pageItem(const json& node, unsigned key) {
    // Same walk as itemValue, but the whole item is returned, so that its factory value and limits
    // can be checked. A node without "tabs" must have "children".
    for (const json& c : node.contains("tabs") ? node["tabs"] : node["children"]) {
        if (c.contains("children")) {
            json hit = pageItem(c, key);
            if (!hit.is_null()) {
                return hit;
            }
        } else if (c["key"] == key) {
            return c;
        }
    }
    return json();
}

TEST_F(ServeApi, SetsAreCheckedAgainstThePageAsItIsNow) {
    // The page is read first, so that a kept one would be stale below.
    EXPECT_EQ(pageItem(get("/api/channels/1/page"), 49)["factory"], 100);
    // Returns the HTTP status of one set, or -1 when no answer came, so a lost connection fails
    // the comparison instead of dereferencing an empty result.
    auto status = [&](const char* key, int value) {
        auto r = put(std::string("/api/channels/1/params/") + key, {{"value", value}});
        return r ? r->status : -1;
    };
    // The maximum shutter's style value 100 is allowed while it is the
    // factory value; the published ranges make the first list item that.
    EXPECT_EQ(status("max_shutter", 100), 200);
    ASSERT_EQ(put("/api/sim/ranges", {{"value", true}})->status, 200);
    // Key 49 is max_shutter. Its factory value drops from 100 to 1 with the ranges on, so the same
    // 100 that was accepted above is refused next, while 5 passes; with the ranges off again 100
    // is accepted once more.
    EXPECT_EQ(pageItem(get("/api/channels/1/page"), 49)["factory"], 1);
    EXPECT_EQ(status("max_shutter", 100), 400);
    EXPECT_EQ(status("max_shutter", 5), 200);
    ASSERT_EQ(put("/api/sim/ranges", {{"value", false}})->status, 200);
    EXPECT_EQ(status("max_shutter", 100), 200);

    // A reset starts the controller again on the style documents as they are now.
    EXPECT_EQ(status("brightness", 80), 200);
    // The edit fails when the text is not found, so a changed style document stops the test here
    // instead of letting it run against the old limit of 100.
    ASSERT_TRUE(server.edit("hd1/moduleConfig/sensorConfig/style/Style.xml",
                            "name=\"Brightness\" type=\"slider\" min=\"0\" max=\"100\"",
                            "name=\"Brightness\" type=\"slider\" min=\"0\" max=\"60\""));
    EXPECT_EQ(status("brightness", 80), 200);  // the library's page is the one of its start
    ASSERT_EQ(post("/api/channels/1/reset", {{"confirm", true}})->status, 200);
    // The reset has picked up the edited limit: 80, accepted just before it, is now refused, and
    // 60 passes because the maximum itself is allowed.
    EXPECT_EQ(pageItem(get("/api/channels/1/page"), 34)["max"], 60);
    EXPECT_EQ(status("brightness", 80), 400);
    EXPECT_EQ(status("brightness", 60), 200);
    EXPECT_EQ(get("/api/channels/1/params/brightness")["value"], 60);
}

// One refused request and the answer it must get. Headers given here take the place of the default
// content type, and the text in "what" labels a failure.
struct BadCase {
    const char* what;
    const char* method;
    const char* path;
    const char* body;
    httplib::Headers headers;
    int status;
    // The name the answer must give in "field"; null means that it is not checked.
    const char* field;
    // Only a part of the answer's "error" text, so the rest of the wording may change without
    // breaking the case.
    const char* reason;
};

TEST_F(ServeApi, BadRequestsAreRefusedAndChangeNothing) {
    // Taken before the first request and compared at the end, after refused requests, accepted
    // sets and a refused flush: none of them may write a scheme file.
    const std::string files = server.schemeFiles();
    const std::string origin = "http://" + server.host();
    // clang-format off
    const BadCase cases[] = {
        {"malformed JSON", "PUT", "/api/channels/1/params/34", "{\"value\": ", {}, 400, nullptr, "not valid JSON"},
        {"not an object", "PUT", "/api/channels/1/params/34", "[60]", {}, 400, nullptr, "JSON object"},
        {"wrong type", "PUT", "/api/channels/1/params/34", "{\"value\": true}", {}, 400, "value", "integer"},
        {"fraction", "PUT", "/api/channels/1/params/34", "{\"value\": 1.5}", {}, 400, "value", "integer"},
        {"missing value", "PUT", "/api/channels/1/params/34", "{}", {}, 400, "value", "missing"},
        {"unknown field", "PUT", "/api/channels/1/params/34", "{\"value\": 1, \"vale\": 2}", {}, 400, "vale", "unknown"},
        {"unknown channel", "PUT", "/api/channels/7/params/34", "{\"value\": 60}", {}, 404, "channel", "channel"},
        {"huge channel", "GET", "/api/channels/99999999999999999999/page", "", {}, 404, "channel", "channel"},
        {"unknown key", "PUT", "/api/channels/1/params/nosuch", "{\"value\": 60}", {}, 404, "key", "unknown key"},
        {"above the range", "PUT", "/api/channels/1/params/34", "{\"value\": 101}", {}, 400, "value", "takes 0 to 100, not 101"},
        {"not an option", "PUT", "/api/channels/1/params/16", "{\"value\": 9}", {}, 400, "value", "takes one of 0 auto"},
        {"unknown option", "PUT", "/api/channels/1/params/16", "{\"value\": \"fast\"}", {}, 400, "value", "options"},
        {"beyond 32 bits", "PUT", "/api/channels/1/params/34", "{\"value\": 99999999999}", {}, 400, "value", "32-bit"},
        {"read-only item", "PUT", "/api/channels/1/params/2434", "{\"value\": 3}", {}, 400, "value", "read-only"},
        {"batch entry", "POST", "/api/channels/1/params",
         "{\"values\": [{\"key\": 34, \"value\": 60}, {\"key\": 2353, \"value\": 500}]}", {}, 400,
         "values[1].value", "takes 0 to 100, not 500"},
        {"scheme range", "PUT", "/api/channels/1/scheme", "{\"scheme\": 5}", {}, 400, "scheme", "0 to 4"},
        {"mode word", "PUT", "/api/channels/1/mode", "{\"mode\": \"sometimes\"}", {}, 400, "mode", "auto"},
        {"reset unconfirmed", "POST", "/api/channels/1/reset", "{}", {}, 400, "confirm", "confirm"},
        {"reset confirm false", "POST", "/api/channels/1/reset", "{\"confirm\": false}", {}, 400, "confirm", "confirm"},
        {"bad clock", "PUT", "/api/sim/clock", "{\"value\": \"25:00\"}", {}, 400, "value", "malformed time"},
        {"deep nesting", "PUT", "/api/channels/1/params/34", "{\"value\": [[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]}", {},
         400, nullptr, "nests"},
        {"form post", "POST", "/api/channels/1/flush", "a=b", {{"Content-Type", "application/x-www-form-urlencoded"}},
         415, "Content-Type", "application/json"},
        {"text body", "PUT", "/api/channels/1/params/34", "{\"value\": 60}", {{"Content-Type", "text/plain"}}, 415,
         "Content-Type", "application/json"},
        {"cross-site origin", "PUT", "/api/channels/1/params/34", "{\"value\": 60}", {{"Origin", "http://evil.example"}},
         403, "Origin", "own page"},
        {"rebinding host", "GET", "/api/channels/1/page", "", {{"Host", "evil.example:80"}}, 421, "Host", "Host"},
        {"host on another port", "PUT", "/api/channels/1/params/34", "{\"value\": 60}", {{"Host", "127.0.0.1:1"}}, 421,
         "Host", "Host"},
        {"no such file", "GET", "/../../etc/passwd", "", {}, 404, nullptr, "nothing at"},
        {"method", "PATCH", "/api/channels/1/params/34", "{\"value\": 60}", {}, 405, nullptr, "PATCH"},
    };
    // clang-format on
    for (const BadCase& c : cases) {
        // Adds the case's label to a failure message; without it a failing status in this loop
        // would not tell which request it belongs to.
        SCOPED_TRACE(c.what);
        httplib::Request req;
        req.method = c.method;
        req.path = c.path;
        req.body = c.body;
        req.headers = c.headers;
        // Fills in the JSON type only where the case sets none, so the cases about a wrong content
        // type keep theirs, and the other bodies are refused for their own fault and not for a
        // missing type.
        if (!req.has_header("Content-Type") && std::string(c.method) != "GET") {
            req.set_header("Content-Type", kJson);
        }
        // A new client for each case means a new connection, so a connection closed after one
        // refusal cannot disturb the next case.
        httplib::Client cli = server.client();
        auto r = cli.send(req);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        const json body = parse(r);
        ASSERT_TRUE(body.is_object()) << r->body;
        EXPECT_NE(body.value("error", "").find(c.reason), std::string::npos) << r->body;
        if (c.field != nullptr) {
            EXPECT_EQ(body.value("field", ""), c.field) << r->body;
        }
    }
    // A chunked body is refused before it is read (also one under 64 KiB).
    {
        httplib::Client c = server.client();
        // A content provider without a length makes the client send the body chunked. The body is
        // a valid set, so the transfer encoding is the only ground left for a refusal.
        auto chunked = c.Put(
            "/api/channels/1/params/34",
            [](size_t offset, httplib::DataSink& sink) {
                // The first call, at offset 0, sends all 13 bytes; the next one comes with offset
                // 13, finds nothing left and ends the body with done(). Returning true means go
                // on; false would cancel the request.
                const std::string part = offset == 0 ? "{\"value\": 60}" : "";
                if (part.empty()) {
                    sink.done();
                } else {
                    sink.write(part.data(), part.size());
                }
                return true;
            },
            kJson);
        ASSERT_TRUE(chunked);
        EXPECT_EQ(chunked->status, 411) << chunked->body;
        EXPECT_EQ(parse(chunked).value("field", ""), "Transfer-Encoding");
    }
    // Too large a body.
    auto r = cli->Put("/api/channels/1/params/34",
                      "{\"value\": 60, \"x\": \"" + std::string(70000, 'a') + "\"}", kJson);
    ASSERT_TRUE(r);
    // The 70000 letters alone exceed 64 KiB, which is 65536 bytes. The body also has an unknown
    // field, which would give 400, so the answer 413 shows that the size is judged first.
    EXPECT_EQ(r->status, 413);
    EXPECT_NE(parse(r).value("error", "").find("64 KiB"), std::string::npos) << r->body;
    // The page's own origin is fine, and raw passes the range by.
    httplib::Headers own = {{"Origin", origin}};
    r = cli->Put("/api/channels/1/params/34", own, "{\"value\": 100}", kJson);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // 150 is beyond the 0 to 100 that the table's case with 101 was refused for; "raw" is what
    // lets it through.
    r = cli->Put("/api/channels/1/params/34", own, "{\"value\": 150, \"raw\": true}", kJson);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;

    // A window that starts after 24:00 is not written; the answer says why.
    r = put("/api/channels/1/params/scheme_start_hour", {{"value", 25}, {"raw", true}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // The raw hour 25 was accepted in memory; the check on the window comes with the flush, which
    // answers 409 and leaves the files alone.
    r = post("/api/channels/1/flush");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409);
    EXPECT_NE(parse(r).value("error", "").find("starts after 24:00 (505); nothing written"),
              std::string::npos)
        << r->body;

    EXPECT_EQ(server.schemeFiles(), files);
    // Scheme 0 is still unsaved because the accepted sets changed it in memory and the refused
    // flush did not clear the mark.
    EXPECT_EQ(get("/api/channels/1/status")["unsaved"], json::array({0}));
}

// The scheme mode counts in scheme 0 only; the state says so, and Save all
// writes every scheme it marked unsaved.
TEST_F(ServeApi, SchemeModeOfSchemeZeroAndSaveAll) {
    // Manual mode and scheme 1 come first so that the scheme mode set next lands in scheme 1's
    // copy and not in that of scheme 0.
    ASSERT_EQ(put("/api/channels/1/mode", {{"mode", "manual"}})->status, 200);
    ASSERT_EQ(put("/api/channels/1/scheme", {{"scheme", 1}})->status, 200);
    auto r = put("/api/channels/1/params/scheme_mode", {{"value", 2}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(
        parse(r).value("note", ""),
        "the controller reads the scheme mode of scheme 0 only, which holds 0; scheme 1's copy is not read")
        << r->body;
    json st = get("/api/state")["channels"][0];
    // The channel's own scheme_mode is scheme 0's value, still 0, while the 2 just stored appears
    // only in the entry of scheme 1.
    EXPECT_EQ(st["scheme_mode"], 0) << st;
    EXPECT_EQ(st["windows"][1]["scheme_mode"], 2) << st;
    EXPECT_EQ(st["due"], nullptr) << st;
    ASSERT_EQ(put("/api/channels/1/scheme", {{"scheme", 0}})->status, 200);
    ASSERT_EQ(put("/api/channels/1/params/scheme_mode", {{"value", 2}})->status, 200);
    ASSERT_EQ(put("/api/channels/1/mode", {{"mode", "auto"}})->status, 200);
    // Scheme 0 now holds mode 2 and the selection is automatic again, so the simulated night can
    // switch the scheme.
    ASSERT_EQ(put("/api/channels/1/sim/daynight", {{"value", "night"}})->status, 200);
    // The switch does not come with the reply but some time later, so it is polled up to 200
    // times, 10 ms apart, which is at least two seconds. Running out only ends the loop; the check
    // of the scheme below then fails and prints the state.
    for (int i = 0; i < 200 && get("/api/channels/1/scheme")["scheme"] != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    st = get("/api/state")["channels"][0];
    EXPECT_EQ(st["scheme"], 1) << st;
    EXPECT_EQ(st["in_force_by"], "day/night: night (scheme 1 is the night scheme)") << st;
    // The scheme mode was set in schemes 0 and 1 only, yet the state lists four schemes as
    // unsaved, and the save below must answer with the same four.
    EXPECT_EQ(st["unsaved"], json::array({0, 1, 2, 3})) << st;
    r = post("/api/channels/1/flush", {{"all", true}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(parse(r)["schemes"].size(), 4u) << r->body;
    EXPECT_EQ(get("/api/channels/1/status")["unsaved"], json::array());
    // Saving all the schemes must leave the one in force as it was.
    EXPECT_EQ(get("/api/channels/1/scheme")["scheme"], 1);
    r = post("/api/channels/1/flush", {{"all", "yes"}});
    ASSERT_TRUE(r);
    // "all" has to be a JSON boolean; a word is refused rather than read as true.
    EXPECT_EQ(r->status, 400) << r->body;
}

// Clients setting and reading while the sensor thread switches between the
// day and the night scheme.
TEST_F(ServeApi, ConcurrentClientsWhileSchemesSwitch) {
    // Scheme mode 2 makes the scheme follow day and night, so that each flip below can switch
    // schemes under the clients.
    ASSERT_EQ(put("/api/channels/1/params/scheme_mode", {{"value", 2}})->status, 200);
    std::atomic<bool> done{false};
    std::atomic<int> errors{0};
    std::thread flipper([&] {
        httplib::Client c = server.client();
        // Alternates day for even and night for odd turns, about every 30 ms, until the clients
        // have finished.
        for (int i = 0; !done; ++i) {
            auto r =
                c.Put("/api/channels/1/sim/daynight", json{{"value", i % 2 ? "night" : "day"}}.dump(), kJson);
            // Adds 1 for a failed request and 0 otherwise; the test for an empty result comes
            // first, so the status is not read from a missing response.
            errors += !r || r->status != 200;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    std::vector<std::thread> clients;
    clients.reserve(4);
    for (int t = 0; t < 4; ++t) {
        // The number t is captured by value because the loop goes on changing it; the rest is
        // captured by reference and stays alive until the joins.
        clients.emplace_back([&, t] {
            httplib::Client c = server.client();
            // Seeded with the thread's number, so each client sends the same values in every run;
            // only the timing differs.
            std::mt19937 rng(static_cast<unsigned>(t));
            for (int i = 0; i < 40; ++i) {
                // The remainder by 101 gives 0 to 100, the range these keys accept, so a 400 here
                // would be a real error.
                const int value = static_cast<int>(rng() % 101);
                // Threads 1 and 3 share brightness, 0 and 2 share contrast. Two writers per key
                // mean that a value read back may be the other's, so only the form of the answers
                // is checked.
                const char* key = t % 2 ? "brightness" : "contrast";
                auto r = c.Put((std::string("/api/channels/1/params/") + key).c_str(),
                               json{{"value", value}}.dump(), kJson);
                errors += !r || r->status != 200;
                // One read in four asks for the whole page: of 40 turns, 10 read the page and 30
                // the status.
                auto g = c.Get(i % 4 == 0 ? "/api/channels/1/page" : "/api/channels/1/status");
                errors += !g || g->status != 200 || !json::parse(g->body, nullptr, false).is_object();
            }
        });
    }
    for (auto& c : clients) {
        c.join();
    }
    // Set only after the clients are joined, so the flipping goes on for as long as they work; the
    // flipper would otherwise never end.
    done = true;
    flipper.join();
    EXPECT_EQ(errors, 0);
    // A last set reads back whatever scheme is in force.
    ASSERT_EQ(put("/api/channels/1/mode", {{"mode", "manual"}})->status, 200);
    // The mode is manual by now, so this set and the read after it meet the same scheme.
    ASSERT_EQ(put("/api/channels/1/params/brightness", {{"value", 42}})->status, 200);
    EXPECT_EQ(get("/api/channels/1/params/brightness")["value"], 42);
}

// Each client sees its own set in the page model it asks for next, while
// other clients keep the page's readings going.
TEST_F(ServeApi, PageModelShowsEverySetAnsweredBeforeIt) {
    const std::vector<std::string> names = {"brightness", "contrast", "saturation", "sharpness"};
    std::vector<unsigned> keys;
    // The sets go by name, but itemValue searches the page by number, so the numbers are looked up
    // before the threads start.
    for (const std::string& n : names) {
        const json p = get("/api/channels/1/params/" + n);
        ASSERT_TRUE(p.contains("key")) << p;
        keys.push_back(p["key"].get<unsigned>());
    }
    std::atomic<bool> done{false};
    std::atomic<int> errors{0};
    std::atomic<int> stale{0};
    std::vector<std::thread> readers;
    readers.reserve(4);
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            httplib::Client c = server.client();
            // The readers ask without a pause, so page reads overlap the writers' sets for the
            // whole run.
            while (!done) {
                auto r = c.Get("/api/channels/1/page");
                errors += !r || r->status != 200;
            }
        });
    }
    std::vector<std::thread> writers;
    writers.reserve(names.size());
    for (size_t t = 0; t < names.size(); ++t) {
        // One writer per key: nobody else changes it, so the page read after a reply must show
        // exactly the value just sent.
        writers.emplace_back([&, t] {
            httplib::Client c = server.client();
            for (int i = 0; i < 60; ++i) {
                // Gives 10 to 89; writer 0 starts with 10, 17, 24 and at turn 12 wraps to 14,
                // since 84 leaves 4. As 7 and 80 share no factor, the 60 values of a writer are
                // all different, so an outdated page cannot match by chance.
                const int value = 10 + (i * 7 + static_cast<int>(t)) % 80;
                auto r = c.Put(("/api/channels/1/params/" + names[t]).c_str(), json{{"value", value}}.dump(),
                               kJson);
                errors += !r || r->status != 200;
                // An item missing from the page, or a page request that failed in transfer, gives
                // null and counts as stale too.
                stale += itemValue(parse(c.Get("/api/channels/1/page")), keys[t]) != json(value);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    done = true;
    for (auto& r : readers) {
        r.join();
    }
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(stale, 0);
}

// A stream opened after changes made while none was open starts with the
// state as it is now.
TEST_F(ServeApi, EventStreamStartsWithTheStateAsItIsNow) {
    // Opens a stream of its own, returns the state of the first event and closes the stream again.
    // When no event arrives the result stays null, and the comparison fails.
    auto firstState = [&] {
        httplib::Client c = server.client();
        json state;
        std::string buffer;
        c.Get("/api/events", [&](const char* data, size_t n) {
            // An event may arrive in several pieces, so the text is collected until both the data
            // and the blank line that ends the event are there.
            buffer.append(data, n);
            const size_t at = buffer.find("data: ");
            // The blank line is looked for after the start of the data, so an earlier one, from an
            // event without data, is not taken for its end.
            const size_t end = buffer.find("\n\n", at == std::string::npos ? 0 : at);
            if (at == std::string::npos || end == std::string::npos) {
                return true;
            }
            // The 6 is the length of "data: ". For "data: {}" and its blank line, at is 0 and end
            // is 8, which leaves the two characters of the object.
            state = json::parse(buffer.substr(at + 6, end - at - 6), nullptr, false);
            // Returning false ends the request, which is how the stream gets closed after its
            // first event.
            return false;
        });
        return state;
    };
    // The first change after a stream closed finds it gone, the second is
    // made while no stream is open.
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    EXPECT_EQ(firstState()["channels"][0]["unsaved"], json::array());
    settle();
    ASSERT_EQ(put("/api/channels/1/params/brightness", {{"value", 61}})->status, 200);
    settle();
    // The set above made the unsaved list [0] and this flush makes it empty again. A stream that
    // started with a state kept from the set would show [0] at the last check.
    ASSERT_EQ(post("/api/channels/1/flush")->status, 200);
    settle();
    EXPECT_EQ(firstState()["channels"][0]["unsaved"], json::array());
}

// The event stream pushes the state when the sensor thread switches.
TEST_F(ServeApi, EventStreamFollowsTheSensorThread) {
    ASSERT_EQ(put("/api/channels/1/params/scheme_mode", {{"value", 2}})->status, 200);
    std::atomic<bool> sawNight{false};
    // The request blocks for as long as the stream is open, so it runs beside the main thread,
    // which makes the change.
    std::thread reader([&] {
        httplib::Client c = server.client();
        c.set_read_timeout(60);
        std::string buffer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        c.Get("/api/events", [&](const char* data, size_t n) {
            // Looked at only when data arrives; it ends a stream that keeps sending without ever
            // showing the night, while the read timeout covers one that falls silent.
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            buffer.append(data, n);
            size_t end;
            // One piece of data can hold several events or end in the middle of one; complete ones
            // are taken off the front, and the rest waits for the next call.
            while ((end = buffer.find("\n\n")) != std::string::npos) {
                const std::string event = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                const size_t at = event.find("data: ");
                if (at == std::string::npos) {
                    continue;
                }
                const json st = json::parse(event.substr(at + 6), nullptr, false);
                // Both conditions must hold in one event: a state that already says night but
                // still has the old scheme does not count as the switch.
                if (st.is_object() && st["channels"][0]["scheme"] == 1 &&
                    st["channels"][0]["day_night"] == "night") {
                    sawNight = true;
                    return false;
                }
            }
            return true;
        });
    });
    // Needs no wait for the stream to open: a stream that opens late starts with the current
    // state, so the switch is seen either way.
    ASSERT_EQ(put("/api/channels/1/sim/daynight", {{"value", "night"}})->status, 200);
    reader.join();
    EXPECT_TRUE(sawNight);
}

// On every address: a warning, and still only hosts that cannot be rebound.
TEST_F(ServeApi, WildcardAddressWarnsAndKeepsTheHostCheck) {
    server.stop();
    ASSERT_TRUE(server.start({}, "0.0.0.0:0"));
    // The text is matched up to the colon because the port behind it differs from run to run.
    EXPECT_NE(server.err().find("warning: listening on 0.0.0.0:"), std::string::npos) << server.err();
    EXPECT_NE(server.err().find("anyone who can reach that address can change the camera's settings"),
              std::string::npos);
    // Made after the second start; the fixture's own client still has the port of the first.
    httplib::Client c = server.client();
    // A numeric address and localhost pass whatever machine this is, while any other name is
    // refused with 421, because a name can be made to resolve to this address.
    for (const auto& host :
         {std::pair<const char*, int>{"10.1.2.3", 200}, {"localhost", 200}, {"camera.example", 421}}) {
        auto r =
            c.Get("/api/channels", {{"Host", std::string(host.first) + ":" + std::to_string(server.port())}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, host.second) << host.first;
    }
}

// A bad --listen is a usage error before anything starts.
TEST_F(ServeApi, BadListenAddressIsAUsageError) {
    // In turn: no host, a port above 65535, a port that is not a number, a space in the host and
    // an empty host.
    for (const char* listen : {"8080", "127.0.0.1:99999", "127.0.0.1:x", "a b:80", ":80"}) {
        // Standard error is joined to the output so that the message comes through the pipe. The
        // program is run directly because start() waits for an address, which these calls do not
        // print.
        const std::string cmd = std::string("'") + SENSORCTL_BIN + "' --root '" + server.root() +
                                "' serve --listen '" + listen + "' 2>&1";
        FILE* f = popen(cmd.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buf[512] = {};
        // One byte less than the buffer is read and the buffer starts zeroed, so it stays
        // terminated and can be printed on a failure.
        const size_t n = fread(buf, 1, sizeof buf - 1, f);
        const int status = pclose(f);
        // pclose returns a wait status, not the exit code, so the code 2 has to be taken out of it
        // first.
        EXPECT_EQ(WEXITSTATUS(status), 2) << listen;
        EXPECT_NE(std::string(buf, n).find("option --listen needs HOST:PORT"), std::string::npos) << buf;
    }
}

TEST_F(ServeApi, SignalStopsCleanlyAndNamesUnsavedSchemes) {
    ASSERT_EQ(put("/api/channels/1/params/brightness", {{"value", 66}})->status, 200);
    // Dropping unsaved changes is still a clean end with status 0. The stop in TearDown then
    // returns this same status, so the test may end the process itself.
    EXPECT_EQ(server.stop(SIGINT), 0);
    EXPECT_NE(server.err().find(
                  "unsaved changes were dropped: scheme 0 (the page's Save all, before the server stops,"),
              std::string::npos)
        << server.err();
    // The warning goes to standard error, while the closing line is looked for in standard output.
    EXPECT_NE(server.out().find("server stopped"), std::string::npos);
}

}  // namespace
