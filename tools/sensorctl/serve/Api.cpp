/*
 * Answers requests about the settings of camera channels with JSON, working on one shared Session.
 * Methods that read hold the session's read lock and methods that change something hold lock();
 * the body is then checked field by field before an op:: function does the work. A refusal travels
 * as an ApiError with a status, the field concerned and the words for the caller. The settings
 * page takes its own path through PageCache, which cuts the printed page into fixed text and slots
 * once per style page and lets simultaneous requests share one round of reading values. Helpers
 * such as keyArg, valueArg, setOne and stateOf take no lock themselves, so they have to be called
 * with it held.
 */
#include "Api.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "Keys.h"
#include "Operations.h"

namespace {

// Refuses members other than the known ones.
void onlyFields(const json& body, std::initializer_list<const char*> known) {
    // The body has to be an object or empty, because key() is defined for object iterators only.
    // The first unknown member ends the check and becomes the error's field.
    for (auto it = body.begin(); it != body.end(); ++it) {
        bool ok = false;
        for (const char* k : known) {
            ok = ok || it.key() == k;
        }
        if (!ok) {
            throw ApiError(400, it.key(), "unknown field '" + it.key() + "'");
        }
    }
}

// The pointer leads into `body` and lives only as long as it does. A member that is present but
// null gives a pointer to a null value, not nullptr, so callers can tell "missing" from "null".
const json* member(const json& body, const char* name) {
    const auto it = body.find(name);
    return it != body.end() ? &*it : nullptr;
}

// Only a missing member takes the fallback; an explicit null is refused like any other value that
// is not a boolean.
bool boolField(const json& body, const char* name, bool fallback) {
    const json* v = member(body, name);
    if (v == nullptr) {
        return fallback;
    }
    if (!v->is_boolean()) {
        throw ApiError(400, name, std::string("'") + name + "' must be true or false");
    }
    return v->get<bool>();
}

// The bounds are inclusive. A number written with a fraction, such as 2.0, is a float to the
// parser and is refused even though its value is whole.
long long intField(const json& body, const char* name, long long low, long long high) {
    const json* v = member(body, name);
    if (v == nullptr) {
        throw ApiError(400, name, std::string("'") + name + "' is missing");
    }
    if (!v->is_number_integer()) {
        throw ApiError(400, name, std::string("'") + name + "' must be an integer");
    }
    // A positive literal may exceed the signed range, and 18446744073709551615 read as long long
    // would turn into -1 and could pass a range that includes it. Clamping to LLONG_MAX keeps it
    // above `high` for the callers here, whose limits fit an int, while the message still prints
    // the number as sent.
    const long long n =
        v->is_number_unsigned() && v->get<unsigned long long>() > LLONG_MAX ? LLONG_MAX : v->get<long long>();
    if (n < low || n > high) {
        throw ApiError(400, name,
                       std::string("'") + name + "' must be " + std::to_string(low) + " to " +
                           std::to_string(high) + ", not " + v->dump());
    }
    return n;
}

std::string stringField(const json& body, const char* name) {
    const json* v = member(body, name);
    if (v == nullptr || !v->is_string()) {
        throw ApiError(400, name, std::string("'") + name + "' must be a string");
    }
    return v->get<std::string>();
}

// A string field that must be one of the words.
std::string wordField(const json& body, const char* name, const char* first, const char* second) {
    std::string v = stringField(body, name);
    if (v != first && v != second) {
        throw ApiError(
            400, name,
            std::string("'") + name + "' must be \"" + first + "\" or \"" + second + "\", not \"" + v + "\"");
    }
    return v;
}

// The control an item gets on the page.
const char* controlOf(const StyleDoc::Line& line) {
    // The order of the tests decides: read-only wins over everything, and a button stays a button
    // even if it has options. A setting with only one of its two limits gets a plain number box,
    // since a range needs both ends.
    if (line.readOnly) {
        return "readonly";
    }
    if (line.kind == "button") {
        return "button";
    }
    if (!line.options.empty()) {
        return "options";
    }
    return line.hasMin && line.hasMax ? "range" : "number";
}

json itemModel(const StyleDoc::Line& line) {
    json item = {{"key", line.id},    {"name", keyLabel(line.id)},  {"caption", line.caption},
                 {"kind", line.kind}, {"control", controlOf(line)}, {"hidden", line.hidden}};
    if (line.hasMin) {
        item["min"] = line.min;
    }
    if (line.hasMax) {
        item["max"] = line.max;
    }
    // The array is made even when there are no options, so the member is present in each item.
    json options = json::array();
    for (const StyleOption& o : line.options) {
        options.push_back({{"index", o.index}, {"name", o.label}});
    }
    item["options"] = std::move(options);
    // Value and "differs" only hold their places here; PageCache fills them in for each request,
    // because the model itself outlives a single reading.
    item["value"] = json();
    item["factory"] = line.hasFactory ? json(line.factory) : json();
    item["differs"] = false;
    // The presence of "no_value" is what build() later turns into the noValue flag, so the member
    // must stay absent for other keys.
    if (keepsStyleNoValue(line.id)) {
        item["no_value"] = kStyleNoValue;
    }
    return item;
}

}  // namespace

// The extra members go in first, so "error" and "field" overwrite members of the same name. Extra
// data that is not an object is dropped.
json ApiError::body() const {
    json out = m_extra.is_object() ? m_extra : json::object();
    out["error"] = what();
    if (!m_field.empty()) {
        out["field"] = m_field;
    }
    return out;
}

namespace {

// The item objects of a model, in document order.
std::vector<json*> itemsOf(json& model) {
    // The walk uses a stack, so the container pushed last is read first. What callers depend on is
    // that two walks over the same tree give the same sequence: build(), cut() and text() all use
    // the position in it as the item's index. The pointers stay valid only while no list of the
    // model grows or moves.
    std::vector<json*> items;
    std::vector<json*> todo = {&model["tabs"]};
    while (!todo.empty()) {
        json* list = todo.back();
        todo.pop_back();
        for (json& node : *list) {
            if (node.contains("children")) {
                todo.push_back(&node["children"]);
            } else {
                items.push_back(&node);
            }
        }
    }
    return items;
}

}  // namespace

// Turns the flat lines of the style, each with a depth, into nested tabs and groups, then lists
// per item what a reading needs in parallel vectors. The first line has to be a tab (depth 0),
// since the lines below it need an open container.
std::shared_ptr<const PageCache::Model> PageCache::build(Session& s, int ch, const Session::Page& page) {
    json tabs = json::array();
    // Open containers by depth: the tab at 0, groups below it.
    std::vector<json*> open;
    for (const StyleDoc::Line& line : page.lines) {
        const size_t depth = static_cast<size_t>(line.depth);
        if (depth == 0) {
            tabs.push_back({{"key", line.tab},
                            {"caption", line.caption.empty() ? line.tab : line.caption},
                            {"children", json::array()}});
            // A new tab closes all containers of the one before. This also drops the pointers into
            // earlier tabs before `tabs` can grow again.
            open.assign(1, &tabs.back()["children"]);
            continue;
        }
        // Closes the containers at this depth or deeper. With a tab, a group at depth 1 and a line
        // inside it, `open` holds two entries; a next line at depth 1 cuts it to one, so its
        // parent is the tab again. A line that skips a depth lands in the innermost open
        // container.
        open.resize(std::min(open.size(), depth));
        json& parent = *open.back();
        if (line.isItem) {
            // Settings inside a setting are listed beside it.
            parent.push_back(itemModel(line));
            // The item takes a place in `open` although it has no list of its own: the parent is
            // entered a second time, so that the position in `open` still equals the depth for the
            // lines that follow.
            open.push_back(&parent);
        } else {
            parent.push_back(
                {{"group", line.caption.empty() ? line.text : line.caption}, {"children", json::array()}});
            open.push_back(&parent.back()["children"]);
        }
    }
    auto m = std::make_shared<Model>();
    m->model = {
        {"channel", ch}, {"scheme", -1},           {"schemes", s.schemeSum}, {"device_type", s.deviceType},
        {"items", 0},    {"tabs", std::move(tabs)}};
    // The items are looked up again in the finished model, because the pointers gathered while
    // building belong to the tree before it was moved.
    const std::vector<json*> items = itemsOf(m->model);
    m->model["items"] = items.size();
    for (json* item : items) {
        const json& factory = (*item)["factory"];
        m->keys.push_back((*item)["key"].get<int>());
        m->noValue.push_back(item->contains("no_value"));
        m->hasFactory.push_back(!factory.is_null());
        // The 0 is only a filler that keeps the vectors equally long. Without a factory value the
        // item is never read, so text() does not compare against it.
        m->factory.push_back(factory.is_null() ? 0 : factory.get<int>());
    }
    // Has to come last: it replaces the values in the model by placeholders and prints the result.
    cut(*m);
    return m;
}

namespace {

// A placeholder that no text of the style can print as: a control character
// that the JSON printer writes as \u0001.
std::string marker(char what, size_t item) {
    return std::string(1, '\x01') + what + std::to_string(item) + '\x01';
}

}  // namespace

// Prints the model once with placeholders and splits the text at them, so that a request only has
// to join strings. The result alternates parts[0], slot 0, parts[1], slot 1 and so on, with one
// part more than slots. If the split does not come out exactly, both vectors are left empty and
// text() prints the whole model instead.
void PageCache::cut(Model& m) {
    const std::vector<json*> items = itemsOf(m.model);
    for (size_t i = 0; i < items.size(); ++i) {
        (*items[i])["value"] = marker('v', i);
        (*items[i])["differs"] = marker('d', i);
    }
    m.model["scheme"] = marker('s', 0);
    const std::string text = jsonText(m.model);
    const std::string open = "\"\\u0001";
    const std::string close = "\\u0001\"";
    size_t from = 0;
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, from)) {
        const size_t end = text.find(close, at + open.size());
        // An empty placeholder has no kind letter, and the length computed for the number below
        // would wrap around.
        if (end == std::string::npos || end == at + open.size()) {
            break;
        }
        const char what = text[at + open.size()];
        const std::string number = text.substr(at + open.size() + 1, end - at - open.size() - 1);
        long long item;
        // The number is used as an index into the reading's vectors, so it must be in range. The
        // lower limit of 1 lets the scheme's placeholder, which carries 0, pass on a page without
        // items.
        if (!parseInt(number, item) || item < 0 ||
            static_cast<size_t>(item) >= std::max<size_t>(items.size(), 1) ||
            (what != 'v' && what != 'd' && what != 's')) {
            break;
        }
        m.parts.push_back(text.substr(from, at - from));
        m.slots.push_back({what, static_cast<size_t>(item)});
        from = end + close.size();
    }
    m.parts.push_back(text.substr(from));
    // Every placeholder found once, and nothing else that looks like one.
    if (m.slots.size() != 2 * items.size() + 1 || m.parts.back().find(open) != std::string::npos) {
        m.parts.clear();
        m.slots.clear();
    }
}

// Returns a reading no older than the call, sharing one with other requests where possible. The
// caller must hold the session's read lock throughout. If a round is under way when it arrives, it
// waits for that one; otherwise it asks for the next number and usually runs that round itself.
std::shared_ptr<const PageCache::Reading> PageCache::reading(Session& s, int ch) {
    std::unique_lock<std::mutex> guard(m_mutex);
    // The round under way will do: its caller has held the session's read
    // lock since before it began, so no change of the session came between.
    const uint64_t wanted = m_reading ? m_roundsBegun : m_roundsBegun + 1;
    // Waiting in a loop covers a failed round too: it never raises m_roundsEnded, so a woken
    // waiter finds m_reading false and starts a round of its own, while the exception goes only to
    // the request that ran the failed one.
    while (m_roundsEnded < wanted) {
        if (m_reading) {
            m_roundEnded.wait(guard);
        } else {
            readRound(s, ch, guard);
        }
    }
    return m_last;
}

// The values are read in turns: one round's calls of the library follow
// each other without waiting for another's.
void PageCache::readRound(Session& s, int ch, std::unique_lock<std::mutex>& guard) {
    // Entered and left with `guard` locked, also when it throws. The mutex is released only for
    // the library calls, so that other requests can arrive meanwhile and join this round.
    std::shared_ptr<const Session::Page> page = s.page(ch);
    // The model is rebuilt when the session hands out a different page object. Comparing pointers
    // is enough because m_page keeps the old page alive, so its address cannot be used again by a
    // new one. m_page is set after build() has succeeded, and a failure there leaves no round
    // counted as begun.
    if (page != m_page || !m_model) {
        m_model = build(s, ch, *page);
        m_page = std::move(page);
    }
    auto r = std::make_shared<Reading>();
    // The reading holds its own reference to the model it was made with, so its indexes still fit
    // after a later request has replaced m_model.
    r->model = m_model;
    const uint64_t number = ++m_roundsBegun;
    m_reading = true;
    guard.unlock();
    auto end = [&] {
        guard.lock();
        m_reading = false;
        m_roundEnded.notify_all();
    };
    try {
        ISensorController& c = s.ctl(ch);
        const Model& m = *r->model;
        const size_t n = m.keys.size();
        r->values.assign(n, 0);
        r->read.assign(n, false);
        for (size_t i = 0; i < n; ++i) {
            // Items without a factory value are not asked for at all; they count as unread and
            // appear on the page with a null value.
            r->read[i] = m.hasFactory[i] && c.getParameter(m.keys[i], r->values[i]);
        }
        c.getParamScheme(r->scheme);
    } catch (...) {
        end();
        throw;
    }
    // Waiters are notified before m_last and m_roundsEnded are set, but they cannot look at either
    // until `guard` is released, which happens after both are in place.
    end();
    m_last = std::move(r);
    m_roundsEnded = number;
}

// Works on the shared reading without the cache's mutex: the reading and its model are const and
// kept alive by `r`.
std::string PageCache::text(Session& s, int ch) {
    const std::shared_ptr<const Reading> r = reading(s, ch);
    const std::shared_ptr<const Model>& m = r->model;
    const size_t n = m->keys.size();
    const std::vector<int>& values = r->values;
    const std::vector<bool>& read = r->read;
    const int scheme = r->scheme;
    // An unread item never differs, nor does one that holds kStyleNoValue where its key allows
    // that. With factory 50, a value of 60 differs and a value of 50 does not.
    auto differs = [&](size_t i) {
        return read[i] && values[i] != m->factory[i] && !(m->noValue[i] && values[i] == kStyleNoValue);
    };
    // The slow path for a model that could not be cut. It works on a copy, since the model is
    // shared, and has to overwrite all the placeholders that cut() left in it.
    if (m->parts.empty()) {
        json whole = m->model;
        const std::vector<json*> items = itemsOf(whole);
        for (size_t i = 0; i < items.size(); ++i) {
            (*items[i])["value"] = read[i] ? json(values[i]) : json();
            (*items[i])["differs"] = differs(i);
        }
        whole["scheme"] = scheme;
        return jsonText(whole);
    }
    std::string out;
    // Only an estimate to save reallocations; the string grows if it falls short.
    out.reserve(m->parts.front().size() * 2 + 64 * n);
    for (size_t k = 0; k < m->slots.size(); ++k) {
        out += m->parts[k];
        const Model::Slot& slot = m->slots[k];
        if (slot.what == 's') {
            out += std::to_string(scheme);
        } else if (slot.what == 'v') {
            out += read[slot.item] ? std::to_string(values[slot.item]) : "null";
        } else {
            out += differs(slot.item) ? "true" : "false";
        }
    }
    out += m->parts.back();
    return out;
}

// Makes a cache for each channel up front, so that page() can look it up with at() and never
// alters the map while other readers use it.
Api::Api(Session& s) : m_s(s) {
    for (int ch = 1; ch <= channelCount(); ++ch) {
        m_pages[ch];
    }
}

// The range check makes the cast to int lossless, and the other methods count on a channel from 1
// to channelCount().
int Api::channelArg(const std::string& text) const {
    long long n;
    if (!parseInt(text, n) || n < 1 || n > channelCount()) {
        throw ApiError(
            404, "channel",
            "unknown channel '" + text + "' (channels 1 to " + std::to_string(channelCount()) + ")");
    }
    return static_cast<int>(n);
}

unsigned Api::keyArg(int ch, const std::string& word) {
    unsigned key = 0;
    std::string why;
    if (!op::keyOf(m_s, ch, word, key, why)) {
        throw ApiError(404, "key", why);
    }
    return key;
}

// Checks a value without storing it, so setParams() can test a whole list first. `raw` skips the
// read-only and page checks but not those of type and 32-bit range. `field` is the name to report,
// which differs between a single value and a list entry.
int Api::valueArg(int ch, unsigned key, const json& value, bool raw, const std::string& field) {
    int v = 0;
    std::string why;
    if (value.is_number_integer()) {
        // A value is a 32-bit signed integer, raw or not.
        const bool fits = value.is_number_unsigned()
                              ? value.get<unsigned long long>() <= INT_MAX
                              : value.get<long long>() >= INT_MIN && value.get<long long>() <= INT_MAX;
        if (!fits) {
            throw ApiError(400, field,
                           "value " + value.dump() + " for " + keyText(key) +
                               " is outside the 32-bit range -2147483648 to 2147483647; nothing was stored");
        }
        v = static_cast<int>(value.get<long long>());
    } else if (value.is_string()) {
        // A string names an option; a number comes as a JSON number.
        long long n;
        // Text such as "5" is refused instead of converted, so that a number in quotes is not
        // mistaken for an option's name.
        if (parseInt(value.get<std::string>(), n)) {
            throw ApiError(400, field,
                           "value " + jsonText(value) + " for " + keyText(key) +
                               " is a string; a number is sent as a JSON number, a string names an option");
        }
        if (!op::valueOf(m_s, ch, key, value.get<std::string>(), v, why)) {
            throw ApiError(400, field, why);
        }
    } else {
        throw ApiError(400, field,
                       "value for " + keyText(key) + " must be an integer or the name of one of its options");
    }
    if (!raw) {
        StyleDoc::Line item;
        if (m_s.style(ch)->item(key, item) && item.readOnly) {
            throw ApiError(400, field,
                           keyText(key) + " is read-only on the page (\"raw\": true sets it anyway)");
        }
        why = m_s.valueProblem(ch, key, v);
        if (!why.empty()) {
            throw ApiError(400, field, why + "; nothing was stored (\"raw\": true sets it anyway)");
        }
    }
    return v;
}

// Stores one value that has already been checked. The operation can still refuse it, which gives a
// 409 where valueArg() gives a 400. "stored" is what was read back and is left out when the value
// cannot be read.
json Api::setOne(int ch, unsigned key, int value, bool raw) {
    const op::Set set = op::setValue(m_s, ch, key, value, true, raw);
    if (set.code == Session::kOutsidePage) {
        throw ApiError(409, "value",
                       "set: " + set.reason + "; nothing was stored (--raw passes it to the library)");
    }
    if (!set.done()) {
        throw ApiError(409, "value", "set " + keyText(key) + " " + std::to_string(value) + ": " + set.reason);
    }
    json out = {{"key", key}, {"name", keyLabel(key)}, {"value", value}, {"scheme", set.scheme}};
    if (set.readable) {
        out["stored"] = set.stored;
    }
    if (!set.note.empty()) {
        out["note"] = set.note;
    }
    return out;
}

json Api::channels() {
    const auto lock = m_s.readLock();
    json list = json::array();
    for (int ch = 1; ch <= channelCount(); ++ch) {
        list.push_back({{"channel", ch}, {"camera", m_s.cameraId(ch)}, {"thermal", m_s.thermal(ch)}});
    }
    return {{"channels", std::move(list)},
            {"device_type", m_s.deviceType},
            {"hardware_model", m_s.hardwareModel},
            {"schemes", m_s.schemeSum},
            {"root", m_s.root}};
}

std::string Api::page(int ch) {
    const auto lock = m_s.readLock();
    return m_pages.at(ch).text(m_s, ch);
}

namespace {

json valuesJson(const op::Values& read) {
    json list = json::array();
    for (const op::Value& v : read.values) {
        list.push_back({{"key", v.key}, {"name", keyLabel(v.key)}, {"value", v.value}});
    }
    return list;
}

// One failed key refuses the whole list, so a caller never gets a partial answer that looks
// complete.
json valuesOf(Session& s, int ch, const std::vector<unsigned>& keys) {
    const op::Values read = op::values(s, ch, keys);
    if (!read.done()) {
        throw ApiError(409, "", "get " + keyText(read.key) + ": " + read.reason);
    }
    return valuesJson(read);
}

// The scheme in force with the factory values, as "show" gives it.
json schemeJson(Session& s, int ch) {
    const op::SchemeRows rows = op::schemeRows(s, ch);
    json list = json::array();
    for (const op::Row& row : rows.rows) {
        const json fct = row.hasFactory ? json(row.factory) : json();
        // A row that cannot be read has null for both "value" and "differs", so it is not taken
        // for one that equals its factory value.
        list.push_back({{"key", row.key},
                        {"name", keyLabel(row.key)},
                        {"value", row.readable ? json(row.value) : json()},
                        {"factory", fct},
                        {"differs", row.readable ? json(row.differs) : json()}});
    }
    return {{"scheme", rows.scheme}, {"values", std::move(list)}};
}

}  // namespace

json Api::params(int ch, const std::string& keys) {
    const auto lock = m_s.readLock();
    if (keys.empty()) {
        return schemeJson(m_s, ch);
    }
    std::vector<unsigned> list;
    size_t from = 0;
    // For "12,34" the first comma is at 2, giving "12" and from = 3; no further comma is found, so
    // the end 5 gives "34" and from = 6 ends the loop. With "<=", a trailing comma passes one
    // more, empty word to keyArg() instead of being ignored.
    while (from <= keys.size()) {
        const size_t comma = std::min(keys.find(',', from), keys.size());
        list.push_back(keyArg(ch, keys.substr(from, comma - from)));
        from = comma + 1;
    }
    return {{"values", valuesOf(m_s, ch, list)}};
}

json Api::param(int ch, const std::string& key) {
    const auto lock = m_s.readLock();
    const json values = valuesOf(m_s, ch, {keyArg(ch, key)});
    return values.empty() ? json::object() : values[0];
}

json Api::setParam(int ch, const std::string& key, const json& body) {
    const auto lock = m_s.lock();
    // The session's current channel follows the request and moves even if the body is refused
    // below. The simulation calls without a channel of their own resolve their keys on it.
    m_s.channel = ch;
    onlyFields(body, {"value", "raw"});
    const unsigned k = keyArg(ch, key);
    const bool raw = boolField(body, "raw", false);
    const json* value = member(body, "value");
    if (value == nullptr) {
        throw ApiError(400, "value", "'value' is missing");
    }
    return setOne(ch, k, valueArg(ch, k, *value, raw, "value"), raw);
}

// Applies a list in two passes: first each entry's key and value are checked, then they are set in
// order. An error in the first pass leaves nothing changed. One in the second stops there without
// undoing the earlier entries. A key listed twice is set twice.
json Api::setParams(int ch, const json& body) {
    const auto lock = m_s.lock();
    m_s.channel = ch;
    onlyFields(body, {"values", "raw"});
    const bool raw = boolField(body, "raw", false);
    const json* list = member(body, "values");
    if (list == nullptr || !list->is_array() || list->empty()) {
        throw ApiError(400, "values", "'values' must be a list of {\"key\": ..., \"value\": ...}");
    }
    // Every entry is checked before the first is applied.
    std::vector<std::pair<unsigned, int>> todo;
    for (size_t i = 0; i < list->size(); ++i) {
        const json& entry = (*list)[i];
        const std::string at = "values[" + std::to_string(i) + "]";
        // Comes before onlyFields(), which needs an object to walk.
        if (!entry.is_object()) {
            throw ApiError(400, at, at + " must be {\"key\": ..., \"value\": ...}");
        }
        try {
            onlyFields(entry, {"key", "value"});
        } catch (const ApiError& e) {
            // Errors of an entry are thrown again with its place in front, so an unknown member
            // "x" in the second entry is reported as "values[1].x".
            throw ApiError(400, at + "." + e.field(), e.what());
        }
        const json* key = member(entry, "key");
        const json* value = member(entry, "value");
        if (key == nullptr || !(key->is_string() || key->is_number_integer())) {
            throw ApiError(400, at + ".key", at + ".key must be a key number or name");
        }
        if (value == nullptr) {
            throw ApiError(400, at + ".value", at + ".value is missing");
        }
        unsigned k;
        try {
            // A number is turned back into text, because keyArg() takes the same words whether a
            // key came from the address or the body.
            k = keyArg(ch, key->is_string() ? key->get<std::string>() : key->dump());
        } catch (const ApiError& e) {
            throw ApiError(404, at + ".key", e.what());
        }
        todo.emplace_back(k, valueArg(ch, k, *value, raw, at + ".value"));
    }
    json applied = json::array();
    for (const auto& kv : todo) {
        try {
            applied.push_back(setOne(ch, kv.first, kv.second, raw));
        } catch (const ApiError& e) {
            // The number of applied entries is also the index of the one that failed: with one
            // applied, the error names "values[1].value". "error" and "field" are removed because
            // the new error sets its own, and "applied" tells the caller what is already in force.
            json extra = e.body();
            extra["applied"] = applied;
            extra.erase("error");
            extra.erase("field");
            throw ApiError(
                e.status(), "values[" + std::to_string(applied.size()) + "].value",
                std::string(e.what()) + (applied.empty() ? "" : "; the entries before it were applied"),
                extra);
        }
    }
    return {{"values", std::move(applied)}};
}

namespace {

// A refused operation as the API's error, after the prompt's words.
void refuse(const op::Outcome& o, const std::string& words, int status = 409, const std::string& field = "") {
    if (!o.done()) {
        throw ApiError(status, field, words + o.reason);
    }
}

json schemeOf(const op::Schemes& now) {
    return {{"scheme", now.scheme}, {"schemes", now.schemes}};
}

json modeOf(const op::Schemes& now) {
    // Reports an unreadable mode instead of guessing. After setMode() this 409 can therefore
    // follow a choice that was accepted.
    if (!now.modeRead) {
        throw ApiError(409, "", "mode: the call failed");
    }
    return {{"mode", now.automatic ? "auto" : "manual"}};
}

}  // namespace

json Api::setScheme(int ch, const json& body) {
    const auto lock = m_s.lock();
    m_s.channel = ch;
    onlyFields(body, {"scheme"});
    const long long n = intField(body, "scheme", 0, m_s.schemeSum);
    refuse(op::chooseScheme(m_s, ch, static_cast<int>(n)), "scheme " + std::to_string(n) + ": ");
    // Read again after the choice, so the answer shows the scheme the session now reports and not
    // merely the one asked for.
    const op::Schemes now = op::schemes(m_s, ch);
    json out = schemeOf(now);
    const std::string note = op::selectionNote(now);
    if (!note.empty()) {
        out["note"] = note;
    }
    return out;
}

json Api::setMode(int ch, const json& body) {
    const auto lock = m_s.lock();
    m_s.channel = ch;
    onlyFields(body, {"mode"});
    const std::string mode = wordField(body, "mode", "auto", "manual");
    refuse(op::chooseMode(m_s, ch, mode == "auto"), "mode " + mode + ": ");
    return modeOf(op::schemes(m_s, ch));
}

json Api::restore(int ch, const std::string& key) {
    const auto lock = m_s.lock();
    m_s.channel = ch;
    const unsigned k = keyArg(ch, key);
    const op::Restore done = op::restore(m_s, ch, k);
    refuse(done, done.code == -1 ? "restore: " : "restore " + keyText(k) + ": ");
    return {{"key", k}, {"value", done.value}};
}

json Api::reset(int ch, const json& body) {
    const auto lock = m_s.lock();
    m_s.channel = ch;
    onlyFields(body, {"confirm"});
    // A missing "confirm" and an explicit false are refused alike, before anything is touched.
    if (!boolField(body, "confirm", false)) {
        throw ApiError(400, "confirm",
                       "a factory reset rewrites every scheme file of the channel; send {\"confirm\": true}");
    }
    refuse(op::reset(m_s, ch), "reset: ");
    return {{"done", true}};
}

json Api::flush(int ch, const json& body) {
    const auto lock = m_s.lock();
    onlyFields(body, {"all"});
    m_s.channel = ch;
    if (boolField(body, "all", false)) {
        const op::FlushAll all = op::flushAll(m_s, ch);
        json schemes = json::array();
        for (const op::FlushAll::Scheme& one : all.schemes) {
            schemes.push_back({{"scheme", one.scheme},
                               {"written", one.problem.empty()},
                               {"file", one.file},
                               {"error", one.problem.empty() ? json() : json(one.problem)}});
        }
        if (!all.done()) {
            // The list goes along with the error, since some schemes may have been written before
            // or beside the one that failed.
            throw ApiError(409, "", "flush --all: " + all.reason, {{"schemes", schemes}});
        }
        return {{"schemes", std::move(schemes)}, {"held_off", all.heldOff}};
    }
    const op::Flush f = op::flush(m_s, ch);
    if (!f.done()) {
        throw ApiError(409, "", "flush: " + f.reason + "; nothing written");
    }
    json out = {{"scheme", f.scheme}, {"written", f.written}};
    // A flush can succeed without writing; the answer then has "written" false and no "file".
    if (f.written) {
        out["file"] = f.file;
    }
    return out;
}

json Api::last(int ch) {
    const auto lock = m_s.lock();
    m_s.channel = ch;
    refuse(op::restoreLast(m_s, ch), "last: ");
    return json::object();
}

json Api::scheme(int ch) {
    const auto lock = m_s.readLock();
    return schemeOf(op::schemes(m_s, ch));
}

json Api::mode(int ch) {
    const auto lock = m_s.readLock();
    return modeOf(op::schemes(m_s, ch));
}

json Api::status(int ch) {
    const auto lock = m_s.readLock();
    return op::statusJson(m_s, ch, op::status(m_s, ch));
}

// Takes no lock; state() holds one read lock around all channels, so no change made under lock()
// falls between two entries of its answer.
json Api::stateOf(int ch) {
    const op::Status st = op::status(m_s, ch);
    // Being const, `all` does not gain missing members through [], so each name used below has to
    // be present in what statusJson() returns.
    const json all = op::statusJson(m_s, ch, st);
    return {{"channel", ch},
            {"scheme", all["scheme"]},
            {"schemes", all["schemes"]},
            {"day_night", all["day_night"]},
            {"selection", all["selection"]},
            {"scheme_mode", all["scheme_mode"]},
            {"in_force_by", all["in_force_by"]},
            {"due", all["due"]},
            {"windows", all["windows"]},
            {"unsaved", all["unsaved"]}};
}

json Api::state() {
    const auto lock = m_s.readLock();
    json list = json::array();
    for (int ch = 1; ch <= channelCount(); ++ch) {
        list.push_back(stateOf(ch));
    }
    return {{"channels", std::move(list)}};
}

json Api::sim() {
    const auto lock = m_s.readLock();
    json failures = json::array();
    for (const auto& f : m_s.failures) {
        failures.push_back(
            {{"key", f.first}, {"name", keyLabel(static_cast<unsigned>(f.first))}, {"code", f.second}});
    }
    json dayNight = json::object();
    for (int ch = 1; ch <= channelCount(); ++ch) {
        int dn = 0;
        // Controllers are stored from 0 and channels counted from 1. A state that cannot be read
        // gives null, not "day".
        dayNight[std::to_string(ch)] = m_s.controllers[static_cast<size_t>(ch - 1)]->getDNState(dn)
                                           ? json(dn != 0 ? "night" : "day")
                                           : json();
    }
    return {{"clock", m_s.clockSet ? json(op::clockText(m_s)) : json()},
            {"failures", std::move(failures)},
            {"ranges", !m_s.ranges.empty()},
            {"day_night", std::move(dayNight)}};
}

json Api::setDayNight(int ch, const json& body) {
    const auto lock = m_s.lock();
    m_s.channel = ch;
    onlyFields(body, {"value"});
    const std::string value = wordField(body, "value", "day", "night");
    op::simDayNight(m_s, ch, value == "night");
    return {{"action", value}};
}

json Api::setClock(const json& body) {
    const auto lock = m_s.lock();
    onlyFields(body, {"value"});
    const json* v = member(body, "value");
    if (v == nullptr || !(v->is_null() || v->is_string())) {
        throw ApiError(400, "value", "'value' must be \"HH:MM\" or null (the host's clock)");
    }
    // Null and the word "clear" both remove the set clock; any other string has to parse as a
    // time.
    if (v->is_null() || v->get<std::string>() == "clear") {
        op::simClearClock(m_s);
        return {{"action", "time"}};
    }
    const std::string t = v->get<std::string>();
    if (!op::simClock(m_s, t)) {
        throw ApiError(400, "value", "malformed time '" + t + "' (HH:MM, 00:00 to 23:59)");
    }
    return {{"action", "time"}, {"clock", t}};
}

json Api::setFailure(const std::string& key, const json& body) {
    const auto lock = m_s.lock();
    onlyFields(body, {"code"});
    const long long code = intField(body, "code", INT_MIN, INT_MAX);
    if (code == 0) {
        throw ApiError(400, "code", "a failure code is not 0 (DELETE the failure instead)");
    }
    // The request names no channel, so the key is looked up on the session's current one, which
    // the last changing request for a channel has set.
    const unsigned k = keyArg(m_s.channel, key);
    op::simFailure(m_s, k, static_cast<int>(code));
    return {{"action", "fail"}, {"cmd", k}, {"code", code}};
}

json Api::clearFailure(const std::string& key) {
    const auto lock = m_s.lock();
    const unsigned k = keyArg(m_s.channel, key);
    op::simClearFailure(m_s, k);
    return {{"action", "ok"}, {"cmd", k}};
}

json Api::setRanges(const json& body) {
    const auto lock = m_s.lock();
    onlyFields(body, {"value"});
    // Checked separately because boolField() would quietly take its fallback for a missing member
    // and switch the ranges on.
    if (member(body, "value") == nullptr) {
        throw ApiError(400, "value", "'value' is missing (true or false)");
    }
    const bool on = boolField(body, "value", true);
    json cmds = json::array();
    for (unsigned c : op::simRanges(m_s, m_s.channel, on)) {
        cmds.push_back(c);
    }
    return {{"action", "ranges"}, {"cmds", std::move(cmds)}};
}
