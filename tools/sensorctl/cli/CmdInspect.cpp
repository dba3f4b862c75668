// Looking at the schemes: differences, every control in one table, scheme
// switches as they happen, and all schemes of a channel as a JSON file.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <thread>

#include "CommandsInternal.h"
#include "HostControl.h"

namespace {

using Values = op::KeyValues;  // in row order

// The records of a scheme file of the current channel.
Values fileValues(Session& s, int scheme) {
    // A refused read becomes a CommandError carrying the reason from op::fileValues, so callers
    // get a usable list or no return at all.
    op::FileValues file = op::fileValues(s, s.channel, scheme);
    if (!file.done()) {
        throw CommandError(file.reason);
    }
    // The list is a member of a local struct, which a plain return would copy; the move hands over
    // its storage.
    return std::move(file.values);
}

// The current scheme's row as the library holds it.
Values memoryValues(Session& s) {
    // Keys come in the order of rowKeys(). A key that getParameter refuses is left out instead of
    // being listed with 0, so diff can show it as missing.
    Values out;
    for (unsigned key : s.rowKeys()) {
        int v = 0;
        if (s.ctl().getParameter(static_cast<int>(key), v)) {
            out.emplace_back(key, v);
        }
    }
    return out;
}

// Looks a key up by linear search. A null result means the key is absent, which callers keep apart
// from a stored 0. The pointer points into the list, so the list must outlive it unchanged.
const int* find(const Values& values, unsigned key) {
    for (const auto& v : values) {
        if (v.first == key) {
            return &v.second;
        }
    }
    return nullptr;
}

// Scheme numbers run from 0 to schemeSum - 1, and schemeSum itself stands for the factory values.
// With four schemes the limit is 3, or 4 when factoryToo is set.
int schemeArg(Session& s, const std::string& word, bool factoryToo) {
    return static_cast<int>(rangedArg("scheme", word, 0, s.schemeSum - (factoryToo ? 0 : 1)));
}

// Gives the time shown with a switch. A clock set in the session wins and has minutes only, as in
// "08:05"; otherwise the local time of the host is used, with seconds.
std::string when(Session& s) {
    char text[16];
    if (s.clockSet) {
        snprintf(text, sizeof text, "%02d:%02d", s.clockHour, s.clockMinute);
        return text;
    }
    const time_t now = time(nullptr);
    struct tm local;
    // localtime_r fills the caller's struct, whereas localtime would use a buffer shared by the
    // whole process.
    localtime_r(&now, &local);
    strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

namespace {

// The two sides diff compares: the scheme in force in memory and its file,
// scheme A and the factory values, or A and B.
struct DiffSides {
    Values a;
    Values b;
    std::string aName;
    // More than a heading: cmdDiff tests this text for "factory" to decide how to treat missing
    // keys, so both places must change together.
    std::string bName;
};

// Picks the sides by argument count: none compares memory with the file of the current scheme, one
// compares a scheme file with the factory values, two compare A with B. Only B may be the factory
// number.
DiffSides diffSides(Session& s, const Words& args, int current) {
    DiffSides d;
    if (args.empty()) {
        // With the factory values in force the current number equals schemeSum, for which there is
        // no scheme file to read as the second side.
        if (current < 0 || static_cast<unsigned>(current) >= s.schemeSum) {
            throw CommandError(
                "diff: the factory values are in force; they have no file (diff N compares one)");
        }
        d.a = memoryValues(s);
        d.b = fileValues(s, current);
        d.aName = "memory";
        d.bName = "file";
        return d;
    }
    const int first = schemeArg(s, args[0], false);
    d.a = fileValues(s, first);
    d.aName = "scheme " + std::to_string(first);
    // A missing B defaults to schemeSum, so with four schemes "diff 2" and "diff 2 4" take the
    // same factory branch below.
    const int second = args.size() == 2 ? schemeArg(s, args[1], true) : static_cast<int>(s.schemeSum);
    if (static_cast<unsigned>(second) == s.schemeSum) {
        d.b = op::factoryValues(s, s.channel);
        d.bName = "factory";
    } else {
        d.b = fileValues(s, second);
        d.bName = "scheme " + std::to_string(second);
    }
    return d;
}

// The keys of both sides, each once, in the order they come.
std::vector<unsigned> keysOf(const Values& a, const Values& b) {
    // Keys of a come first, followed by those found in b alone: 1, 3 and 3, 2 give 1, 3, 2. A
    // sorted set would lose the row order that the table shows.
    std::vector<unsigned> keys;
    for (const Values* list : {&a, &b}) {
        for (const auto& v : *list) {
            if (std::find(keys.begin(), keys.end(), v.first) == keys.end()) {
                keys.push_back(v.first);
            }
        }
    }
    return keys;
}

}  // namespace

void cmdDiff(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 2, "diff [A [B]]");
    const int current = s.currentScheme(s.channel);
    // The sides own both lists. The references below and the pointers from find() point into them,
    // so this object has to live until the rows are built.
    const DiffSides sides = diffSides(s, args, current);
    const Values& a = sides.a;
    const Values& b = sides.b;
    const std::string& aName = sides.aName;
    const std::string& bName = sides.bName;
    // The headings name the sides being compared, while the JSON keys stay "a" and "b", so a
    // reader of the JSON need not know which form of diff ran.
    Table t({{"KEY", "key"}, {"NAME", "name"}, {aName, "a", "", "-"}, {bName, "b", "", "-"}});
    const std::vector<unsigned> keys = keysOf(a, b);
    // Keys of the file that the page leaves out have no factory value to compare.
    std::vector<unsigned> offPage;
    for (unsigned key : keys) {
        const int* x = find(a, key);
        const int* y = find(b, key);
        // This test comes before the comparison, because a missing factory value would otherwise
        // count as a difference. Between two files, or memory and a file, a key missing on one
        // side does count: 50 against nothing gives a row, 50 against 50 gives none.
        if (bName == "factory" && y == nullptr) {
            offPage.push_back(key);
        } else if (x == nullptr || y == nullptr || *x != *y) {
            // An empty Json marks the side that lacks the key, which keeps it distinct from a
            // value of 0.
            t.row({key, keyLabel(key), x != nullptr ? Json(*x) : Json(), y != nullptr ? Json(*y) : Json()});
        }
    }
    r.field("not_on_page", offPage);
    const std::string offPageNote =
        offPage.empty()
            ? ""
            : "not compared, as the channel's page has no factory value for them: " + offPageText(offPage);
    r.field("a", aName);
    r.field("b", bName);
    // Without arguments the title names the scheme, as in "scheme 2: memory against its file",
    // since aName and bName alone would not tell which scheme was compared.
    const std::string title = (args.empty() ? "scheme " + std::to_string(current) + ": memory" : aName) +
                              " against " +
                              (args.empty()         ? "its file"
                               : bName == "factory" ? "the factory values"
                                                    : bName);
    if (t.size() == 0) {
        r.line(title + ": no difference");
        // The table is not added when it has no rows, so the empty array is set here to keep
        // "values" present in the JSON either way.
        r.field("values", Json::array());
    } else {
        r.line(title + ": " + std::to_string(t.size()) + (t.size() == 1 ? " key differs" : " keys differ") +
               " ('-': not there)");
        r.table("values", t, "  ");
    }
    if (!offPageNote.empty()) {
        r.line(offPageNote);
    }
}

namespace {

// The key groups a control of the list belongs to.
std::vector<std::string> keyFlags(unsigned key) {
    // The tests are independent, so one key can carry several flags, and they come out in this
    // fixed order.
    std::vector<std::string> flags;
    if (isStoredOnly(key)) {
        flags.push_back("stored-only");
    }
    if (isSharedDayNight(key)) {
        flags.push_back("day/night-shared");
    }
    // twinOf returns 0 for a key without a twin, so 0 cannot be used as a twin's key here.
    if (twinOf(key) != 0) {
        flags.push_back("twin:" + keyLabel(twinOf(key)));
    }
    if (std::find(rangeKeys().begin(), rangeKeys().end(), key) != rangeKeys().end()) {
        flags.push_back("served-range");
    }
    return flags;
}

// What a control allows: its text for the table (long option lists cut short)
// and its JSON (the options, or min and max, or null).
std::string allowedText(const StyleDoc::Line& line) {
    // Options take precedence over the range text. Only an option list longer than 40 characters
    // is shortened, to its count and its first and last index: twelve options numbered 0 to 11
    // become "12 options, 0..11".
    std::string allowed = !line.options.empty() ? optionsText(line.options) : line.range;
    if (!line.options.empty() && allowed.size() > 40) {
        allowed = std::to_string(line.options.size()) + " options, " +
                  std::to_string(line.options.front().index) + ".." +
                  std::to_string(line.options.back().index);
    }
    return allowed;
}

// Gives the full form of what allowedText may shorten. A control with neither options nor a limit
// stays null.
Json allowedJson(const StyleDoc::Line& line) {
    Json allowed = Json();
    if (!line.options.empty()) {
        allowed = Json::array();
        for (const StyleOption& o : line.options) {
            allowed.push_back({{"index", o.index}, {"name", o.label}});
        }
    } else if (line.hasMin || line.hasMax) {
        // Each limit is written only when the control has it, so a one-sided range gives an object
        // with just "min" or just "max".
        allowed = Json::object();
        if (line.hasMin) {
            allowed["min"] = line.min;
        }
        if (line.hasMax) {
            allowed["max"] = line.max;
        }
    }
    return allowed;
}

}  // namespace

void cmdList(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 0, "list");
    Table t({{"KEY", "key"},
             {"NAME", "name"},
             {"CAPTION", "caption"},
             {"KIND", "kind"},
             {"RANGE/OPTIONS", "allowed"},
             {"FACTORY", "factory"},
             {"CURRENT", "current"},
             {"FLAGS", "flags"}});
    // These two lists run parallel to the table rows. The table takes flags and allowed values as
    // text, and their structured forms wait here until the rows exist in the reply.
    std::vector<Json> flagLists;
    std::vector<Json> allowedLists;
    for (const StyleDoc::Line& line : s.style()->outline("")) {
        // Lines that are not items, or that have no factory value, get no row and no entry in the
        // parallel lists.
        if (!line.isItem || !line.hasFactory) {
            continue;
        }
        const unsigned key = line.id;
        int value = 0;
        // The result is kept because a control that cannot be read shows null as its current
        // value, not the initial 0.
        const bool hasValue = s.ctl().getParameter(static_cast<int>(key), value);
        std::string flagText;
        Json flagList = Json::array();
        for (const std::string& f : keyFlags(key)) {
            flagText += (flagText.empty() ? "" : ",") + f;
            flagList.push_back(f);
        }
        t.row({key, keyLabel(key), line.text, line.kind, allowedText(line), line.factory,
               hasValue ? Json(value) : Json(), flagText});
        flagLists.push_back(std::move(flagList));
        allowedLists.push_back(allowedJson(line));
    }
    r.line("channel " + std::to_string(s.channel) + ", scheme " + std::to_string(s.currentScheme(s.channel)) +
           ": " + std::to_string(t.size()) + " controls");
    r.table("controls", t);
    // r.table must have run first, since it puts the rows under "controls". The loop then replaces
    // the text of "flags" and "allowed" by position, so each table row needs exactly one entry in
    // both lists.
    Json& controls = r.data["controls"];
    for (size_t i = 0; i < flagLists.size(); ++i) {
        controls[i]["flags"] = std::move(flagLists[i]);
        controls[i]["allowed"] = std::move(allowedLists[i]);
    }
}

namespace {

// What watch last saw of a channel.
struct Seen {
    int scheme;
    // The row as it was at the start of the watch or at the last reported switch; it is the "from"
    // side of the next report.
    Values values;
};

// The row of the scheme in force on a channel.
Values rowOfChannel(Session& s, int ch) {
    // memoryValues reads through s.channel, so the channel is swapped for the read and put back,
    // leaving the session on the channel the user chose.
    const int saved = s.channel;
    s.channel = ch;
    Values out = memoryValues(s);
    s.channel = saved;
    return out;
}

// Waits until the sensor threads have made `target` waits in all; false when
// Ctrl-C came first.
bool waitForPass(Session& s, long target) {
    // The limit is in seconds and grows with waitScale: a scale of 1 allows 55 seconds, a scale
    // near 0 about 5. The steady clock keeps it unaffected by changes to the system time.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(s.waitScale * 50 + 5);
    // The target is a total, not a number of further waits, so a count that is already past it
    // returns at once.
    while (hostsim::waitCount() < target && !interruptPending()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw CommandError("watch: the sensor thread made no pass in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // An interrupt wins even when the target was reached, so the caller neither counts nor reports
    // that pass.
    return !interruptPending();
}

// Why a channel switched to the row `now`: its scheme mode says.
std::string switchCause(Session& s, int ch, const Values& now) {
    // The mode is read after the switch has happened, so the text gives the cause that fits the
    // current mode. Any mode other than the two tested here is put down to the host.
    const int mode = s.schemeMode(ch);
    if (mode == kSchemeByDayNight) {
        int dn = 0;
        s.ctl(ch).getDNState(dn);
        return std::string("day/night: ") + (dn != 0 ? "night" : "day");
    }
    if (mode == kSchemeByTime) {
        const int* h0 = find(now, KEY_SCHEME_START_HOUR);
        const int* m0 = find(now, KEY_SCHEME_START_MIN);
        const int* h1 = find(now, KEY_SCHEME_END_HOUR);
        const int* m1 = find(now, KEY_SCHEME_END_MIN);
        char window[32] = "";
        // The window is printed only when the row holds all four keys: 8, 0, 18 and 30 give
        // "08:00-18:30". Otherwise it stays empty.
        if (h0 && m0 && h1 && m1) {
            snprintf(window, sizeof window, "%02d:%02d-%02d:%02d", *h0, *m0, *h1, *m1);
        }
        return std::string("time window ") + window;
    }
    return "the host";
}

// The values that differ from `before` to `now`: "brightness 50 -> 70, ...",
// and each as JSON in `values`.
std::string changesText(const Values& before, const Values& now, Json& values) {
    // Walks the new row alone, so a key present only in the old one is not reported. A key that is
    // new shows "-" as its old value in the text and null in the JSON.
    std::string text;
    values = Json::array();
    for (const auto& v : now) {
        const int* was = find(before, v.first);
        if (was == nullptr || *was != v.second) {
            text += (text.empty() ? "" : ", ") + keyLabel(v.first) + " " +
                    (was != nullptr ? std::to_string(*was) : "-") + " -> " + std::to_string(v.second);
            Json item = Json::object();
            item["key"] = v.first;
            item["name"] = keyLabel(v.first);
            item["from"] = was != nullptr ? Json(*was) : Json();
            item["to"] = v.second;
            values.push_back(std::move(item));
        }
    }
    return text;
}

// Emits the switch of a channel from what was seen to `scheme` and its row `now`.
void reportSwitch(Session& s, Reply& r, int ch, const Seen& was, int scheme, const Values& now, long pass) {
    const std::string cause = switchCause(s, ch, now);
    Json values;
    const std::string applied = changesText(was.values, now, values);
    Json event = Json::object();
    event["event"] = "switch";
    event["channel"] = ch;
    event["time"] = when(s);
    event["pass"] = pass;
    event["from"] = was.scheme;
    event["to"] = scheme;
    event["cause"] = cause;
    event["values"] = values;
    // The text names the channel only when there is more than one controller; the JSON event
    // carries it in every case.
    const std::string text = when(s) + "  pass " + std::to_string(pass) +
                             (s.controllers.size() > 1 ? "  channel " + std::to_string(ch) : "") +
                             "  scheme " + std::to_string(was.scheme) + " -> " + std::to_string(scheme) +
                             "  (" + cause + ")" + (applied.empty() ? "" : ": " + applied);
    // Without an emit callback the event is dropped, but reportSwitches still counts the switch.
    if (r.emit) {
        r.emit(text, event);
    }
}

// Reports the channels that switched schemes since they were last seen; how many.
int reportSwitches(Session& s, Reply& r, std::map<int, Seen>& seen, long pass) {
    // Compares scheme numbers only. A change from 0 to 1 and back between two looks goes unseen,
    // and a value changed without a switch does not refresh the stored row.
    int switches = 0;
    for (auto& entry : seen) {
        const int ch = entry.first;
        const int scheme = s.currentScheme(ch);
        if (scheme == entry.second.scheme) {
            continue;
        }
        const Values now = rowOfChannel(s, ch);
        reportSwitch(s, r, ch, entry.second, scheme, now, pass);
        ++switches;
        // Replaced only after the report, which needs the old scheme and row for its "from" side.
        entry.second = {scheme, now};
    }
    return switches;
}

}  // namespace

void cmdWatch(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 1, "watch [N]");
    // 0 stands for no limit. It cannot be typed, as an explicit count has to be from 1 to 100000.
    const long long limit = args.empty() ? 0 : rangedArg("pass count", args[0], 1, 100000);
    std::map<int, Seen> seen;
    // Channels are taken from 1 upwards until the first number that does not exist.
    for (int ch = 1; s.hasChannel(ch); ++ch) {
        seen[ch] = {s.currentScheme(ch), {}};
    }
    // The rows are read after all scheme numbers were noted, so a switch during these reads still
    // shows up as a changed number in the first pass.
    for (auto& entry : seen) {
        entry.second.values = rowOfChannel(s, entry.first);
    }
    // A switch made before this point (a pass right after 'sim night') is not one of the watch's.
    const int first = seen[s.channel].scheme;
    // With JSON output the greeting is left out, so what is emitted consists of switch events.
    if (!s.opts.json && r.emit) {
        r.emit(std::string("watching the sensor thread") +
                   (limit > 0 ? " for " + std::to_string(limit) + " passes" : "") + ", scheme " +
                   std::to_string(first) + " in force (Ctrl-C stops)",
               Json());
    }
    // The wait count is a sum over all channels, so one pass is as many waits as there are
    // controllers. With two channels and a start at 10, pass 1 ends at 12 and pass 2 at 14.
    const long perPass = static_cast<long>(s.controllers.size());
    const long start = hostsim::waitCount();
    long passes = 0;
    int switches = 0;
    while (!interruptPending() && (limit == 0 || passes < limit)) {
        // The target is worked out from the start, not from the latest count, so a late look does
        // not push back the passes that follow.
        if (!waitForPass(s, start + (passes + 1) * perPass)) {
            break;
        }
        ++passes;
        switches += reportSwitches(s, r, seen, passes);
    }
    // Ctrl-C ends the watch normally. Clearing it here keeps the same interrupt from stopping the
    // next command that checks for it.
    clearInterrupt();
    const int last = s.currentScheme(s.channel);
    r.field("passes", passes);
    r.field("switches", switches);
    r.field("from", first);
    r.field("scheme", last);
    // "Throughout" needs both tests: switches counts every watched channel, while first and last
    // concern the session's channel, whose scheme may still have changed after the last look.
    r.line("watched " + std::to_string(passes) + (passes == 1 ? " pass, " : " passes, ") +
           std::to_string(switches) + (switches == 1 ? " switch" : " switches") + "; scheme " +
           std::to_string(last) + " in force" +
           (switches == 0 && last == first ? " throughout" : " at the end"));
}

void cmdExport(Session& s, const Words& args, Reply& r) {
    needArgs(args, 1, 1, "export FILE");
    const op::Export e = op::exportSchemes(s, s.channel, args[0]);
    if (!e.done()) {
        throw CommandError(e.reason);
    }
    r.field("file", e.file);
    r.field("schemes", e.schemes);
    r.line(std::to_string(e.schemes) + " schemes of channel " + std::to_string(s.channel) +
           " (their files) and the factory values written to " + e.file);
    // The export is made from the scheme files, so changes held in memory are missing from it; the
    // note tells the user which ones.
    const std::string unsaved = unsavedSummary(s);
    if (!unsaved.empty()) {
        r.line("note: not in it, as not written yet: " + unsaved + " ('flush --all' first)");
    }
}

void cmdImport(Session& s, const Words& args, Reply& r) {
    // A copy, because takeFlag removes the flag it finds; needArgs then counts only the file name,
    // wherever the flag stood.
    Words rest = args;
    const bool raw = takeFlag(rest, "--raw");
    needArgs(rest, 1, 1, "import FILE [--raw]");
    const std::string& path = rest[0];
    const op::Import im = op::importSchemes(s, s.channel, path, raw);
    if (!im.done()) {
        throw CommandError(im.reason);
    }
    // A failed import has already thrown, so each scheme listed here succeeded, which is why
    // "written" is fixed to true and "error" to null.
    Json report = Json::array();
    for (const op::Import::Scheme& n : im.schemes) {
        report.push_back(
            {{"scheme", n.scheme}, {"changed", n.changed}, {"written", true}, {"error", Json()}});
        r.line("scheme " + std::to_string(n.scheme) + ": " + std::to_string(n.changed) +
               (n.changed == 1 ? " value changed, " : " values changed, ") + "written to " + n.file);
    }
    r.field("file", path);
    r.field("schemes", std::move(report));
    r.line("(each scheme was put in force to be applied and written; scheme " + std::to_string(im.before) +
           " is in force again)");
}
