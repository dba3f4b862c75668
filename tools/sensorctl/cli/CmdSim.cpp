// The simulated camera: day/night, clock, failures, busy answers, ranges;
// waiting for the sensor thread; the channel; the debug level.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CommandsInternal.h"
#include "DeviceRoot.h"
#include "HostControl.h"

namespace {

// "sim" alone: what the simulation is set to.
void simState(Session& s, Reply& r) {
    // Two columns without headings: the first names the setting, the second describes it. The JSON
    // fields are gathered alongside and added at the end.
    Table t({{"", ""}, {"", ""}});
    std::string dn;
    Json nights = Json::object();
    for (int ch = 1; s.hasChannel(ch); ++ch) {
        // The night map goes by camera id, not by channel number. Using find instead of the index
        // operator means that a camera without an entry reads as day and that showing the state
        // adds no entry.
        const auto it = s.night.find(s.cameraId(ch));
        const bool night = it != s.night.end() && it->second;
        dn += (dn.empty() ? "" : ", ") +
              std::string(s.controllers.size() > 1 ? "channel " + std::to_string(ch) + " " : "") +
              (night ? "night" : "day");
        nights[std::to_string(ch)] = night ? "night" : "day";
    }
    t.row({"day/night", dn});
    const std::string clock = op::clockText(s);
    t.row({"clock", s.clockSet ? clock + " (fixed)" : "the host's"});
    std::string failures;
    Json failureList = Json::array();
    // The same loop builds the text and the JSON list: people get the key's text form, programs
    // get the plain command number and code.
    for (const auto& f : s.failures) {
        failures += (failures.empty() ? "" : ", ") + keyText(static_cast<unsigned>(f.first)) +
                    " fails with " + std::to_string(f.second);
        failureList.push_back({{"cmd", f.first}, {"code", f.second}});
    }
    t.row({"failures", failures.empty() ? "none" : failures});
    const int busyLeft = op::simBusyLeft(s);
    t.row({"busy", std::to_string(busyLeft) + " busy answers left"});
    std::string ranges;
    Json rangeList = Json::array();
    for (const auto& range : s.ranges) {
        ranges += (ranges.empty() ? "" : ", ") + keyLabel(range.first) + " (" +
                  std::to_string(range.second.size()) + " values)";
        rangeList.push_back(range.first);
    }
    t.row({"ranges", ranges.empty() ? "none published" : ranges});
    // waitScale is in seconds, and the cast drops any fraction of a millisecond: 0.05 is shown as
    // 50 ms. The pass_ms field uses the same conversion.
    t.row({"pace",
           "a sensor-thread pass every " + std::to_string(static_cast<int>(s.waitScale * 1000)) + " ms"});
    for (const std::string& line : t.render()) {
        r.line(line);
    }
    r.field("day_night", std::move(nights));
    // JSON gets null while the clock is not fixed, so a program can tell a set time from the
    // host's running one.
    r.field("clock", s.clockSet ? Json(clock) : Json());
    r.field("failures", std::move(failureList));
    r.field("busy_left", busyLeft);
    r.field("ranges", std::move(rangeList));
    r.field("pass_ms", static_cast<int>(s.waitScale * 1000));
}

const char* const kSimUsage =
    "sim [night|day|time HH:MM|time clear|fail CMD CODE|ok [CMD]|busy N|ranges [clear]|get KEY] (help sim)";

// Handles both "night" and "day": args[0] is the subcommand itself, which is why exactly one
// argument is needed. Any word but "night" would select day, so the dispatch table in cmdSim must
// route only those two words here.
void simDayNight(Session& s, const Words& args, Reply& r) {
    needArgs(args, 1, 1, kSimUsage);
    const std::string& sub = args[0];
    op::simDayNight(s, s.channel, sub == "night");
    r.line("the sensor of channel " + std::to_string(s.channel) + " sees " + sub);
}

void simTime(Session& s, const Words& args, Reply& r) {
    needArgs(args, 2, 2, kSimUsage);
    // "clear" is tested before the time is parsed, since it would otherwise be reported as a
    // malformed time.
    if (args[1] == "clear") {
        op::simClearClock(s);
        r.line("the device clock follows the host's again");
        return;
    }
    const std::string& t = args[1];
    if (!op::simClock(s, t)) {
        throw CommandError("malformed time '" + t + "' (HH:MM, 00:00 to 23:59)");
    }
    r.field("clock", t);
    r.line("device clock fixed at " + t);
}

void simFail(Session& s, const Words& args, Reply& r) {
    needArgs(args, 3, 3, kSimUsage);
    // The command is given as a key, by number or by name, and an unknown one throws here, before
    // any failure is recorded.
    const unsigned cmd = resolveKey(s, args[1]);
    const int code = numberArg("failure code", args[2]);
    // Zero cannot stand for a failure, so it is refused, and the message points to the command
    // that removes one.
    if (code == 0) {
        throw CommandError("a failure code is not 0 (use 'sim ok " + args[1] + "')");
    }
    op::simFailure(s, cmd, code);
    r.field("cmd", cmd);
    r.field("code", code);
    r.line("setting " + keyText(cmd) + " now fails with " + std::to_string(code));
}

void simOk(Session& s, const Words& args, Reply& r) {
    needArgs(args, 1, 2, kSimUsage);
    // Without CMD every simulated failure goes; with it only that key's entry is cleared.
    if (args.size() == 1) {
        op::simClearFailures(s);
        r.line("no command fails any more");
        return;
    }
    const unsigned cmd = resolveKey(s, args[1]);
    op::simClearFailure(s, cmd);
    r.field("cmd", cmd);
    r.line("setting " + keyText(cmd) + " works again");
}

void simBusy(Session& s, const Words& args, Reply& r) {
    needArgs(args, 2, 2, kSimUsage);
    // Zero is allowed and sets the count of busy answers to none. The upper bound of 1000 also
    // makes the cast to int lossless.
    const int n = static_cast<int>(rangedArg("busy count", args[1], 0, 1000));
    op::simBusy(s, n);
    r.field("count", n);
    r.line("the video stream module answers busy " + std::to_string(n) + " times");
}

// What the image-adjust layer holds for a key, beside the scheme's value.
void simGet(Session& s, const Words& args, Reply& r) {
    needArgs(args, 2, 2, kSimUsage);
    // One lookup returns both sides of the comparison: what was handed to the layer or the video
    // module, and what the scheme has stored. The held and inRow flags say whether each value
    // exists and must be checked before value or stored is used.
    const op::Held h = op::simHeld(s, s.channel, resolveKey(s, args[1]));
    r.field("key", h.key);
    r.field("goes_to", h.toVideo ? "video" : "layer");
    // A value that was never set becomes null, which keeps it apart from a real 0.
    r.field("layer", h.held ? Json(h.value) : Json());
    r.field("scheme", h.inRow ? Json(h.stored) : Json());
    r.field("differs", h.differs());
    std::string text =
        keyText(h.key) +
        (h.toVideo ? ": goes to the video stream module (not the image-adjust layer), which was last told " +
                         (h.held ? std::to_string(h.value) : std::string("nothing (never told)"))
                   : ": the image-adjust layer holds " +
                         (h.held ? std::to_string(h.value) : std::string("nothing (never set)")));
    // A key without a place in the scheme has no stored value, so the scheme part of the sentence
    // is left out.
    if (h.inRow) {
        text += ", scheme " + std::to_string(h.scheme) + " holds " + std::to_string(h.stored);
        text += h.differs() ? " (they differ)" : "";
    }
    r.line(text);
}

void simRanges(Session& s, const Words& args, Reply& r) {
    needArgs(args, 1, 2, kSimUsage);
    // The only second word accepted is "clear". Other words are refused before the ranges are
    // touched.
    if (args.size() == 2 && args[1] != "clear") {
        throw CommandError("unknown value '" + args[1] + "' for sim ranges (clear)");
    }
    // The last argument is true for plain "sim ranges" and false for "sim ranges clear", so one
    // call both publishes and clears. The reply lists whatever commands the call returns.
    const std::vector<unsigned> cmds = op::simRanges(s, s.channel, args.size() == 1);
    Json list = Json::array();
    std::string text;
    for (unsigned c : cmds) {
        list.push_back(c);
        text += (text.empty() ? "" : ", ") + keyText(c);
    }
    r.field("cmds", std::move(list));
    r.line(cmds.empty() ? "no dynamic ranges" : "dynamic ranges: " + text);
}

}  // namespace

// Dispatches on the first word. Bare "sim" only reports; otherwise the word is looked up in a
// table of handlers that share one signature.
void cmdSim(Session& s, const Words& args, Reply& r) {
    if (args.empty()) {
        simState(s, r);
        return;
    }
    const std::string& sub = args[0];
    r.field("action", sub);
    // Handlers receive args whole, with the subcommand still at index 0, so their needArgs limits
    // are one higher than the number of words after it. A new subcommand needs an entry here, and
    // also in the command table's word list and the help text.
    static const std::pair<const char*, void (*)(Session&, const Words&, Reply&)> kSubcommands[] = {
        {"night", simDayNight}, {"day", simDayNight}, {"time", simTime}, {"fail", simFail},
        {"ok", simOk},          {"busy", simBusy},    {"get", simGet},   {"ranges", simRanges},
    };
    for (const auto& entry : kSubcommands) {
        if (sub == entry.first) {
            entry.second(s, args, r);
            return;
        }
    }
    throw CommandError("unknown value '" + sub + "' for sim (usage: " + kSimUsage + ")");
}

void cmdWait(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 1, "wait [N]");
    // A missing N means one pass. The limit of 1000 keeps the products below small.
    const long long n = args.empty() ? 1 : rangedArg("pass count", args[0], 1, 1000);
    // Every pass begins with one wait; N+1 more waits per thread mean N whole
    // passes that began after this command.
    const long target =
        hostsim::waitCount() + static_cast<long>((n + 1) * static_cast<long long>(s.controllers.size()));
    const auto pass = std::chrono::duration<double>(s.waitScale);
    // The deadline allows fifty times the nominal duration plus five seconds: with N = 2 and a
    // pass of 0.05 s that is 7.5 s + 5 s = 12.5 s. The steady clock keeps changes of the host's
    // time from shortening or stretching it.
    const auto deadline = std::chrono::steady_clock::now() + pass * (n + 1) * 50 + std::chrono::seconds(5);
    while (hostsim::waitCount() < target) {
        // The flag is cleared before throwing; left set, it would end the next wait at once.
        if (interruptPending()) {
            clearInterrupt();
            throw CommandError("wait: interrupted (Ctrl-C)");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw CommandError("wait: the sensor thread made no pass in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.field("passes", n);
    r.line("waited " + std::to_string(n) + (n == 1 ? " pass" : " passes") + " of the sensor thread");
}

void cmdChannel(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 1, "channel [K]");
    if (args.size() == 1) {
        // rangedArg throws before the assignment, so a bad number leaves the former channel in
        // force.
        s.channel =
            static_cast<int>(rangedArg("channel", args[0], 1, static_cast<long long>(s.controllers.size())));
        // The reply was opened with the channel that was current before the command, so the new
        // one is reported here.
        r.field("channel", s.channel);
    }
    r.line("channel " + std::to_string(s.channel) + " of " + std::to_string(s.controllers.size()));
}

void cmdDebug(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 1, "debug [N|off]");
    const std::string path = s.runRoot + "/tmp/Debug.sign";
    if (args.size() == 1) {
        std::error_code ec;
        if (args[0] == "off") {
            // With the error_code overload a file that does not exist is no error, so "off" may be
            // repeated.
            std::filesystem::remove(path, ec);
        } else {
            const int level = static_cast<int>(rangedArg("debug level", args[0], -1, 9));
            // The stream is local to this branch, so the file is closed before it is read back
            // below. A file that cannot be opened puts the stream in a failed state, which the
            // test after the write reports.
            std::ofstream out(path, std::ios::trunc);
            out << level << "\n0\n";
            if (!out) {
                throw CommandError("cannot write '" + path + "'");
            }
        }
    }
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    // The level is read back from the file instead of echoed from the argument, so the answer is
    // the same with and without one. atoi stops at the line end: "6\n0\n" gives 6. Without a file
    // the level shown is 1.
    const int level = exists ? atoi(readTextFile(path).c_str()) : 1;
    r.field("level", level);
    r.line("debug level " + std::to_string(level) +
           (exists ? " (" + path + ")" : " (default, no switch file)"));
}
