/*
 * Carries out a session's work on a channel's parameters: it checks and sets values, writes
 * schemes to their files and tells which scheme applies. A value passes from setValue through the
 * limits of the cached page to the controller, and noteStored then marks the scheme as unsaved
 * until a flush or reset succeeds. The marks also decide where schemeFrame looks, because a
 * changed row that is not in force can be found neither in the controller's current values nor in
 * its file. Pages and remembered frames have mutexes of their own, while switching through several
 * schemes is left to forEachScheme.
 */
#include "Session.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "DevicePath.h"
#include "IaSim.h"
#include "Devices.h"
#include "Keys.h"

bool Session::thermal(int ch) const {
    return cameraId(ch) == 2 && isThermalPair(deviceType);
}

std::string Session::schemeFile(int ch, int scheme) const {
    return root + schemeFilePath(thermal(ch), cameraId(ch), scheme);
}

// The result of the call is not looked at: -1 stays when the controller fills in no scheme, and
// callers treat a negative number as no scheme in force.
int Session::currentScheme(int ch) {
    int scheme = -1;
    ctl(ch).getParamScheme(scheme);
    return scheme;
}

// The pointer leads into this page's own lines, so it is good only as long as the caller holds the
// page. Lines without a factory value are not found.
const StyleDoc::Line* Session::Page::item(unsigned key) const {
    const auto it = valued.find(key);
    return it != valued.end() ? &lines[it->second] : nullptr;
}

// Gathers the state that page() compares with that of its cached copy. It is cheap next to
// fetching and parsing the page text, which is why it can be read on each call.
Session::PageKey Session::pageKey(int ch) {
    ISensorController& c = ctl(ch);
    PageKey key;
    key.starts = m_pageStarts.load();
    key.ranges = iasim::rangesRevision();
    c.getShowWDRFalg(key.wdr);
    c.getShowBeawayFalg(key.beaway);
    c.getParamScheme(key.scheme);
    return key;
}

// Returns the cached page of the channel, or fetches and parses a new one when the key has
// changed. A caller that still holds the old page keeps it intact, since a new object replaces it
// rather than being written into it.
std::shared_ptr<const Session::Page> Session::page(int ch) {
    PageSlot* slot;
    {
        std::lock_guard<std::mutex> guard(m_styleMutex);
        std::unique_ptr<PageSlot>& made = m_pages[ch];
        if (!made) {
            made.reset(new PageSlot);
        }
        // The slot lives on the heap, so this pointer stays good after the lock is released, even
        // if another channel's slot is added. The slow fetch then runs under the slot's own mutex
        // and does not hold up other channels.
        slot = made.get();
    }
    std::lock_guard<std::mutex> guard(slot->mutex);
    // The key is read before the text: a change in between makes the next
    // call fetch again, never keeps an older text under a newer key.
    const PageKey key = pageKey(ch);
    if (slot->page && slot->key == key) {
        return slot->page;
    }
    auto fresh = std::make_shared<Page>();
    fresh->text = ctl(ch).getUIStyleFile();
    fresh->doc.parse(fresh->text);
    fresh->lines = fresh->doc.outline("");
    for (size_t i = 0; i < fresh->lines.size(); ++i) {
        const StyleDoc::Line& line = fresh->lines[i];
        if (line.isItem && line.hasFactory) {
            // Stores the index into lines, which item() turns into a pointer.
            fresh->valued.emplace(line.id, i);
        }
    }
    slot->key = key;
    slot->page = std::move(fresh);
    return slot->page;
}

std::shared_ptr<const StyleDoc> Session::style(int ch) {
    const std::shared_ptr<const Page> p = page(ch);
    // The returned pointer shares ownership of the whole page while pointing at its doc, so the
    // document cannot vanish when page() replaces the cached copy.
    return std::shared_ptr<const StyleDoc>(p, &p->doc);
}

// Returns "" for a value the page allows, else a sentence saying what it takes. A key that the
// page does not have, or has without options and limits, passes. The value is a long long so that
// 4294967295 is compared as it is and not as -1.
std::string Session::valueProblem(int ch, unsigned key, long long value) {
    StyleDoc::Line item;
    if (!style(ch)->item(key, item) || (item.options.empty() && !item.hasMin && !item.hasMax)) {
        return "";
    }
    auto offered = [&](long long v) {
        // A list of options decides alone; minimum and maximum are then not consulted.
        if (!item.options.empty()) {
            return std::any_of(item.options.begin(), item.options.end(),
                               [&](const StyleOption& o) { return o.index == v; });
        }
        return (!item.hasMin || v >= item.min) && (!item.hasMax || v <= item.max);
    };
    // The factory value may lie outside what the page offers (the shutter's
    // 100: the layer's own default); it is always allowed.
    if (offered(value) || (item.hasFactory && value == item.factory)) {
        return "";
    }
    // For a range of 0 to 10 with factory value 100, the value 11 gives "... takes 0 to 10 or its
    // factory value 100, not 11".
    std::string text = keyText(key) + " takes ";
    if (!item.options.empty()) {
        text += "one of " + optionsText(item.options);
    } else if (!item.hasMax) {
        text += std::to_string(item.min) + " or more";
    } else if (!item.hasMin) {
        text += std::to_string(item.max) + " or less";
    } else {
        text += std::to_string(item.min) + " to " + std::to_string(item.max);
    }
    if (item.hasFactory && !offered(item.factory)) {
        text += " or its factory value " + std::to_string(item.factory);
    }
    return text + ", not " + std::to_string(value);
}

// Returns kOutsidePage with the reason in why, before the controller is asked to set anything;
// otherwise it returns the controller's own result, and why is empty. Raw skips the check against
// the page.
int Session::setValue(int ch, unsigned key, int value, bool raw, std::string& why) {
    why.clear();
    if (!raw) {
        why = valueProblem(ch, key, value);
        if (!why.empty()) {
            return kOutsidePage;
        }
    }
    ISensorController& c = ctl(ch);
    StyleDoc::Line item;
    int before = 0;
    // Only keys of the scheme rows are read first: others would be asked of
    // the image-adjust layer.
    const bool same = style(ch)->item(key, item) && item.hasFactory &&
                      c.getParameter(static_cast<int>(key), before) && before == value;
    // The value is sent even when it is already in force; only the unsaved mark is then spared. If
    // the old value could not be read, it counts as changed.
    const int result = c.setParameter(static_cast<int>(key), value, true);
    if (result == 0 && !same) {
        noteStored(ch, key);
    }
    return result;
}

// Must be called after the controller has taken the value, because the frame is read back from it.
void Session::noteStored(int ch, unsigned key) {
    const int scheme = currentScheme(ch);
    if (scheme < 0 || static_cast<unsigned>(scheme) >= schemeSum) {
        return;  // the factory values: nothing is recorded
    }
    std::set<int>& marks = m_unsaved[ch];
    // Marked before schemeFrame is called: should the sensor thread switch away during the read, a
    // marked row is looked up among the remembered frames before its file.
    marks.insert(scheme);
    // The call also stores the frame in m_frames, so it is needed for the other schemes too,
    // although its result is used only for scheme 0.
    const SchemeFrame frame = schemeFrame(ch, scheme);
    if (scheme != 0) {
        return;
    }
    if (key == KEY_SCHEME_MODE) {
        // The controller copies the mode into the other schemes (0 for a value it does not know).
        const int copy = frame.mode == kSchemeByTime || frame.mode == kSchemeByDayNight ? frame.mode : 0;
        for (unsigned s = 1; s < schemeSum; ++s) {
            marks.insert(static_cast<int>(s));
            // Each other scheme keeps its own time window and only its mode is replaced.
            // schemeFrame locks m_frameMutex itself, so the guard may be taken only after it
            // returns; a std::mutex locked twice by one thread would hang or worse.
            SchemeFrame other = schemeFrame(ch, static_cast<int>(s));
            other.mode = copy;
            std::lock_guard<std::mutex> guard(m_frameMutex);
            m_frames[ch][static_cast<int>(s)] = other;
        }
        return;
    }
    int mode = 0;
    // In day/night mode a shared key set in scheme 0 reaches scheme 1 as well, so that one needs
    // writing too. In another mode, or with a single scheme, only scheme 0 is marked.
    if (schemeSum > 1 && isSharedDayNight(key) &&
        ctl(ch).getParameter(static_cast<int>(KEY_SCHEME_MODE), mode) && mode == kSchemeByDayNight) {
        marks.insert(1);
    }
}

// Writes the scheme in force and takes its mark off. On failure the mark stays, so a later
// flushAll tries the scheme again.
int Session::flush(int ch) {
    const int scheme = currentScheme(ch);
    const int result = ctl(ch).flush();
    if (result == 0) {
        m_unsaved[ch].erase(scheme);
    }
    return result;
}

// Calls fn with each listed scheme in force and then goes back to the one before; returns whether
// automatic switching was held off meanwhile. From scheme 0 in a nonzero mode, the list 0, 2
// gives: mode 0, fn(0), switch to 2, fn(2), back to 0, mode restored.
bool Session::forEachScheme(int ch, const std::vector<int>& schemes, const std::function<void(int)>& fn) {
    ISensorController& c = ctl(ch);
    const int before = currentScheme(ch);
    int mode = 0;
    c.getParamMode(mode);
    const bool elsewhere = std::any_of(schemes.begin(), schemes.end(), [&](int n) { return n != before; });
    // With a nonzero mode the sensor thread could switch schemes between the switch here and the
    // work of fn. If the list names only the scheme in force, the mode is left alone.
    const bool holdOff = mode != 0 && elsewhere;
    if (holdOff) {
        c.setParamMode(0);
    }
    for (int scheme : schemes) {
        if (currentScheme(ch) != scheme) {
            c.setParamScheme(scheme);
        }
        fn(scheme);
    }
    if (before >= 0 && currentScheme(ch) != before) {
        c.setParamScheme(before);
    }
    // The mode comes back last, so that switching back to the earlier scheme also happens while
    // the thread is held off.
    if (holdOff) {
        c.setParamMode(mode);
    }
    return holdOff;
}

// Works from a copy of the marks, since each successful flush erases one from the set. With
// schemes 0, 1, 3 unsaved and 1 in force, the order of writing is 1, 0, 3, and the results are
// sorted back to 0, 1, 3.
std::vector<Session::SchemeFlush> Session::flushAll(int ch, bool& heldOff) {
    const std::set<int> unsaved = unsavedSchemes(ch);
    // The scheme in force first: it needs no switch.
    const int before = currentScheme(ch);
    std::vector<int> order(unsaved.begin(), unsaved.end());
    std::stable_partition(order.begin(), order.end(), [&](int scheme) { return scheme == before; });
    std::vector<SchemeFlush> results;
    heldOff = forEachScheme(ch, order, [&](int scheme) { results.push_back({scheme, flush(ch)}); });
    std::sort(results.begin(), results.end(),
              [](const SchemeFlush& a, const SchemeFlush& b) { return a.scheme < b.scheme; });
    return results;
}

bool Session::resetParameters(int ch) {
    const bool ok = ctl(ch).resetParameters();
    // The reset starts the controller again: its page flags are read anew.
    forgetStyle();
    // init reads every row back from its file, whatever the reset managed.
    m_unsaved.erase(ch);
    std::lock_guard<std::mutex> guard(m_frameMutex);
    // The remembered frames must go with the marks: otherwise the next mark on a scheme could
    // bring back a time window from before the reset.
    m_frames.erase(ch);
    return ok;
}

// Concerns only the scheme in force; marks of other schemes stay, and so does its own when the
// call fails.
bool Session::resetToLast(int ch) {
    const int scheme = currentScheme(ch);
    const bool ok = ctl(ch).resetToLastParameters();
    if (ok) {
        m_unsaved[ch].erase(scheme);
    }
    return ok;
}

// Looks up with find, so that asking about a channel adds no entry, and returns a copy that stays
// valid while flushes change the marks.
std::set<int> Session::unsavedSchemes(int ch) const {
    const auto it = m_unsaved.find(ch);
    return it != m_unsaved.end() ? it->second : std::set<int>();
}

// Takes the mode and time window of a scheme from the first source that has them: the controller
// if the scheme is in force, the remembered frame if it is unsaved, else its file over the factory
// values.
Session::SchemeFrame Session::schemeFrame(int ch, int scheme) {
    static const unsigned kKeys[] = {KEY_SCHEME_MODE, KEY_SCHEME_START_HOUR, KEY_SCHEME_START_MIN,
                                     KEY_SCHEME_END_HOUR, KEY_SCHEME_END_MIN};
    SchemeFrame frame;
    int* const fields[] = {&frame.mode, &frame.startHour, &frame.startMinute, &frame.endHour,
                           &frame.endMinute};
    // The row in force, unless the sensor thread switched while it was read.
    if (currentScheme(ch) == scheme) {
        bool read = true;
        for (size_t i = 0; i < 5; ++i) {
            // The call stands before "&& read", so the remaining keys are still read after one has
            // failed.
            read = ctl(ch).getParameter(static_cast<int>(kKeys[i]), *fields[i]) && read;
        }
        // Asked a second time because a switch in the middle would mix the values of two schemes;
        // such a frame is neither remembered nor returned.
        if (read && currentScheme(ch) == scheme) {
            std::lock_guard<std::mutex> guard(m_frameMutex);
            m_frames[ch][scheme] = frame;
            return frame;
        }
    }
    // The file of an unsaved scheme still has the old values, so the frame last seen in the
    // controller goes first.
    if (unsavedSchemes(ch).count(scheme) != 0) {
        std::lock_guard<std::mutex> guard(m_frameMutex);
        const auto seen = m_frames[ch].find(scheme);
        if (seen != m_frames[ch].end()) {
            return seen->second;
        }
    }
    // A row is read from its file by key over the factory values.
    for (size_t i = 0; i < 5; ++i) {
        StyleDoc::Line item;
        if (style(ch)->item(kKeys[i], item) && item.hasFactory) {
            *fields[i] = item.factory;
        }
    }
    std::vector<std::pair<uint32_t, uint32_t>> records;
    size_t size = 0;
    // A file that cannot be read leaves the records empty, and the factory values stand. Where a
    // key occurs twice, the break below makes the first record count.
    readSchemeRecords(schemeFile(ch, scheme), records, size);
    for (size_t i = 0; i < 5; ++i) {
        for (const auto& rec : records) {
            if (rec.first == kKeys[i]) {
                *fields[i] = static_cast<int>(rec.second);
                break;
            }
        }
    }
    return frame;
}

// Splits the file into records of eight bytes, a key and a value. They are appended to out without
// clearing it, and on false neither out nor size is changed.
bool readSchemeRecords(const std::string& path, std::vector<std::pair<uint32_t, uint32_t>>& out,
                       size_t& size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto word = [&](size_t at) {
        uint32_t v = 0;
        // Runs from the highest byte down, so words are read as little-endian on any host: the
        // bytes 10 27 00 00 (hex) give 0x2710, or 10000.
        for (int b = 3; b >= 0; --b) {
            v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(b)]);
        }
        return v;
    };
    // A tail shorter than a record is skipped: 20 bytes give two records, while size still reports
    // 20.
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        out.emplace_back(word(at), word(at + 4));
    }
    size = bytes.size();
    return true;
}

// The keys come in the order of scheme 0's file. If that file is missing or has no whole record,
// the records of the page serve instead.
std::vector<unsigned> Session::rowKeys(int ch) {
    std::vector<std::pair<uint32_t, uint32_t>> records;
    size_t size = 0;
    std::vector<unsigned> keys;
    if (readSchemeRecords(schemeFile(ch, 0), records, size)) {
        for (const auto& rec : records) {
            keys.push_back(rec.first);
        }
    }
    if (keys.empty()) {
        for (const auto& rec : style(ch)->records()) {
            keys.push_back(rec.first);
        }
    }
    return keys;
}

std::string Session::windowText(const SchemeFrame& f) {
    char text[48];
    // Pads to two digits, so 8:5 to 20:0 reads "08:05-20:00".
    snprintf(text, sizeof text, "%02d:%02d-%02d:%02d", f.startHour, f.startMinute, f.endHour, f.endMinute);
    return text;
}

// Works out which scheme applies and why, without switching to it. Day/night mode goes by the
// sensor state, a mode other than time is left to the host, and time mode tries the windows before
// its fallbacks.
Session::SchemeChoice Session::schemeChoice(int ch) {
    SchemeChoice c;
    const int mode = schemeMode(ch);
    int dn = 0;
    ctl(ch).getDNState(dn);
    // Reduced to 0 or 1 because it serves directly as the scheme number.
    const int dayNight = dn != 0 ? 1 : 0;
    const std::string state = dayNight != 0 ? "night" : "day";
    if (mode == kSchemeByDayNight) {
        c.scheme = dayNight;
        c.by = "day/night";
        c.why = "day/night: " + state +
                (dayNight != 0 ? " (scheme 1 is the night scheme)" : " (scheme 0 is the day scheme)");
        return c;
    }
    if (mode != kSchemeByTime) {
        c.by = "host";
        c.why = "scheme mode " + std::to_string(mode) + ": the sensor thread does not switch";
        return c;
    }
    // The device clock: the simulated one, else the host's local time.
    int hour = clockHour;
    int minute = clockMinute;
    if (!clockSet) {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        // Fills the caller's own tm, where plain localtime would share a static one between
        // threads.
        localtime_r(&t, &tm);
        hour = tm.tm_hour;
        minute = tm.tm_min;
    }
    char now[8];
    snprintf(now, sizeof now, "%02d:%02d", hour, minute);
    c.by = "time";
    // The first window that holds the time, scheme by scheme; the end minute is outside.
    auto clockValue = [](int h, int m) { return 100u * static_cast<uint32_t>(h) + static_cast<uint32_t>(m); };
    // Hours times 100 plus minutes keeps clock order: a window 08:00 to 20:00 becomes 800 to 2000,
    // so 08:30 (830) lies inside and 20:00 (2000) does not.
    const uint32_t at = clockValue(hour, minute);
    for (unsigned n = 0; n < schemeSum; ++n) {
        const SchemeFrame f = schemeFrame(ch, static_cast<int>(n));
        if (clockValue(f.startHour, f.startMinute) <= at && at < clockValue(f.endHour, f.endMinute)) {
            c.scheme = static_cast<int>(n);
            c.why = "time window " + windowText(f) + " of scheme " + std::to_string(n) + " holds " + now;
            return c;
        }
    }
    // Reached when no window matched. Day/night decides only on an LPR device whose detail
    // contains neither isInfrared=0 nor isInfrared=1; with either of them, or on another device
    // type, scheme 0 is chosen.
    const std::string detail = module.getDetail();
    if (deviceType == DeviceType::LPR && detail.find("(isInfrared=0)") == std::string::npos &&
        detail.find("(isInfrared=1)") == std::string::npos) {
        c.scheme = dayNight;
        c.why =
            std::string("no time window holds ") + now + ": on an LPR device day/night picks (" + state + ")";
        return c;
    }
    c.scheme = 0;
    c.why = std::string("no time window holds ") + now + ": scheme 0";
    return c;
}
