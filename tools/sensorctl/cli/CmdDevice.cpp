// The settings page, lens and shutter, status and the device's files.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>

#include "CommandsInternal.h"
#include "DevicePath.h"
#include "Devices.h"
#include "SensorFile.h"

namespace fs = std::filesystem;

namespace {

// Steps one way or the other, or reads or sets a position.
void lensCommand(Session& s, const Words& args, Reply& r, const char* usage, const char* what,
                 const char* plusWord, const char* minusWord, bool (ISensorController::*plus)(),
                 bool (ISensorController::*minus)(), bool (ISensorController::*setPos)(int)) {
    // Shared by zoom and focus, which differ in their words and in the member functions passed in.
    // Two arguments are allowed here only for the sake of "pos N".
    needArgs(args, 1, 2, usage);
    const std::string& sub = args[0];
    r.field("action", sub);
    if (sub == plusWord || sub == minusWord) {
        // The looser check above would let "zoom in 5" through, so the step words are held to
        // exactly one argument.
        needArgs(args, 1, 1, usage);
        // The outer parentheses are required: the call operator binds tighter than .*, so without
        // them this would not compile.
        check((s.ctl().*(sub == plusWord ? plus : minus))(), std::string(what) + " " + sub);
        r.line(std::string(what) + " " + sub + ": one step");
        return;
    }
    if (sub != "pos") {
        throw CommandError("unknown value '" + sub + "' for " + what + " (usage: " + usage + ")");
    }
    // With N the position is set first, and control then goes on to the read below. The reply
    // therefore shows what the controller reports, which need not be N.
    if (args.size() == 2) {
        const int n = numberArg(std::string(what) + " position", args[1]);
        check((s.ctl().*setPos)(n), std::string(what) + " pos " + args[1]);
    }
    int position = 0;
    // The conversion to std::string makes this a comparison of text; two const char pointers would
    // be compared by address.
    if (std::string(what) == "zoom") {
        // INT_MIN marks a ratio the call did not fill in. It becomes null in the JSON field and is
        // left out of the text.
        int ratio = INT_MIN;
        check(s.ctl().getZoomValue(position, ratio), "zoom pos");
        r.field("position", position);
        r.field("ratio", ratio == INT_MIN ? Json() : Json(ratio));
        // The ratio is in thousandths and is cut, not rounded, to one decimal: 2550 gives 2 and
        // 550 / 100 = 5, so "2.5x".
        r.line("zoom position " + std::to_string(position) +
               (ratio == INT_MIN ? ""
                                 : ", ratio " + std::to_string(ratio / 1000) + "." +
                                       std::to_string(ratio % 1000 / 100) + "x"));
    } else {
        check(s.ctl().getFocusValue(position), "focus pos");
        r.field("position", position);
        r.line("focus position " + std::to_string(position));
    }
}

int shutterIndex(Session& s, const std::string& what) {
    int index = -1;
    // Throws instead of handing back the -1, so callers can use the returned index without testing
    // it.
    if (!s.ctl().getShutterValue(index)) {
        throw CommandError(
            what + ": the current shutter is not among the layer's allowed values" +
            (s.ranges.count(KEY_MAX_SHUTTER) == 0 ? " (it publishes none: see 'sim ranges')" : ""));
    }
    return index;
}

// "5 (1/25)": a shutter value with its label on the settings page.
std::string shutterText(Session& s, int value) {
    // An option without a label is passed over, and the bare number is returned when nothing
    // better is found.
    for (const StyleOption& o : s.style()->options(KEY_MAX_SHUTTER)) {
        if (o.index == value && !o.label.empty()) {
            return std::to_string(value) + " (" + o.label + ")";
        }
    }
    return std::to_string(value);
}

// Two blanks a level of the page's outline.
std::string indentOf(const StyleDoc::Line& line) {
    return std::string(static_cast<size_t>(line.depth) * 2, ' ');
}

// A tab the style has; unknown ones throw, naming the tabs.
void checkTab(const StyleDoc& style, const std::string& tab) {
    // The loop does not stop at a match, because the error message needs the complete list of
    // tabs.
    bool found = false;
    std::string list;
    for (const std::string& t : style.tabs()) {
        found = found || t == tab;
        list += (list.empty() ? "" : ", ") + t;
    }
    if (!found) {
        throw CommandError("unknown tab '" + tab + "' (tabs: " + list + ")");
    }
}

// An item of the page as a line: key, caption, value (and the factory value
// when it differs), then its options or range.
std::string itemText(const StyleDoc::Line& line, bool hasValue, int value) {
    std::string text = indentOf(line) + keyText(line.id);
    if (!line.text.empty()) {
        text += " \"" + line.text + "\"";
    }
    // The factory value appears only when it differs: 60 against a factory value of 50 gives " =
    // 60 (factory 50)". Without a value neither number is shown.
    if (hasValue) {
        text += " = " + std::to_string(value);
        if (value != line.factory) {
            text += " (factory " + std::to_string(line.factory) + ")";
        }
    }
    // Options win over a range when a line has both.
    if (!line.options.empty()) {
        text += "  [" + optionsText(line.options, hasValue, value) + "]";
    } else if (!line.range.empty()) {
        text += "  [" + line.range + "]";
    }
    return text;
}

// Unknown values are written as null and not left out, so items have the same members throughout
// and a script can read them without testing for presence.
Json itemJson(const StyleDoc::Line& line, bool hasValue, int value) {
    Json item = Json::object();
    item["key"] = line.id;
    item["name"] = keyLabel(line.id);
    item["caption"] = line.text;
    item["tab"] = line.tab;
    item["value"] = hasValue ? Json(value) : Json();
    item["factory"] = line.hasFactory ? Json(line.factory) : Json();
    Json range = Json::object();
    if (line.hasMin) {
        range["min"] = line.min;
    }
    if (line.hasMax) {
        range["max"] = line.max;
    }
    // A range with a single known bound holds just that one; null means the line has neither.
    item["range"] = line.hasMin || line.hasMax ? range : Json();
    Json options = Json::array();
    for (const StyleOption& o : line.options) {
        Json opt = Json::object();
        opt["index"] = o.index;
        opt["name"] = o.label;
        options.push_back(std::move(opt));
    }
    item["options"] = std::move(options);
    return item;
}

}  // namespace

void cmdStyle(Session& s, const Words& args, Reply& r) {
    // The flag is taken from a copy because args is const, and what remains can then be counted as
    // the optional tab.
    Words rest = args;
    const bool xml = takeFlag(rest, "--xml");
    needArgs(rest, 0, 1, "style [--xml] [TAB]");
    if (xml) {
        if (!rest.empty()) {
            throw CommandError("style --xml prints the whole document; leave out the tab");
        }
        // Fetched straight from the controller and not through s.style(), so the output is the
        // document text itself and not something rebuilt from the parsed page.
        const std::string doc = s.ctl().getUIStyleFile();
        r.field("xml", doc);
        r.text.push_back(doc);
        return;
    }
    // Holding the shared pointer keeps the page alive for as long as the reference below is in
    // use, even if the session lets go of its own copy meanwhile.
    const std::shared_ptr<const StyleDoc> page = s.style();
    const StyleDoc& style = *page;
    const std::string tab = rest.empty() ? "" : rest[0];
    if (!tab.empty()) {
        checkTab(style, tab);
    }
    Json tabs = Json::array();
    Json items = Json::array();
    for (const StyleDoc::Line& line : style.outline(tab)) {
        if (!line.isItem) {
            // Only top-level headings name a tab; deeper ones are printed but add nothing to the
            // tabs field.
            if (line.depth == 0 && !line.tab.empty()) {
                tabs.push_back(line.tab);
            }
            r.line(indentOf(line) + line.text);
            continue;
        }
        int value = 0;
        // The controller is asked only for items with a factory value. Where there is none, or the
        // read fails, the item is still listed, with a null value.
        const bool hasValue = line.hasFactory && s.ctl().getParameter(static_cast<int>(line.id), value);
        r.line(itemText(line, hasValue, value));
        items.push_back(itemJson(line, hasValue, value));
    }
    r.field("tabs", std::move(tabs));
    r.field("items", std::move(items));
}

void cmdZoom(Session& s, const Words& args, Reply& r) {
    lensCommand(s, args, r, "zoom in|out|pos [N]", "zoom", "in", "out", &ISensorController::zoomIn,
                &ISensorController::zoomOut, &ISensorController::setZoomValue);
}

void cmdFocus(Session& s, const Words& args, Reply& r) {
    lensCommand(s, args, r, "focus near|far|pos [N]", "focus", "near", "far", &ISensorController::focusNear,
                &ISensorController::focusFar, &ISensorController::setFocusValue);
}

void cmdIris(Session& s, const Words& args, Reply& r) {
    needArgs(args, 1, 1, "iris up|down");
    // Has to reject other words here, since the choice below treats anything that is not "up" as
    // down.
    if (args[0] != "up" && args[0] != "down") {
        throw CommandError("unknown value '" + args[0] + "' for iris (up or down)");
    }
    check(args[0] == "up" ? s.ctl().irisUp() : s.ctl().irisDown(), "iris " + args[0]);
    r.field("action", args[0]);
    r.line("iris " + args[0] + ": one step (exposure mode set to 3 first)");
}

void cmdShutter(Session& s, const Words& args, Reply& r) {
    const char* usage = "shutter up|down|get|set N";
    needArgs(args, 1, 2, usage);
    const std::string& sub = args[0];
    r.field("action", sub);
    // Stays -1 for get and set, so the "already the last" wording further down can only follow a
    // step.
    int before = -1;
    if (sub == "set") {
        needArgs(args, 2, 2, usage);
        const int index = numberArg("shutter index", args[1]);
        // The result is tested here and not through check, so that the message can give the valid
        // indexes: a list of five values reads "(0 to 4)".
        if (!s.ctl().setShutterValue(index)) {
            throw CommandError("shutter set " + args[1] +
                               ": no such index in the layer's list of allowed values" +
                               (s.ranges.count(KEY_MAX_SHUTTER) != 0
                                    ? " (0 to " + std::to_string(s.ranges[KEY_MAX_SHUTTER].size() - 1) + ")"
                                    : " (it publishes none: see 'sim ranges')"));
        }
    } else if (sub == "up" || sub == "down") {
        needArgs(args, 1, 1, usage);
        // Read before the step, because comparing the index before and after is how a step that
        // had no effect is noticed.
        before = shutterIndex(s, "shutter " + sub);
        check(sub == "up" ? s.ctl().shutterUp() : s.ctl().shutterDown(), "shutter " + sub);
    } else if (sub != "get") {
        throw CommandError("unknown value '" + sub + "' for shutter (usage: " + usage + ")");
    } else {
        needArgs(args, 1, 1, usage);
    }
    // "get" changes nothing, so only set, up and down note the key as stored.
    if (sub != "get") {
        s.noteStored(s.channel, KEY_MAX_SHUTTER);
    }
    // Read again for all four words, so the reply describes the state after the change.
    const int index = shutterIndex(s, "shutter " + sub);
    // The layer's value: the row can still hold the page's 100 ("the layer's default").
    const std::vector<int>& list = s.ranges[KEY_MAX_SHUTTER];
    // Zero when the layer publishes no values; the code below then takes the value from the
    // controller's parameter and leaves out the "of 0.." part.
    const size_t count = list.size();
    int value = 0;
    // The cast also covers a negative index, which turns into a huge number and takes the other
    // branch. With the list 25, 50, 100, index 2 gives the value 100.
    if (static_cast<size_t>(index) < count) {
        value = list[static_cast<size_t>(index)];
    } else {
        s.ctl().getParameter(static_cast<int>(KEY_MAX_SHUTTER), value);
    }
    const bool first = index == 0;
    // Written as index + 1 == count because count - 1 would wrap around for an empty list.
    const bool last = count > 0 && static_cast<size_t>(index) + 1 == count;
    r.field("index", index);
    r.field("value", value);
    r.field("count", count);
    r.field("first", first);
    r.field("last", last);
    std::string text = "shutter index " + std::to_string(index) +
                       (count > 0 ? " of 0.." + std::to_string(count - 1) : "") +
                       ": max_shutter = " + shutterText(s, value);
    // Going up from index 4 in a list of five leaves 4, so the text says it was already the last
    // value. If the step did move and arrived at an end, the other branch says which end; in a
    // list of one, "first" wins.
    if (before == index) {
        text += sub == "up" ? " (already the last allowed value)" : " (already the first allowed value)";
    } else if (first || last) {
        text += first ? " (the first allowed value)" : " (the last allowed value)";
    }
    r.line(text);
}

namespace {

std::string schemeModeText(const op::Status& st) {
    static const char* const kModes[] = {"by the host", "by time windows", "by day/night"};
    if (!st.hasSchemeMode) {
        return "?";
    }
    // The bounds test protects the lookup in kModes, which relies on kSchemeByHost being 0 and
    // kSchemeByDayNight being no more than 2. Any other mode is shown as a bare number. A new mode
    // needs its text added in the matching place.
    std::string text = std::to_string(st.schemeMode) +
                       (st.schemeMode >= kSchemeByHost && st.schemeMode <= kSchemeByDayNight
                            ? std::string(" (") + kModes[st.schemeMode] + ")"
                            : "") +
                       (st.scheme != 0 ? ", scheme 0's: the one the controller reads" : "");
    // A scheme can hold a mode of its own that differs from the one in effect; it is mentioned
    // only then, so that a stored but unused value does not puzzle the reader.
    if (st.modeHere != st.schemeMode) {
        text +=
            "; scheme " + std::to_string(st.scheme) + " holds " + std::to_string(st.modeHere) + ", not read";
    }
    return text;
}

// Schemes 1 and 3 give "schemes 1, 3" plus the hint about flush; an empty list gives "none"
// without it.
std::string unsavedText(const op::Status& st) {
    std::string unsaved;
    for (int scheme : st.unsaved) {
        unsaved += (unsaved.empty() ? "" : ", ") + std::to_string(scheme);
    }
    return unsaved.empty()
               ? "none"
               : (st.unsaved.size() == 1 ? "scheme " : "schemes ") + unsaved + " ('flush --all' writes them)";
}

// The status as the prompt shows it: one row per fact.
void statusLines(Session& s, const op::Status& st, Reply& r) {
    Table t({{"", ""}, {"", ""}});
    t.row({"channel", std::to_string(s.channel) + " of " + std::to_string(s.controllers.size()) +
                          " (camera " + std::to_string(s.cameraId()) + (s.thermal() ? ", thermal)" : ")")});
    t.row({"initialized", st.initialized ? "yes" : "no"});
    t.row({"sensor type", std::to_string(st.sensorType)});
    // The number just past the user schemes stands for the factory values: with a schemeSum of 4,
    // schemes 0 to 3 are the user's and 4 is the factory's.
    t.row({"scheme",
           std::to_string(st.scheme) + (static_cast<unsigned>(st.scheme) == s.schemeSum
                                            ? " (factory values)"
                                            : " (user schemes 0.." + std::to_string(s.schemeSum - 1) + ")")});
    t.row({"in force by", st.inForceBy});
    t.row({"selection", st.automatic ? "auto" : "manual"});
    t.row({"scheme mode", schemeModeText(st)});
    t.row({"day/night", st.hasDayNight ? (st.night ? "night" : "day") : "?"});
    t.row({"clock", s.clockSet ? op::clockText(s) + " (simulated)" : "the host's"});
    t.row({"unsaved", unsavedText(st)});
    t.row({"device type", std::to_string(s.deviceType) + " (" + s.hardwareModel + ")"});
    t.row({"root", s.root});
    // The empty first cell makes the note read as a continuation of the root row.
    if (!s.copyNote.empty()) {
        t.row({"", s.copyNote});
    }
    for (const auto& line : t.render()) {
        r.line(line);
    }
}

}  // namespace

void cmdStatus(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 0, "status");
    // One reading feeds both the text rows and the JSON fields, so the two describe the same
    // moment.
    const op::Status st = op::status(s, s.channel);
    statusLines(s, st, r);
    const Json fields = op::statusJson(s, s.channel, st);
    // Each member is copied to the top level of the reply instead of being nested under one name.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        r.field(it.key(), *it);
    }
}

void cmdKeys(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 1, "keys [WORD]");
    // Lowered here, as the names and captions are below, so the search ignores case.
    const std::string word = args.empty() ? "" : lowerCase(args[0]);
    Table t({{"KEY", "key"},
             {"CMD", "cmd"},
             {"HANDLER", "handler", "", "-"},
             {"TABLE NAME", "table_name"},
             {"NAME", "name"},
             {"CAPTION", "caption"}});
    for (const KeyInfo& k : keyTable()) {
        StyleDoc::Line item;
        // A key that is not on the current channel's page has an empty caption but is still
        // listed.
        const std::string caption = s.style()->item(k.key, item) ? item.text : "";
        // A key is skipped only when none of the three texts contains the word; an empty word lets
        // them all pass.
        if (!word.empty() && lowerCase(k.shortName).find(word) == std::string::npos &&
            lowerCase(k.tableName).find(word) == std::string::npos &&
            lowerCase(caption).find(word) == std::string::npos) {
            continue;
        }
        t.row(
            {k.key, k.cmd, k.handler.empty() ? Json() : Json(k.handler), k.tableName, k.shortName, caption});
    }
    if (t.size() == 0) {
        throw CommandError("no key's name or caption contains '" + args[0] + "'");
    }
    r.table("keys", t);
}

void cmdDevices(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 0, "devices");
    Table t({{"", "current", "*"},
             {"TYPE", "type"},
             {"DEVICE", "name"},
             {"CHANNELS", "channels"},
             {"CAMERAS", ""},
             {"STYLE DOCUMENTS", ""}});
    Json list = Json::array();
    for (const DeviceKind& k : deviceKinds()) {
        std::string cameras;
        std::string documents;
        Json docs = Json::array();
        for (int camera : k.cameras) {
            // The same condition that pageSuffix uses to pick the thermal page, so the "(thermal)"
            // mark agrees with the documents listed beside it.
            const bool thermal = camera == 2 && isThermalPair(k.type);
            cameras += (cameras.empty() ? "" : ", ") + std::to_string(camera) + (thermal ? " (thermal)" : "");
            for (const std::string& doc :
                 {styleDocument(k.type, camera), diversityDocument(k.type, camera)}) {
                const std::string name = fs::path(doc).filename().string();
                // Keeps a document from being listed twice if two cameras lead to the same one.
                // Type 14 lists four: the ordinary pair for camera 1 and the thermal pair for
                // camera 2. The table shows bare file names, while the JSON list gets the path
                // under the root.
                if (documents.find(name) == std::string::npos) {
                    documents += (documents.empty() ? "" : ", ") + name;
                    docs.push_back(doc);
                }
            }
        }
        // The first cell is true for the type of this run only, which is the row the star belongs
        // to.
        t.row({k.type == s.deviceType, k.type, k.name, k.cameras.size(), cameras, documents});
        Json item = Json::object();
        item["type"] = k.type;
        item["name"] = k.name;
        item["channels"] = k.cameras.size();
        item["cameras"] = k.cameras;
        item["documents"] = std::move(docs);
        item["current"] = k.type == s.deviceType;
        list.push_back(std::move(item));
    }
    // The rows are printed as text only, because the JSON list built above carries cameras and
    // documents as arrays and not as joined strings.
    for (const std::string& line : t.render()) {
        r.line(line);
    }
    r.line("(* this run's device type; --device-type N runs as another in a trial copy)");
    // These type numbers are written out by hand and have to follow the dome flags of deviceKinds
    // and the list in isThermalPair.
    r.line(
        "(the dome page is for types 4, 19, 20, 23 and 104; the thermal page only for channel 2 of the "
        "two-sensor types 13, 14, 17, 19 and 23, so 14's first channel and 22 get the ordinary page)");
    r.field("devices", std::move(list));
}

void cmdFiles(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 0, "files");
    const fs::path dir = fs::path(s.root) / "mnt/mtd/code/config_file";
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code passed in, a missing directory gives an empty listing instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.is_regular_file(ec)) {
            files.push_back(e.path());
        }
    }
    // Directory iteration has no defined order, so sorting keeps the output the same from run to
    // run.
    std::sort(files.begin(), files.end());
    Table t({{"FILE", "file"}, {"BYTES", "bytes"}, {"RECORDS", "records", "yes", "-"}});
    for (const fs::path& f : files) {
        const auto size = fs::file_size(f, ec);
        // A record takes 8 bytes: 800 bytes make 100 records, while 804 give no count, because the
        // file does not end on a whole record. A size that cannot be read shows as -1, also
        // without a count.
        t.row({f.filename().string(), static_cast<long long>(size), size % 8 == 0 ? Json(size / 8) : Json()});
    }
    u32 version = 0;
    const bool hasVersion = getVersion(&version) == 0;
    r.field("directory", dir.string());
    r.line(dir.string() + ":");
    r.table("files", t, "  ");
    r.field("version", hasVersion ? Json(version) : Json());
    r.line(hasVersion ? "version stamp " + std::to_string(version) : "no readable version stamp");
}

void cmdDump(Session& s, const Words& args, Reply& r) {
    // Default: the current scheme's file (scheme 0 while the factory values are in force).
    int current = 0;
    // The result is not tested: if the call leaves current alone, it stays 0 and scheme 0's file
    // is shown.
    s.ctl().getParamScheme(current);
    std::string path =
        s.schemeFile(current >= 0 && static_cast<unsigned>(current) < s.schemeSum ? current : 0);
    size_t first = 0;
    if (!args.empty()) {
        long long n;
        // The first argument is tried as a scheme number, then as a file, and otherwise counts as
        // a key. A key given by number therefore cannot come first: "dump 17" means scheme 17,
        // while "dump 0 17" shows key 17 of scheme 0.
        if (parseInt(args[0], n)) {
            if (n < 0 || n >= static_cast<long long>(s.schemeSum)) {
                throw CommandError("scheme must be 0 to " + std::to_string(s.schemeSum - 1) + ", not " +
                                   args[0]);
            }
            path = s.schemeFile(static_cast<int>(n));
            first = 1;
        } else if (args[0].find('/') != std::string::npos || args[0].find(".cfg") != std::string::npos) {
            // A name with a slash is used as given, relative to the working directory or absolute;
            // a bare .cfg name is looked up in the scheme directory under the root.
            path = args[0].find('/') != std::string::npos ? args[0] : s.root + kSchemeDir + "/" + args[0];
            first = 1;
        }
    }
    std::vector<unsigned> only;
    // first is 1 when the leading argument named a scheme or file, and 0 when it is itself a key.
    for (size_t i = first; i < args.size(); ++i) {
        only.push_back(resolveKey(s, args[i]));
    }
    std::vector<std::pair<uint32_t, uint32_t>> records;
    size_t size = 0;
    if (!readSchemeRecords(path, records, size)) {
        throw CommandError("cannot read '" + path + "'");
    }
    Table t({{"#", "index"}, {"KEY", "key"}, {"NAME", "name"}, {"VALUE", "value"}});
    for (size_t i = 0; i < records.size(); ++i) {
        const uint32_t key = records[i].first;
        if (only.empty() || std::find(only.begin(), only.end(), key) != only.end()) {
            // The index is the record's place in the file, so it keeps its meaning when keys are
            // filtered. Values are stored as unsigned words but shown signed: 0xFFFFFFFF prints as
            // -1.
            t.row({i, key, keyLabel(key), static_cast<int32_t>(records[i].second)});
        }
    }
    r.field("file", path);
    r.field("bytes", size);
    // A file of 20 bytes reads "20 bytes, 2 records, 4 bytes left over".
    r.line(path + ": " + std::to_string(size) + " bytes, " + std::to_string(records.size()) + " records" +
           (size % 8 != 0 ? ", " + std::to_string(size % 8) + " bytes left over" : ""));
    r.table("records", t, "  ");
}

void cmdLog(Session& s, const Words& args, Reply& r) {
    needArgs(args, 0, 1, "log [N]");
    const size_t n = args.empty() ? 20 : static_cast<size_t>(rangedArg("line count", args[0], 1, 100000));
    const std::string path = s.root + kErrorLogFile;
    std::ifstream in(path);
    std::deque<std::string> tail;
    std::string line;
    // A sliding window: the oldest line is dropped as soon as there are more than n, so a long log
    // never has to fit in memory as a whole. If the file did not open, the loop ends at once and
    // tail stays empty.
    while (std::getline(in, line)) {
        tail.push_back(line);
        if (tail.size() > n) {
            tail.pop_front();
        }
    }
    Json lines = Json::array();
    for (const std::string& l : tail) {
        lines.push_back(l);
        r.line(l);
    }
    // An empty tail has two causes, and testing for the file tells an empty log from one that does
    // not exist yet. The error code keeps a failing test from throwing.
    if (tail.empty()) {
        std::error_code ec;
        r.line(fs::exists(path, ec) ? "(the log is empty)" : "(no log yet: " + path + ")");
    }
    r.field("file", path);
    r.field("lines", std::move(lines));
}
