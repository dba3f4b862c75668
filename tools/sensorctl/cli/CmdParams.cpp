// Parameters, schemes, restore and flush, ranges and the self-check.
#include <climits>
#include <map>

#include "CommandsInternal.h"

namespace {

// Reads "(a,b)(c,d)..." exactly as written, with blanks allowed before each
// number and between groups, into pairs. False on anything else.
bool parsePairs(const std::string& text, std::vector<std::pair<int, int>>& out) {
    // One position is shared by both lambdas and the loop. Pairs are appended as they are read, so
    // after a false return the output may hold the groups before the bad one.
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
    };
    // Moves the position only on success. Blanks are skipped before the number but not after it,
    // so "( 1, 2)" is accepted and "(1 ,2)" is not.
    auto number = [&](int& v) {
        skipBlanks();
        size_t j = i;
        if (j < text.size() && (text[j] == '-' || text[j] == '+')) {
            ++j;
        }
        // isdigit is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast.
        while (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) {
            ++j;
        }
        // Read as a wider type so that a number beyond the int range is refused before the cast
        // below could change it.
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
        // The one successful exit, reached between groups only. Empty or blank text therefore
        // succeeds with no pairs, and callers that need one must check for it.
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
    // The shortest valid list is three characters, as in "(1)". The size test comes first, so
    // front() and back() are not called on empty text.
    if (text.size() < 3 || text.front() != '(' || text.back() != ')') {
        return false;
    }
    std::string item;
    for (size_t i = 1; i < text.size(); ++i) {
        // The last character is the closing bracket and ends an item just as a comma does. In
        // "(3,12)" the comma at index 2 stores 3 and the bracket at index 5 stores 12.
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

// Shared by "params get" and "params all". The library's text goes into the reply unchanged, and
// the table is read from that same text; if parsing stops early, the table has the pairs before
// that point.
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

// Follows the channel selected in the session. A result equal to schemeSum means the factory
// values are in force.
int currentScheme(Session& s) {
    return s.currentScheme(s.channel);
}

// Command side of op::flushAll: turns its outcome into one line and one JSON item for each scheme,
// or into an error that reports none of them.
void flushAll(Session& s, Reply& r) {
    const op::FlushAll all = op::flushAll(s, s.channel);
    if (!all.done()) {
        throw CommandError("flush --all: " + all.reason);
    }
    Json list = Json::array();
    for (const op::FlushAll::Scheme& f : all.schemes) {
        Json item = Json::object();
        item["scheme"] = f.scheme;
        // Fixed values, because an outcome that is not done has thrown above and the list holds
        // written schemes only.
        item["written"] = true;
        item["file"] = f.file;
        item["error"] = Json();
        list.push_back(std::move(item));
        r.line("scheme " + std::to_string(f.scheme) + " written to " + f.file);
    }
    // The empty case must come first, as front() below needs at least one entry.
    if (all.schemes.empty()) {
        r.line("no scheme of channel " + std::to_string(s.channel) + " has unsaved changes");
    } else if (all.heldOff) {
        r.line("(each scheme was put in force for its flush, with automatic selection held off; scheme " +
               std::to_string(all.scheme) + " is in force again and selection is back on)");
    } else if (all.schemes.size() > 1 || all.schemes.front().scheme != all.scheme) {
        r.line("(each scheme was put in force for its flush; scheme " + std::to_string(all.scheme) +
               " is in force again)");
    }
    r.field("schemes", std::move(list));
    r.field("held_off", all.heldOff);
}

// The number equal to schemeSum names the factory values: with four schemes 3 reads "scheme 3" and
// 4 reads "the factory values (4)".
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
    // All the words are resolved before anything is read, so a word that does not resolve stops
    // the command without a partial answer.
    std::vector<unsigned> keys;
    for (const std::string& a : args) {
        keys.push_back(resolveKey(s, a));
    }
    const op::Values read = op::values(s, s.channel, keys);
    // The read succeeds or fails as a whole, and read.key names the key to blame in the message.
    if (!read.done()) {
        throw CommandError("get " + keyText(read.key) + ": " + read.reason);
    }
    Table t({{"KEY", "key"}, {"NAME", "name"}, {"VALUE", "value"}});
    for (const op::Value& v : read.values) {
        t.row({v.key, keyLabel(v.key), v.value});
        // A single key is answered with a plain line, several with a table. The JSON has the same
        // "values" list in both cases.
        if (keys.size() == 1) {
            r.line(keyText(v.key) + " = " + std::to_string(v.value));
        }
    }
    r.data["values"] = t.toJson();
    if (keys.size() > 1) {
        r.table("values", t);
    }
}

void cmdSet(Session& s, const Words& args, Reply& r) {
    // takeFlag removes what it finds, so the flags are taken from a copy before needArgs checks
    // that exactly a key and a value remain.
    Words rest = args;
    const bool save = !takeFlag(rest, "--no-save");
    const bool raw = takeFlag(rest, "--raw");
    needArgs(rest, 2, 2, "set KEY VALUE [--no-save] [--raw]");
    const unsigned k = resolveKey(s, rest[0]);
    // The key has to be resolved first, since the meaning of the value word is looked up for that
    // key.
    const int v = resolveValue(s, k, rest[1]);
    const op::Set set = op::setValue(s, s.channel, k, v, save, raw);
    // Tested ahead of the general failure, because this refusal can be overridden and its message
    // points to --raw.
    if (set.code == Session::kOutsidePage) {
        throw CommandError("set: " + set.reason + "; nothing was stored (--raw passes it to the library)");
    }
    if (!set.done()) {
        throw CommandError("set " + keyText(k) + " " + rest[1] + ": " + set.reason);
    }
    const int stored = set.stored;
    const bool readable = set.readable;
    const int scheme = set.scheme;
    r.field("key", k);
    r.field("name", keyLabel(k));
    r.field("value", v);
    r.field("saved", save);
    r.field("scheme", scheme);
    // "stored" is left out of the JSON when the value could not be read back, so a reader does not
    // take a leftover number for the real one.
    if (readable) {
        r.field("stored", stored);
    }
    const bool factory = static_cast<unsigned>(scheme) == s.schemeSum;
    // The order of these cases matters. An unsaved value naturally differs from the stored one, so
    // it must be handled before any comparison, and the factory case must precede the general
    // mismatch to give its own reason.
    if (!save) {
        r.line(keyText(k) + " = " + std::to_string(v) + " applied, not stored");
    } else if (factory && readable && stored != v) {
        // Values applied while the factory values are in force are not recorded.
        r.line(keyText(k) + " = " + std::to_string(v) + " applied, not recorded: " + schemeText(s, scheme) +
               " keep " + std::to_string(stored) + " (the next switch puts it back)");
    } else if (readable && stored != v) {
        r.line(keyText(k) + ": asked " + std::to_string(v) + ", " + schemeText(s, scheme) + " holds " +
               std::to_string(stored) + " (the key's rules kept it)");
    } else {
        // Also reached when the value could not be read back, as there is then nothing to compare
        // it with. The flush hint is left out for the factory values, which have no scheme file.
        r.line(keyText(k) + " = " + std::to_string(v) + " in " + schemeText(s, scheme) +
               (static_cast<unsigned>(scheme) < s.schemeSum ? " (flush writes it to its file)" : ""));
    }
    if (!set.note.empty()) {
        r.field("note", set.note);
        r.line("note: " + set.note + " ('mode manual; scheme 0; set scheme_mode " + std::to_string(v) +
               "' sets it)");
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
        // Drops the word "set", so that needArgs counts only the pair text once the flags are
        // gone.
        Words rest(args.begin() + 1, args.end());
        const bool save = !takeFlag(rest, "--no-save");
        const bool raw = takeFlag(rest, "--raw");
        needArgs(rest, 1, 1, usage);
        std::vector<std::pair<int, int>> pairs;
        // Empty text parses without error, so the check for no pairs has to be made separately.
        if (!parsePairs(rest[0], pairs) || pairs.empty()) {
            throw CommandError("malformed pair text '" + rest[0] +
                               "' (expected \"(key,value)(key,value)...\")");
        }
        // The library applies pairs one after another and can stop halfway. Checking every pair
        // beforehand lets a bad one be refused with nothing applied. With --raw the values go
        // unchecked, but the keys are still resolved.
        for (const auto& p : pairs) {
            const unsigned key = resolveKey(s, std::to_string(p.first));
            const std::string why = raw ? "" : s.valueProblem(s.channel, key, p.second);
            if (!why.empty()) {
                throw CommandError("params set: " + why +
                                   "; nothing was applied (--raw passes it to the library)");
            }
        }
        // The user's own text is passed on, not one rebuilt from the pairs. The result is 0 or the
        // negated key at which the library stopped.
        const int result = s.ctl().setParameters(rest[0], save);
        // Notes as stored the pairs that were applied, stopping at the failing key. For keys 5, 9,
        // 7 and a result of -9 only 5 is noted. This must happen before the throw below, as those
        // pairs stay applied; without saving, nothing is noted.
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
        // The count includes the word "get" itself, so exactly one id list may follow it.
        needArgs(args, 2, 2, usage);
        std::vector<int> ids;
        if (!parseIds(args[1], ids)) {
            throw CommandError("malformed id list '" + args[1] + "' (expected \"(id,id,...)\")");
        }
        for (int id : ids) {
            // Called for its check alone: the resolved key is dropped, and the library gets the
            // list as it was typed.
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
    const op::SchemeRows rows = op::schemeRows(s, s.channel);
    Table t({{"KEY", "key"},
             {"NAME", "name"},
             {"VALUE", "value"},
             {"FACTORY", "factory", "yes", "-"},
             {"", "differs", "*"}});
    // Collects the keys without a factory value for the closing remark; they still get a row in
    // the table.
    std::vector<unsigned> offPage;
    for (const op::Row& row : rows.rows) {
        if (!row.hasFactory) {
            offPage.push_back(row.key);
        }
        const Json fct = row.hasFactory ? Json(row.factory) : Json();
        // An unreadable key keeps its row, with an empty value and no mark, since a difference
        // from the factory value cannot be judged.
        if (!row.readable) {
            t.row({row.key, keyLabel(row.key), Json(), fct, Json()});
        } else {
            t.row({row.key, keyLabel(row.key), row.value, fct, row.differs});
        }
    }
    r.field("scheme", rows.scheme);
    r.line(schemeText(s, rows.scheme) + " of channel " + std::to_string(s.channel) + ": " +
           std::to_string(t.size()) + " keys, " + std::to_string(rows.differing) +
           " differ from the factory values (*)");
    r.table("values", t, "  ");
    if (!offPage.empty()) {
        r.line("factory '-': not on the channel's page, which gives the factory values: " +
               offPageText(offPage));
    }
}

void cmdScheme(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 1, "scheme [N]");
    if (args.size() == 1) {
        // The upper limit includes schemeSum, so "scheme 4" with four schemes puts the factory
        // values in force.
        const int n = static_cast<int>(rangedArg("scheme", args[0], 0, s.schemeSum));
        failIfRefused(op::chooseScheme(s, s.channel, n), "scheme " + args[0] + ": ");
    }
    // Read after any switch, so the answer reports the scheme actually in force and not the number
    // that was typed.
    const op::Schemes now = op::schemes(s, s.channel);
    const int scheme = now.scheme;
    r.field("scheme", scheme);
    r.field("schemes", s.schemeSum);
    r.line(schemeText(s, scheme) + " in force (" + std::to_string(s.schemeSum) + " schemes; scheme " +
           std::to_string(s.schemeSum) + " is the factory values)");
    // The remark about selection is given only when a scheme was chosen; a plain query leaves it
    // out.
    const std::string note = args.size() == 1 ? op::selectionNote(now) : "";
    if (!note.empty()) {
        r.field("note", note);
        r.line("note: " + note);
    }
}

void cmdMode(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 1, "mode [auto|manual]");
    if (args.size() == 1) {
        // Both branches that set this are followed by the request below, and any other word
        // throws, so it is not used unset.
        int m;
        if (args[0] == "auto" || args[0] == "1") {
            m = 1;
        } else if (args[0] == "manual" || args[0] == "0") {
            m = 0;
        } else {
            throw CommandError("unknown value '" + args[0] + "' for mode (auto or manual)");
        }
        failIfRefused(op::chooseMode(s, s.channel, m != 0), "mode " + args[0] + ": ");
    }
    // The mode is read again after a change, and modeRead has to be checked before the automatic
    // field is used.
    const op::Schemes now = op::schemes(s, s.channel);
    check(now.modeRead, "mode");
    r.field("mode", now.automatic ? "auto" : "manual");
    r.line(std::string("scheme selection: ") + (now.automatic
                                                    ? "auto (the sensor thread follows the scheme mode)"
                                                    : "manual (the host chooses)"));
}

void cmdFlush(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 1, "flush [--all]");
    // The one accepted argument is --all, which hands the whole reply over to flushAll; without it
    // only the scheme in force is written.
    if (args.size() == 1) {
        if (args[0] != "--all") {
            throw CommandError("unknown value '" + args[0] + "' for flush (--all)");
        }
        flushAll(s, r);
        return;
    }
    const op::Flush f = op::flush(s, s.channel);
    if (!f.done()) {
        throw CommandError("flush: " + f.reason + "; nothing written");
    }
    r.field("scheme", f.scheme);
    // Not an error: the request is done, but the factory values have no scheme file. The file name
    // is used only past this point.
    if (!f.written) {
        r.field("written", false);
        r.line("the factory values are in force: nothing to write");
        return;
    }
    r.field("written", true);
    r.field("file", f.file);
    r.line(schemeText(s, f.scheme) + " written to " + f.file);
}

void cmdRestore(Session& s, const Words& args, Reply& r) {
    needArgs(args, 1, 1, "restore KEY");
    const unsigned k = resolveKey(s, args[0]);
    const op::Restore done = op::restore(s, s.channel, k);
    if (!done.done()) {
        // The key is named in the message for every code except -1, where the reason follows the
        // bare command name.
        throw CommandError((done.code == -1 ? "restore: " : "restore " + keyText(k) + ": ") + done.reason);
    }
    r.field("key", k);
    r.field("value", done.value);
    r.line(keyText(k) + " = " + std::to_string(done.value) + " applied again");
}

void cmdLast(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 0, "last");
    failIfRefused(op::restoreLast(s, s.channel), "last: ");
    // The scheme is looked up after the restore, so the line names the one in force at that
    // moment.
    r.line(schemeText(s, currentScheme(s)) + " is back to what its file holds");
}

void cmdReset(Session& s, const Words& args, Reply& r) {
    Words rest = args;
    const bool yes = takeFlag(rest, "--yes");
    needArgs(rest, 0, 0, "reset [--yes]");
    const std::string what =
        "every scheme file of channel " + std::to_string(s.channel) + " rewritten with the factory values";
    // The question can be asked only where the session has a confirm callback. This test must stay
    // ahead of the call below, and it makes a script pass --yes explicitly.
    if (!yes && !s.confirm) {
        throw CommandError("reset: " + what + "; outside the prompt it needs --yes");
    }
    // With --yes the question is skipped altogether. A refusal is a normal outcome: the reply has
    // "done" as false and no error is raised.
    if (!yes && !s.confirm("reset channel " + std::to_string(s.channel) +
                           " to the factory values, rewriting every scheme file? [y/N] ")) {
        r.field("done", false);
        r.line("nothing was reset");
        return;
    }
    failIfRefused(op::reset(s, s.channel), "reset: ");
    r.field("done", true);
    r.line("factory values applied; the scheme files of channel " + std::to_string(s.channel) +
           " were rewritten");
}

void cmdRange(Session& s, const Words& args, Reply& r) {
    needArgs(args, 1, 1, "range KEY");
    const unsigned k = resolveKey(s, args[0]);
    // INT_MIN marks a default that was not filled in. The test near the end relies on it to tell a
    // range without a value list from a real default.
    int def = INT_MIN;
    std::string text;
    if (!s.ctl().getSensorParamRange(static_cast<int>(k), def, text)) {
        // The library serves seven keys, and those only while the layer publishes a range.
        std::string now;
        // Lists the keys that do have a range at this moment, so the error tells the user what can
        // be asked instead.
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
    // Runs one step past the end so that the last number is closed without a trailing blank: "10
    // 20" stores 10 at index 2 and 20 at index 5. The end test comes first, so no character is
    // read there.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            // Pieces that are not numbers are left out of the JSON list, while the text line below
            // still shows the range as received.
            if (parseInt(item, n)) {
                values.push_back(n);
            }
            item.clear();
        } else {
            item += text[i];
        }
    }
    // The call succeeded but left the default untouched, so the JSON gets a null default and no
    // "values" field.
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
    // The text must hold exactly three numbers, because the middle one is read as ids[1] further
    // down.
    if (!parseIds(args[0], ids) || ids.size() != 3) {
        throw CommandError("malformed check request '" + args[0] +
                           "' (expected three numbers \"(a,mode,c)\")");
    }
    // A copy, because SensorCheck takes the text by reference and may put its answer in the same
    // string.
    std::string text = args[0];
    const int result = s.ctl().SensorCheck(text);
    if (result != 0) {
        throw CommandError("check: the sensor check failed (result " + std::to_string(result) + ")");
    }
    r.field("result", result);
    // The middle number decides what is reported: "(1,2,0)" shows the text as an answer, while
    // "(1,1,0)" only confirms that the request was sent.
    if (ids[1] == 2) {
        r.field("answer", text);
        r.line("sensor check answer: " + text);
    } else {
        r.line("sensor check request sent");
    }
}
