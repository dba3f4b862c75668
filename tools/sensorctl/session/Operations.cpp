// The session's operations, each a thin call of the library with the page's
// checks and the unsaved marks of the session.
#include "Operations.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <strings.h>

#include "HostControl.h"
#include "IaSim.h"
#include "Keys.h"

namespace op {

namespace {

const char* const kCallFailed = "the call failed";

// done() looks at the reason and not at the code, so a failure has to carry a text as well as -1.
Outcome outcome(bool ok) {
    Outcome o;
    if (!ok) {
        o.code = -1;
        o.reason = kCallFailed;
    }
    return o;
}

// A file written anew has a new inode or time.
std::string stamp(const std::string& path) {
    struct stat st;
    // lstat looks at the path itself and does not follow a link. A file that cannot be looked up
    // gives an empty stamp, which reset() reads as missing; the stamps are only compared for
    // equality.
    return lstat(path.c_str(), &st) == 0
               ? std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec)
               : std::string();
}

// Publishes a range list for a key from the style's options, default its
// value. The layer then holds the default where it held a value outside the
// list (the page's 100: "the layer's own default").
bool loadRange(Session& s, const StyleDoc& page, unsigned key) {
    const std::vector<StyleOption> options = page.options(key);
    if (options.empty()) {
        return false;
    }
    std::vector<int> items;
    items.reserve(options.size());
    for (const StyleOption& o : options) {
        items.push_back(o.index);
    }
    // The first option is the default unless the page's record for the key is itself an option.
    // With options 0, 1, 2, a record of 1 gives default 1, while a record of 100 is not in the
    // list and gives 0.
    int def = items.front();
    for (const auto& rec : page.records()) {
        if (rec.first == key && std::find(items.begin(), items.end(), rec.second) != items.end()) {
            def = rec.second;
        }
    }
    iasim::setRangeList(static_cast<int>(key), def, items);
    // The range list is set without naming a channel, so the held value of each channel is brought
    // into line, not just that of the channel whose page supplied the options. Channels and camera
    // ids count from 1, the simulated layer from 0.
    for (int other = 1; s.hasChannel(other); ++other) {
        int current = 0;
        const int ia = s.cameraId(other) - 1;
        // A channel for which the layer returns no value gets the default too.
        if (!iasim::getValue(ia, static_cast<int>(key), current) ||
            std::find(items.begin(), items.end(), current) == items.end()) {
            iasim::setValue(ia, static_cast<int>(key), def);
        }
    }
    s.ranges[key] = items;
    return true;
}

}  // namespace

Set setValue(Session& s, int ch, unsigned key, int value, bool save, bool raw) {
    Set r;
    r.key = key;
    r.value = value;
    r.saved = save;
    std::string why;
    int result;
    // A saved value goes through the session, which is given raw and fills in why. An unsaved one
    // goes straight to the controller, so the page's check has to be made here first, and
    // kOutsidePage stands in for the library's result when it fails.
    if (save) {
        result = s.setValue(ch, key, value, raw, why);
    } else {
        why = raw ? "" : s.valueProblem(ch, key, value);
        result =
            why.empty() ? s.ctl(ch).setParameter(static_cast<int>(key), value, false) : Session::kOutsidePage;
    }
    r.code = result;
    // Tested before the general refusal, because the library was never asked and the page's own
    // words are the reason to report.
    if (result == Session::kOutsidePage) {
        r.reason = why;
        return r;
    }
    if (result != 0) {
        r.reason = "refused by the library (result " + std::to_string(result) + "); nothing was stored";
        return r;
    }
    // Read back from the controller instead of copied from value: after an unsaved set the scheme
    // may still hold something else, and the caller can show both.
    r.readable = s.ctl(ch).getParameter(static_cast<int>(key), r.stored);
    r.scheme = s.currentScheme(ch);
    // A scheme mode saved while another scheme is in force succeeds but does not steer the
    // selection, so it is reported as a note and not as a refusal. With schemeSum 4, scheme 2 is
    // named as "scheme 2's" copy and scheme 4 as the factory values'.
    if (save && key == KEY_SCHEME_MODE && r.scheme != 0) {
        r.note =
            "the controller reads the scheme mode of scheme 0 only, which holds " +
            std::to_string(s.schemeMode(ch)) + "; " +
            (static_cast<unsigned>(r.scheme) == s.schemeSum ? "the factory values'"
                                                            : "scheme " + std::to_string(r.scheme) + "'s") +
            " copy is not read";
    }
    return r;
}

// Values set before a refusal stay set; nothing is rolled back. `at` counts positions in `values`,
// skipped ones included: if the first is set, the second skipped and the third refused, `applied`
// has one entry and `at` is 2.
SetMany setValues(Session& s, int ch, const std::vector<std::pair<unsigned, int>>& values, bool raw,
                  bool skipSame) {
    SetMany out;
    for (size_t i = 0; i < values.size(); ++i) {
        int current = 0;
        // A value that cannot be read is not taken as the same; it is set, and any refusal is
        // reported by setValue().
        if (skipSame && s.ctl(ch).getParameter(static_cast<int>(values[i].first), current) &&
            current == values[i].second) {
            continue;
        }
        Set one = setValue(s, ch, values[i].first, values[i].second, true, raw);
        if (!one.done()) {
            out.stopped = true;
            out.at = i;
            out.failed = std::move(one);
            return out;
        }
        out.applied.push_back(std::move(one));
    }
    return out;
}

// flush() and flushAll() use this text as their reason, so the empty string for 0 is what makes
// done() true.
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

Flush flush(Session& s, int ch) {
    Flush f;
    f.scheme = s.currentScheme(ch);
    f.code = s.flush(ch);
    f.reason = flushProblem(f.code);
    // Success does not imply a file: with schemeSum 4, scheme 4 is the factory values, so a result
    // of 0 returns here with written still false and no file name.
    if (!f.done() || f.scheme < 0 || static_cast<unsigned>(f.scheme) >= s.schemeSum) {
        return f;
    }
    f.written = true;
    f.file = s.schemeFile(ch, f.scheme);
    return f;
}

FlushAll flushAll(Session& s, int ch) {
    FlushAll out;
    const std::vector<Session::SchemeFlush> results = s.flushAll(ch, out.heldOff);
    std::string failed;
    for (const Session::SchemeFlush& f : results) {
        const std::string problem = flushProblem(f.result);
        out.schemes.push_back({f.scheme, problem, s.schemeFile(ch, f.scheme)});
        if (problem.empty()) {
            out.written += (out.written.empty() ? "" : ", ") + std::to_string(f.scheme);
        } else {
            failed += (failed.empty() ? "" : "; ") + ("scheme " + std::to_string(f.scheme) + ": " + problem);
            // The first failing result is kept as the code, while the reason collects them all. If
            // scheme 1 fails with 505 and schemes 0 and 2 are written, the code is 505, and the
            // reason has scheme 1's problem followed by "; written: 0, 2".
            out.code = out.code != 0 ? out.code : f.result;
        }
    }
    if (!failed.empty()) {
        out.reason = failed + (out.written.empty() ? "" : "; written: " + out.written);
    }
    out.scheme = s.currentScheme(ch);
    return out;
}

Schemes schemes(Session& s, int ch) {
    Schemes out;
    ISensorController& c = s.ctl(ch);
    out.scheme = s.currentScheme(ch);
    out.schemes = s.schemeSum;
    int mode = 0;
    // The answer is kept apart from the mode, so that a caller can tell manual selection from a
    // mode that could not be read.
    out.modeRead = c.getParamMode(mode);
    out.automatic = mode != 0;
    out.schemeMode = s.schemeMode(ch);
    out.due = s.schemeChoice(ch);
    return out;
}

std::string selectionNote(const Schemes& now) {
    // A negative due scheme means that the scheme mode leaves the choice to the host, so there is
    // nothing to warn about. When the due scheme is already in force the note still appears, only
    // without the part naming another scheme.
    if (!now.automatic || now.due.scheme < 0) {
        return "";
    }
    return "automatic selection is on (scheme mode " + std::to_string(now.schemeMode) +
           (now.due.scheme != now.scheme
                ? "; " + now.due.why + ": it takes scheme " + std::to_string(now.due.scheme)
                : "") +
           "); the sensor thread may switch away. 'mode manual' keeps it.";
}

Outcome chooseScheme(Session& s, int ch, int n) {
    // The range of n is left to the library; a refusal comes back as code -1 through outcome().
    return outcome(s.ctl(ch).setParamScheme(n));
}

Outcome chooseMode(Session& s, int ch, bool automatic) {
    return outcome(s.ctl(ch).setParamMode(automatic ? 1 : 0));
}

Restore restore(Session& s, int ch, unsigned key) {
    Restore r;
    r.code = s.ctl(ch).restore(static_cast<int>(key));
    // -1 is told apart from the other results because it means that the scheme lacks the key, not
    // that applying its value failed. The value is read only after success and stays 0 otherwise.
    if (r.code == -1) {
        r.reason = keyText(key) + " is not in the current scheme";
    } else if (r.code != 0) {
        r.reason = "refused by the library (result " + std::to_string(r.code) + ")";
    } else {
        s.ctl(ch).getParameter(static_cast<int>(key), r.value);
    }
    return r;
}

Outcome restoreLast(Session& s, int ch) {
    return outcome(s.resetToLast(ch));
}

Outcome reset(Session& s, int ch) {
    // The stamps have to be taken before the reset: resetParameters() answers only yes or no, and
    // comparing stamps afterwards is how the files that were not rewritten are found.
    std::vector<std::string> before;
    for (unsigned n = 0; n < s.schemeSum; ++n) {
        before.push_back(stamp(s.schemeFile(ch, static_cast<int>(n))));
    }
    Outcome o;
    if (s.resetParameters(ch)) {
        return o;
    }
    // The files not written anew are named.
    std::string failed;
    for (unsigned n = 0; n < s.schemeSum; ++n) {
        const std::string path = s.schemeFile(ch, static_cast<int>(n));
        const std::string now = stamp(path);
        // A file absent before and present now has a new stamp and counts as rewritten. One absent
        // both times has equal, empty stamps and is listed as missing, not as unchanged.
        if (now.empty() || now == before[n]) {
            failed += (failed.empty() ? "" : ", ") + path + (now.empty() ? " (missing)" : " (unchanged)");
        }
    }
    o.code = -1;
    // The list may be empty, when each file has a new stamp and the call still failed; the reason
    // then names no file.
    o.reason = "the scheme files could not all be deleted and rewritten" +
               (failed.empty() ? std::string() : ": " + failed) + "; the error log names the cause";
    return o;
}

Values values(Session& s, int ch, const std::vector<unsigned>& keys) {
    Values out;
    for (unsigned k : keys) {
        int v = 0;
        if (!s.ctl(ch).getParameter(static_cast<int>(k), v)) {
            // The values read before the failing key stay in the result, so callers must look at
            // done() before taking it as complete.
            out.code = -1;
            out.reason = kCallFailed;
            out.key = k;
            return out;
        }
        out.values.push_back({k, v});
    }
    return out;
}

SchemeRows schemeRows(Session& s, int ch) {
    SchemeRows out;
    out.scheme = s.currentScheme(ch);
    std::map<unsigned, int> factory;
    for (const auto& rec : s.style(ch)->records()) {
        // emplace does not overwrite, so the first record of a key is its factory value and later
        // ones are ignored.
        factory.emplace(rec.first, rec.second);
    }
    for (unsigned key : s.rowKeys(ch)) {
        const auto f = factory.find(key);
        Row row{key, false, 0, f != factory.end(), f != factory.end() ? f->second : 0, false};
        row.readable = s.ctl(ch).getParameter(static_cast<int>(key), row.value);
        // The style's "no value" leaves the layer's default, whatever the page now names as it.
        row.differs = row.readable && row.hasFactory && row.value != row.factory &&
                      !(keepsStyleNoValue(key) && row.value == kStyleNoValue);
        // A row that cannot be read or has no factory value never counts as differing. Nor does a
        // value of 100 against a factory value of, say, 3, if the key is one that
        // keepsStyleNoValue() names.
        out.differing += row.differs ? 1 : 0;
        out.rows.push_back(row);
    }
    return out;
}

namespace {

// Why the scheme in force is in force: the selection, the scheme mode and
// what it calls for now.
std::string schemeReason(const Session& s, int scheme, bool automatic, const Session::SchemeChoice& due) {
    // The order of the cases matters: manual selection overrides whatever is due, and a negative
    // due scheme must be dealt with before due.scheme is compared or printed below.
    if (!automatic) {
        return "selection manual: the host's choice" +
               (due.scheme >= 0 && due.scheme != scheme
                    ? " (automatic selection would take scheme " + std::to_string(due.scheme) + ": " +
                          due.why + ")"
                    : std::string());
    }
    if (due.scheme < 0) {
        return "the host's choice (" + due.why + ")";  // scheme mode 0
    }
    if (due.scheme == scheme) {
        return due.why;
    }
    // Reached only with automatic selection on and another scheme due, so the scheme in force is
    // temporary. With scheme 1 in force and 2 due, the text is "the host's choice; the sensor
    // thread's next pass takes scheme 2" and the reason.
    return std::string(static_cast<unsigned>(scheme) == s.schemeSum
                           ? "the factory values, put in force by the host"
                           : "the host's choice") +
           "; the sensor thread's next pass takes scheme " + std::to_string(due.scheme) + " (" + due.why +
           ")";
}

}  // namespace

Status status(Session& s, int ch) {
    Status st;
    ISensorController& c = s.ctl(ch);
    st.initialized = c.getSensorStatus() != 0;
    st.sensorType = c.getSensorType();
    c.getParamScheme(st.scheme);
    int mode = 0;
    c.getParamMode(mode);
    st.automatic = mode != 0;
    // The controller selects by scheme 0's scheme mode; a copy in the scheme in force is not read.
    st.hasSchemeMode = true;
    for (unsigned n = 0; n < s.schemeSum; ++n) {
        st.windows.push_back(s.schemeFrame(ch, static_cast<int>(n)));
    }
    // The first window belongs to scheme 0 and already carries its mode; the session is asked only
    // when there are no user schemes.
    st.schemeMode = st.windows.empty() ? s.schemeMode(ch) : st.windows.front().mode;
    // The bounds check also protects the index, as windows has exactly schemeSum entries. For
    // scheme 0, the factory values or an unknown scheme, modeHere repeats scheme 0's mode, so it
    // can differ from schemeMode only in a user scheme above 0.
    st.modeHere = st.scheme > 0 && static_cast<unsigned>(st.scheme) < s.schemeSum
                      ? st.windows[static_cast<size_t>(st.scheme)].mode
                      : st.schemeMode;
    int dn = 0;
    st.hasDayNight = c.getDNState(dn);
    st.night = dn != 0;
    for (int scheme : s.unsavedSchemes(ch)) {
        st.unsaved.push_back(scheme);
    }
    st.due = s.schemeChoice(ch);
    // Needs the scheme, the selection and the due scheme, so it comes after all three are filled
    // in.
    st.inForceBy = schemeReason(s, st.scheme, st.automatic, st.due);
    return st;
}

Json statusJson(const Session& s, int ch, const Status& st) {
    Json windows = Json::array();
    for (size_t n = 0; n < st.windows.size(); ++n) {
        windows.push_back({{"scheme", n},
                           {"window", Session::windowText(st.windows[n])},
                           {"scheme_mode", st.windows[n].mode}});
    }
    Json unsaved = Json::array();
    for (int scheme : st.unsaved) {
        unsaved.push_back(scheme);
    }
    // An empty Json() is written as null, which marks what is unknown or does not apply: no scheme
    // due, no day/night state, no fixed clock, or a root that is not a copy. The members stay
    // present in each answer.
    return {{"initialized", st.initialized},
            {"sensor_type", st.sensorType},
            {"scheme", st.scheme},
            {"schemes", s.schemeSum},
            {"selection", st.automatic ? "auto" : "manual"},
            {"scheme_mode", st.hasSchemeMode ? Json(st.schemeMode) : Json()},
            {"in_force_by", st.inForceBy},
            {"due", st.due.scheme >= 0 ? Json(st.due.scheme) : Json()},
            {"due_by", st.due.by},
            {"windows", windows},
            {"day_night", st.hasDayNight ? Json(st.night ? "night" : "day") : Json()},
            {"clock", s.clockSet ? Json(clockText(s)) : Json()},
            {"unsaved", std::move(unsaved)},
            {"device_type", s.deviceType},
            {"camera", s.cameraId(ch)},
            {"thermal", s.thermal(ch)},
            {"root", s.root},
            {"copy_of", s.copyNote.empty() ? Json() : Json(s.baseRoot)}};
}

std::string clockText(const Session& s) {
    char clock[16];
    // Hour 7 and minute 5 give "07:05". statusJson() asks for this only while clockSet is true.
    snprintf(clock, sizeof clock, "%02d:%02d", s.clockHour, s.clockMinute);
    return clock;
}

void simDayNight(Session& s, int ch, bool night) {
    // The simulated layer counts cameras from 0, while the session's night map is keyed by the
    // camera id, which counts from 1. Channels that run as the same camera therefore share one
    // state.
    iasim::setDayNight(s.cameraId(ch) - 1, night ? 1 : 0);
    s.night[s.cameraId(ch)] = night;
}

bool simClock(Session& s, const std::string& t) {
    // "HH:MM", 00:00 to 23:59, two digits for the minutes and no signs.
    const size_t colon = t.find(':');
    long long h;
    long long m;
    // The length test requires exactly two characters after the colon, which also makes t[colon +
    // 1] valid below. The signs need their own test because parseInt() accepts them: "12:+5" would
    // otherwise pass as 12:05. The hour may have one digit, so "7:05" is accepted.
    if (colon == std::string::npos || colon == 0 || t.size() - colon != 3 ||
        !parseInt(t.substr(0, colon), h) || !parseInt(t.substr(colon + 1), m) || h < 0 || h > 23 || m < 0 ||
        m > 59 || t[0] == '-' || t[0] == '+' || t[colon + 1] == '-' || t[colon + 1] == '+') {
        return false;
    }
    hostsim::setClock(static_cast<int>(h), static_cast<int>(m));
    s.clockSet = true;
    s.clockHour = static_cast<int>(h);
    s.clockMinute = static_cast<int>(m);
    return true;
}

void simClearClock(Session& s) {
    hostsim::clearClock();
    s.clockSet = false;
}

void simFailure(Session& s, unsigned key, int code) {
    iasim::setFailure(static_cast<int>(key), 0, code);
    // The session's record of failing keys is what simClearFailures() goes through, so a failure
    // set without it would not be cleared there.
    s.failures[static_cast<int>(key)] = code;
}

void simClearFailure(Session& s, unsigned key) {
    iasim::setFailure(static_cast<int>(key), 0, 0);
    s.failures.erase(static_cast<int>(key));
}

void simClearFailures(Session& s) {
    for (const auto& f : s.failures) {
        // A code of 0 lifts the failure; the record is emptied only after the loop has used it.
        iasim::setFailure(f.first, 0, 0);
    }
    s.failures.clear();
}

std::vector<unsigned> simRanges(Session& s, int ch, bool publish) {
    // The record restarts empty and loadRange() adds each key it publishes, so it matches the keys
    // returned. With publish false it stays empty, and the empty command list below withdraws the
    // ranges.
    s.ranges.clear();
    std::vector<u32> cmds;
    // The page as it is now: each list published changes it.
    const std::shared_ptr<const StyleDoc> page = s.style(ch);
    // Shutter limits, exposure modes and iris positions, as the style lists them.
    for (unsigned key : {KEY_MAX_SHUTTER, KEY_FIX_SHUTTER, KEY_MIN_SHUTTER, KEY_MIN_SHUTTER_NIGHT,
                         KEY_MAX_SHUTTER_NIGHT, KEY_EXPOSE_MODE, KEY_IRIS_POSITION}) {
        // A key for which the page has no options gets no range and is left out of the command
        // list.
        if (publish && loadRange(s, *page, key)) {
            cmds.push_back(key);
        }
    }
    iasim::setDynamicCmds(cmds);
    return std::vector<unsigned>(cmds.begin(), cmds.end());
}

void simBusy(Session& s, int n) {
    s.video.setBusyCount(n);
    s.busySet = n;
    // The query counter is not reset, so its present reading is kept as the starting point for
    // simBusyLeft().
    s.busyQueriesAtSet = s.video.busyQueries();
}

int simBusyLeft(Session& s) {
    // With 5 busy answers set at counter 12, a counter of 15 leaves 2. Queries go on counting
    // after the last busy answer, so at 20 the difference is -3 and is raised to 0.
    return std::max(0, s.busySet - (s.video.busyQueries() - s.busyQueriesAtSet));
}

Held simHeld(Session& s, int ch, unsigned key) {
    Held h;
    h.key = key;
    // A thermal channel hands these keys to the video stream module, not to the layer.
    h.toVideo = s.thermal(ch) && thermalToVideo(key);
    if (h.toVideo) {
        // The thermal double-sensor device is looked up under video channel 1 whatever its camera
        // id; other devices use the camera id.
        const int videoChannel =
            s.deviceType == DeviceType::THERMAL_DOUBLE_SENSOR_DEVICE ? 1 : s.cameraId(ch);
        // The loop runs to the end on purpose, so that a later matching notification replaces an
        // earlier one. Without a match held stays false.
        for (const SimVideoStreamModule::Notify& n : s.video.notifications()) {
            if (n.channel == videoChannel && n.command == static_cast<int>(key)) {
                h.value = n.value;
                h.held = true;
            }
        }
    } else {
        h.held = iasim::getValue(s.cameraId(ch) - 1, static_cast<int>(key), h.value);
    }
    StyleDoc::Line item;
    // The stored value is read only if the page has the key with a factory value; otherwise inRow
    // is false, and differs() reports no difference.
    h.inRow = s.style(ch)->item(key, item) && item.hasFactory &&
              s.ctl(ch).getParameter(static_cast<int>(key), h.stored);
    h.scheme = s.currentScheme(ch);
    return h;
}

bool keyOf(Session& s, int ch, const std::string& word, unsigned& key, std::string& why) {
    long long n;
    if (parseInt(word, n)) {
        // The range is checked before the cast, since 4294967297 would otherwise wrap to key 1. A
        // number missing from the key lists is still accepted if the channel's page has it, but an
        // unknown number is not tried as a name.
        if (n >= 0 && n <= 0xFFFFFFFFLL &&
            (findKey(static_cast<unsigned>(n)) != nullptr || s.style(ch)->hasId(static_cast<unsigned>(n)))) {
            key = static_cast<unsigned>(n);
            return true;
        }
    } else if (const KeyInfo* k = findKeyByName(word)) {
        key = k->key;
        return true;
    }
    why = "unknown key '" + word + "'";
    return false;
}

bool valueOf(Session& s, int ch, unsigned key, const std::string& word, int& value, std::string& why) {
    // A number is taken as it is, without looking at the options; whether the page allows it is
    // checked when setValue() is called without raw.
    if (parseInt32(word, value)) {
        return true;
    }
    const size_t digits = (!word.empty() && (word[0] == '-' || word[0] == '+')) ? 1 : 0;
    long long wide;
    // Catches numbers too large for 32 bits before they are looked up as names. parseInt() covers
    // those that fit 64 bits, such as 99999999999, and the digit test covers longer decimal ones.
    // A lone sign has no digits after it and goes on to the names.
    if (parseInt(word, wide) ||
        (word.size() > digits && word.find_first_not_of("0123456789", digits) == std::string::npos)) {
        why = "invalid value '" + word + "' for " + keyText(key) + ": out of the 32-bit range";
        return false;
    }
    const std::vector<StyleOption> options = s.style(ch)->options(key);
    std::string spaced = word;  // option names may be given with '_' for blanks
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    for (const StyleOption& o : options) {
        // Options without a label are passed over, or an empty word would match them. The word is
        // tried both as given and with blanks, so a label that itself contains '_' can still be
        // matched.
        if (!o.label.empty() && (strcasecmp(o.label.c_str(), word.c_str()) == 0 ||
                                 strcasecmp(o.label.c_str(), spaced.c_str()) == 0)) {
            value = o.index;
            return true;
        }
    }
    const std::string list = optionsText(options);
    why = list.empty() ? "invalid value '" + word + "' for " + keyText(key) + ": not a number"
                       : "unknown value '" + word + "' for " + keyText(key) + " (options: " + list + ")";
    return false;
}

}  // namespace op
