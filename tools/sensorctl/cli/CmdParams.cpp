// Parameters, schemes, restore and flush, ranges and the self-check.
#include <sys/stat.h>

#include <climits>
#include <map>

#include "CommandsInternal.h"

namespace {

// Reads "(a,b)(c,d)..." exactly as written, with blanks allowed before each
// number and between groups, into pairs. False on anything else.
bool parsePairs(const std::string& text, std::vector<std::pair<int, int>>& out) {
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
    };
    auto number = [&](int& v) {
        skipBlanks();
        size_t j = i;
        if (j < text.size() && (text[j] == '-' || text[j] == '+')) {
            ++j;
        }
        while (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) {
            ++j;
        }
        long long n;
        if (!parseInt(text.substr(i, j - i), n) || n < INT_MIN || n > INT_MAX) {
            return false;
        }
        v = static_cast<int>(n);
        i = j;
        return true;
    };
    for (;;) {
        skipBlanks();
        if (i == text.size()) {
            return true;
        }
        int key;
        int value;
        if (text[i] != '(') {
            return false;
        }
        ++i;
        if (!number(key) || i >= text.size() || text[i] != ',') {
            return false;
        }
        ++i;
        if (!number(value) || i >= text.size() || text[i] != ')') {
            return false;
        }
        ++i;
        out.emplace_back(key, value);
    }
}

// "(a,b,...)": one or more numbers.
bool parseIds(const std::string& text, std::vector<int>& out) {
    if (text.size() < 3 || text.front() != '(' || text.back() != ')') {
        return false;
    }
    std::string item;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == ',' || i + 1 == text.size()) {
            int v;
            if (!parseInt32(item, v)) {
                return false;
            }
            out.push_back(v);
            item.clear();
        } else {
            item += text[i];
        }
    }
    return true;
}

void pairsReply(Reply& r, const std::string& text) {
    std::vector<std::pair<int, int>> pairs;
    parsePairs(text, pairs);
    Table t({{"KEY", "key"}, {"NAME", "name"}, {"VALUE", "value"}});
    for (const auto& p : pairs) {
        t.row({p.first, keyLabel(static_cast<unsigned>(p.first)), p.second});
    }
    r.field("text", text);
    r.line(text.empty() ? "(nothing)" : text);
    r.table("values", t, "  ");
}

int currentScheme(Session& s) {
    return s.currentScheme(s.channel);
}

void flushAll(Session& s, Reply& r) {
    bool heldOff = false;
    const std::vector<Session::SchemeFlush> results = s.flushAll(s.channel, heldOff);
    Json list = Json::array();
    std::string failed;
    std::string written;
    for (const Session::SchemeFlush& f : results) {
        const std::string problem = flushProblem(f.result);
        Json item = Json::object();
        item["scheme"] = f.scheme;
        item["written"] = problem.empty();
        item["file"] = s.schemeFile(f.scheme);
        item["error"] = problem.empty() ? Json() : Json(problem);
        list.push_back(std::move(item));
        r.line("scheme " + std::to_string(f.scheme) +
               (problem.empty() ? " written to " + s.schemeFile(f.scheme) : " not written: " + problem));
        if (problem.empty()) {
            written += (written.empty() ? "" : ", ") + std::to_string(f.scheme);
        } else {
            failed += (failed.empty() ? "" : "; ") + ("scheme " + std::to_string(f.scheme) + ": " + problem);
        }
    }
    if (!failed.empty()) {
        throw CommandError("flush --all: " + failed + (written.empty() ? "" : "; written: " + written));
    }
    if (results.empty()) {
        r.line("no scheme of channel " + std::to_string(s.channel) + " has unsaved changes");
    } else if (heldOff) {
        r.line("(each scheme was put in force for its flush, with automatic selection held off; scheme " +
               std::to_string(currentScheme(s)) + " is in force again and selection is back on)");
    } else if (results.size() > 1 || results.front().scheme != currentScheme(s)) {
        r.line("(each scheme was put in force for its flush; scheme " + std::to_string(currentScheme(s)) +
               " is in force again)");
    }
    r.field("schemes", std::move(list));
    r.field("held_off", heldOff);
}

std::string schemeText(Session& s, int scheme) {
    if (scheme >= 0 && static_cast<unsigned>(scheme) == s.schemeSum) {
        return "the factory values (" + std::to_string(scheme) + ")";
    }
    return "scheme " + std::to_string(scheme);
}

}  // namespace

void cmdGet(Session& s, const Words& args, Reply& r) {
    if (args.empty()) {
        throw CommandError("usage: get KEY...");
    }
    std::vector<unsigned> keys;
    for (const std::string& a : args) {
        keys.push_back(resolveKey(s, a));
    }
    Table t({{"KEY", "key"}, {"NAME", "name"}, {"VALUE", "value"}});
    for (unsigned k : keys) {
        int v = 0;
        check(s.ctl().getParameter(static_cast<int>(k), v), "get " + keyText(k));
        t.row({k, keyLabel(k), v});
        if (keys.size() == 1) {
            r.line(keyText(k) + " = " + std::to_string(v));
        }
    }
    r.data["values"] = t.toJson();
    if (keys.size() > 1) {
        r.table("values", t);
    }
}

void cmdSet(Session& s, const Words& args, Reply& r) {
    Words rest = args;
    const bool save = !takeFlag(rest, "--no-save");
    const bool raw = takeFlag(rest, "--raw");
    needArgs(rest, 2, 2, "set KEY VALUE [--no-save] [--raw]");
    const unsigned k = resolveKey(s, rest[0]);
    const int v = resolveValue(s, k, rest[1]);
    std::string why;
    int result;
    if (save) {
        result = s.setValue(s.channel, k, v, raw, why);
    } else {
        why = raw ? "" : s.valueProblem(s.channel, k, v);
        result = why.empty() ? s.ctl().setParameter(static_cast<int>(k), v, false) : Session::kOutsidePage;
    }
    if (result == Session::kOutsidePage) {
        throw CommandError("set: " + why + "; nothing was stored (--raw passes it to the library)");
    }
    if (result != 0) {
        throw CommandError("set " + keyText(k) + " " + rest[1] + ": refused by the library (result " +
                           std::to_string(result) + "); nothing was stored");
    }
    int stored = v;
    const bool readable = s.ctl().getParameter(static_cast<int>(k), stored);
    const int scheme = currentScheme(s);
    r.field("key", k);
    r.field("name", keyLabel(k));
    r.field("value", v);
    r.field("saved", save);
    r.field("scheme", scheme);
    if (readable) {
        r.field("stored", stored);
    }
    if (!save) {
        r.line(keyText(k) + " = " + std::to_string(v) + " applied, not stored");
    } else if (readable && stored != v) {
        r.line(keyText(k) + ": asked " + std::to_string(v) + ", " + schemeText(s, scheme) + " holds " +
               std::to_string(stored) + " (the key's rules kept it)");
    } else {
        r.line(keyText(k) + " = " + std::to_string(v) + " in " + schemeText(s, scheme) +
               (static_cast<unsigned>(scheme) < s.schemeSum ? " (flush writes it to its file)" : ""));
    }
}

void cmdParams(Session& s, const Words& args, Reply& r) {
    const char* usage = "params set TEXT [--no-save] [--raw] | params get IDS | params all";
    if (args.empty()) {
        throw CommandError(std::string("usage: ") + usage);
    }
    const std::string& sub = args[0];
    r.field("action", sub);
    if (sub == "set") {
        Words rest(args.begin() + 1, args.end());
        const bool save = !takeFlag(rest, "--no-save");
        const bool raw = takeFlag(rest, "--raw");
        needArgs(rest, 1, 1, usage);
        std::vector<std::pair<int, int>> pairs;
        if (!parsePairs(rest[0], pairs) || pairs.empty()) {
            throw CommandError("malformed pair text '" + rest[0] +
                               "' (expected \"(key,value)(key,value)...\")");
        }
        for (const auto& p : pairs) {
            const unsigned key = resolveKey(s, std::to_string(p.first));
            const std::string why = raw ? "" : s.valueProblem(s.channel, key, p.second);
            if (!why.empty()) {
                throw CommandError("params set: " + why +
                                   "; nothing was applied (--raw passes it to the library)");
            }
        }
        const int result = s.ctl().setParameters(rest[0], save);
        for (size_t i = 0; save && i < pairs.size() && !(result != 0 && pairs[i].first == -result); ++i) {
            s.noteStored(s.channel, static_cast<unsigned>(pairs[i].first));
        }
        if (result != 0) {
            throw CommandError("params set: stopped at key " + std::to_string(-result) + " (result " +
                               std::to_string(result) + "); the pairs before it were applied");
        }
        r.field("count", pairs.size());
        r.field("saved", save);
        r.line("applied " + std::to_string(pairs.size()) + (pairs.size() == 1 ? " pair" : " pairs") +
               (save ? ", stored in " + schemeText(s, currentScheme(s)) : ", not stored"));
    } else if (sub == "get") {
        needArgs(args, 2, 2, usage);
        std::vector<int> ids;
        if (!parseIds(args[1], ids)) {
            throw CommandError("malformed id list '" + args[1] + "' (expected \"(id,id,...)\")");
        }
        for (int id : ids) {
            resolveKey(s, std::to_string(id));
        }
        std::string out;
        check(s.ctl().getParameters(args[1], out), "params get");
        pairsReply(r, out);
    } else if (sub == "all") {
        needArgs(args, 1, 1, usage);
        std::string out;
        check(s.ctl().getAllParameters(out), "params all");
        pairsReply(r, out);
    } else {
        throw CommandError("unknown value '" + sub + "' for params (set, get or all)");
    }
}

void cmdShow(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 0, "show");
    const int scheme = currentScheme(s);
    std::map<unsigned, int> factory;
    for (const auto& rec : s.style().records()) {
        factory.emplace(rec.first, rec.second);
    }
    Table t(
        {{"KEY", "key"}, {"NAME", "name"}, {"VALUE", "value"}, {"FACTORY", "factory"}, {"", "differs", "*"}});
    int differing = 0;
    for (unsigned key : s.rowKeys()) {
        const auto f = factory.find(key);
        const Json fct = f != factory.end() ? Json(f->second) : Json();
        int v = 0;
        if (!s.ctl().getParameter(static_cast<int>(key), v)) {
            t.row({key, keyLabel(key), Json(), fct, Json()});
            continue;
        }
        const bool differs = f != factory.end() && v != f->second;
        differing += differs ? 1 : 0;
        t.row({key, keyLabel(key), v, fct, differs});
    }
    r.field("scheme", scheme);
    r.line(schemeText(s, scheme) + " of channel " + std::to_string(s.channel) + ": " +
           std::to_string(t.size()) + " keys, " + std::to_string(differing) +
           " differ from the factory values (*)");
    r.table("values", t, "  ");
}

void cmdScheme(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 1, "scheme [N]");
    if (args.size() == 1) {
        const int n = static_cast<int>(rangedArg("scheme", args[0], 0, s.schemeSum));
        check(s.ctl().setParamScheme(n), "scheme " + args[0]);
    }
    const int scheme = currentScheme(s);
    int mode = 0;
    s.ctl().getParamMode(mode);
    int schemeMode = 0;
    s.ctl().getParameter(static_cast<int>(KEY_SCHEME_MODE), schemeMode);
    r.field("scheme", scheme);
    r.field("schemes", s.schemeSum);
    r.line(schemeText(s, scheme) + " in force (" + std::to_string(s.schemeSum) + " schemes; scheme " +
           std::to_string(s.schemeSum) + " is the factory values)");
    if (args.size() == 1 && mode != 0 && (schemeMode == kSchemeByTime || schemeMode == kSchemeByDayNight)) {
        r.line("note: automatic selection is on (scheme mode " + std::to_string(schemeMode) +
               "); the sensor thread may switch away. 'mode manual' keeps it.");
    }
}

void cmdMode(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 1, "mode [auto|manual]");
    if (args.size() == 1) {
        int m;
        if (args[0] == "auto" || args[0] == "1") {
            m = 1;
        } else if (args[0] == "manual" || args[0] == "0") {
            m = 0;
        } else {
            throw CommandError("unknown value '" + args[0] + "' for mode (auto or manual)");
        }
        check(s.ctl().setParamMode(m), "mode " + args[0]);
    }
    int mode = 0;
    check(s.ctl().getParamMode(mode), "mode");
    r.field("mode", mode != 0 ? "auto" : "manual");
    r.line(std::string("scheme selection: ") +
           (mode != 0 ? "auto (the sensor thread follows the scheme mode)" : "manual (the host chooses)"));
}

void cmdFlush(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 1, "flush [--all]");
    if (args.size() == 1) {
        if (args[0] != "--all") {
            throw CommandError("unknown value '" + args[0] + "' for flush (--all)");
        }
        flushAll(s, r);
        return;
    }
    const int scheme = currentScheme(s);
    const std::string problem = flushProblem(s.flush(s.channel));
    if (!problem.empty()) {
        throw CommandError("flush: " + problem + "; nothing written");
    }
    r.field("scheme", scheme);
    if (scheme < 0 || static_cast<unsigned>(scheme) >= s.schemeSum) {
        r.field("written", false);
        r.line("the factory values are in force: nothing to write");
        return;
    }
    const std::string file = s.schemeFile(scheme);
    r.field("written", true);
    r.field("file", file);
    r.line(schemeText(s, scheme) + " written to " + file);
}

void cmdRestore(Session& s, const Words& args, Reply& r) {
    needArgs(args, 1, 1, "restore KEY");
    const unsigned k = resolveKey(s, args[0]);
    const int result = s.ctl().restore(static_cast<int>(k));
    if (result == -1) {
        throw CommandError("restore: " + keyText(k) + " is not in the current scheme");
    }
    if (result != 0) {
        throw CommandError("restore " + keyText(k) + ": refused by the library (result " +
                           std::to_string(result) + ")");
    }
    int v = 0;
    s.ctl().getParameter(static_cast<int>(k), v);
    r.field("key", k);
    r.field("value", v);
    r.line(keyText(k) + " = " + std::to_string(v) + " applied again");
}

void cmdLast(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 0, "last");
    check(s.resetToLast(s.channel), "last");
    r.line(schemeText(s, currentScheme(s)) + " is back to what its file holds");
}

void cmdReset(Session& s, const Words& args, Reply& r) {
    Words rest = args;
    const bool yes = takeFlag(rest, "--yes");
    needArgs(rest, 0, 0, "reset [--yes]");
    const std::string what =
        "every scheme file of channel " + std::to_string(s.channel) + " rewritten with the factory values";
    if (!yes && !s.confirm) {
        throw CommandError("reset: " + what + "; outside the prompt it needs --yes");
    }
    if (!yes && !s.confirm("reset channel " + std::to_string(s.channel) +
                           " to the factory values, rewriting every scheme file? [y/N] ")) {
        r.field("done", false);
        r.line("nothing was reset");
        return;
    }
    // A file written anew has a new inode or time; the others are named on failure.
    auto stamp = [](const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0
                   ? std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                         std::to_string(st.st_mtim.tv_nsec)
                   : std::string();
    };
    std::vector<std::string> before;
    for (unsigned n = 0; n < s.schemeSum; ++n) {
        before.push_back(stamp(s.schemeFile(static_cast<int>(n))));
    }
    if (!s.resetParameters(s.channel)) {
        std::string failed;
        for (unsigned n = 0; n < s.schemeSum; ++n) {
            const std::string path = s.schemeFile(static_cast<int>(n));
            const std::string now = stamp(path);
            if (now.empty() || now == before[n]) {
                failed += (failed.empty() ? "" : ", ") + path + (now.empty() ? " (missing)" : " (unchanged)");
            }
        }
        throw CommandError("reset: the scheme files could not all be deleted and rewritten" +
                           (failed.empty() ? std::string() : ": " + failed) +
                           "; the error log names the cause");
    }
    r.field("done", true);
    r.line("factory values applied; the scheme files of channel " + std::to_string(s.channel) +
           " were rewritten");
}

void cmdRange(Session& s, const Words& args, Reply& r) {
    needArgs(args, 1, 1, "range KEY");
    const unsigned k = resolveKey(s, args[0]);
    int def = INT_MIN;
    std::string text;
    if (!s.ctl().getSensorParamRange(static_cast<int>(k), def, text)) {
        // The library serves seven keys, and those only while the layer publishes a range.
        std::string now;
        for (unsigned key : rangeKeys()) {
            if (s.ranges.count(key) != 0) {
                now += (now.empty() ? "" : ", ") + keyLabel(key);
            }
        }
        throw CommandError(
            "range: no range for " + keyText(k) + "; " +
            (now.empty() ? "no key has one now (see 'sim ranges')" : "keys with one now: " + now));
    }
    r.field("key", k);
    Json values = Json::array();
    long long n;
    std::string item;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            if (parseInt(item, n)) {
                values.push_back(n);
            }
            item.clear();
        } else {
            item += text[i];
        }
    }
    if (def == INT_MIN) {
        r.field("default", Json());
        r.line(keyText(k) + ": the layer's range is not a list of values");
        return;
    }
    r.field("default", def);
    r.field("values", values);
    r.line(keyText(k) + ": default " + std::to_string(def) + ", values " + (text.empty() ? "(none)" : text));
}

void cmdCheck(Session& s, const Words& args, Reply& r) {
    needArgs(args, 1, 1, "check \"(a,b,c)\"");
    std::vector<int> ids;
    if (!parseIds(args[0], ids) || ids.size() != 3) {
        throw CommandError("malformed check request '" + args[0] +
                           "' (expected three numbers \"(a,mode,c)\")");
    }
    std::string text = args[0];
    const int result = s.ctl().SensorCheck(text);
    if (result != 0) {
        throw CommandError("check: the sensor check failed (result " + std::to_string(result) + ")");
    }
    r.field("result", result);
    if (ids[1] == 2) {
        r.field("answer", text);
        r.line("sensor check answer: " + text);
    } else {
        r.line("sensor check request sent");
    }
}

std::string flushProblem(int result) {
    switch (result) {
        case 0:
            return "";
        case 505:
            return "the scheme's time window starts after 24:00 (505)";
        case 506:
            return "the scheme's time window ends after 24:00 (506)";
        case 507:
            return "the scheme's time window does not start before it ends (507)";
        default:
            return "writing the scheme file failed (result " + std::to_string(result) + ")";
    }
}
