/*
 * Turns differences between two looks at the sensor channels into ONVIF messages for pull-point
 * subscribers. poll reads a channel with look, compare sets it against the state remembered in
 * m_channels, and push copies the resulting messages into the queues that pull empties. New and
 * resynchronized subscriptions are filled from the remembered state, not from the controller.
 * m_mutex guards channels, subscriptions and the stop flag; the controller is read outside it, so
 * a slow read does not hold up the subscription calls.
 */
#include "Events.h"

#include "Keys.h"

namespace {

const char* const kDayNight = "tns1:VideoSource/DayNight";
const char* const kIrCut = "tns1:VideoSource/IrCutFilter";
const char* const kPreset = "tns1:VideoSource/ImagingPreset";
const char* const kSetting = "tns1:VideoSource/ImagingSetting";

std::string schemeToken(int scheme) {
    return "Scheme_" + std::to_string(scheme);
}

}  // namespace

const std::vector<Events::Topic>& Events::topics() {
    // The paths repeat the constants above without "tns1:", so the two must change together.
    // ImagingSetting is no property: compare sends it with an empty operation, and properties
    // leaves it out.
    static const std::vector<Topic> list = {
        {"VideoSource/DayNight", true, {{"IsNight", "xs:boolean"}}},
        {"VideoSource/IrCutFilter", true, {{"State", "tt:IrCutFilterMode"}}},
        {"VideoSource/ImagingPreset", true, {{"PresetToken", "tt:ReferenceToken"}, {"Cause", "xs:string"}}},
        {"VideoSource/ImagingSetting",
         false,
         {{"Key", "xs:int"}, {"Name", "xs:string"}, {"Value", "xs:int"}}},
    };
    return list;
}

void Events::noteForced(int channel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // This may create the entry before the first look; known is still false then, so properties
    // skips it. The mark lasts until compare reports a scheme switch.
    m_channels[channel].forced = true;
}

// What a look at a channel finds.
struct Events::Look {
    int scheme = -1;
    int night = -1;  // -1: the controller does not say
    int selection = 0;
    int schemeMode = 0;
    std::string irCut;
    std::map<unsigned, int> values;
};

Events::Look Events::look(Session& s, int ch) {
    ISensorController& ctl = s.ctl(ch);
    Look l;
    int dn = 0;
    int dnMode = 0;
    ctl.getParamScheme(l.scheme);
    // A failed read becomes -1, which is neither reported as a change nor listed as a property.
    l.night = ctl.getDNState(dn) ? (dn != 0 ? 1 : 0) : -1;
    ctl.getParameter(static_cast<int>(KEY_DN_MODE), dnMode);
    ctl.getParamMode(l.selection);
    l.schemeMode = s.schemeMode(ch);  // scheme 0's: the one the controller selects by
    // Modes 1 and 2 fix the filter; otherwise it follows the night state. Mode 0 gives OFF at
    // night, and ON by day or when the night state is unknown.
    l.irCut = dnMode == 1 ? "ON" : dnMode == 2 ? "OFF" : l.night == 1 ? "OFF" : "ON";
    // rowKeys takes no channel argument, so the session has to point at this one first; poll
    // restores the old channel.
    s.channel = ch;
    for (unsigned key : s.rowKeys()) {
        int v = 0;
        if (ctl.getParameter(static_cast<int>(key), v)) {
            l.values[key] = v;
        }
    }
    return l;
}

void Events::compare(int ch, Look& l, Clock::time_point now, std::vector<Message>& out) {
    Channel& c = m_channels[ch];
    // The first look at a channel only sets the baseline; without the known test each default
    // would be reported as a change.
    if (c.known && l.night != c.night && l.night >= 0) {
        out.push_back({now, kDayNight, "Changed", ch, {{"IsNight", l.night == 1 ? "true" : "false"}}});
    }
    if (c.known && l.irCut != c.irCut) {
        out.push_back({now, kIrCut, "Changed", ch, {{"State", l.irCut}}});
    }
    if (c.known && l.scheme != c.scheme && l.scheme >= 0) {
        // Only an unforced switch under an automatic selection gets another cause, chosen by what
        // scheme 0 selects by.
        const char* cause = "Forced";
        if (!c.forced && l.selection != 0 && l.schemeMode == kSchemeByTime) {
            cause = "TimeWindow";
        } else if (!c.forced && l.selection != 0 && l.schemeMode == kSchemeByDayNight) {
            cause = "DayNight";
        }
        out.push_back(
            {now, kPreset, "Changed", ch, {{"PresetToken", schemeToken(l.scheme)}, {"Cause", cause}}});
        c.forced = false;
    } else if (c.known) {
        // Settings are compared only when no switch was reported: a switch can alter many values
        // at once, and these go straight into the new baseline. Otherwise a key going from 50 to
        // 60 sends one message with Value 60, while a key absent from the last look sends none.
        for (const auto& kv : l.values) {
            const auto was = c.values.find(kv.first);
            if (was != c.values.end() && was->second != kv.second) {
                out.push_back({now,
                               kSetting,
                               "",
                               ch,
                               {{"Key", std::to_string(kv.first)},
                                {"Name", keyLabel(kv.first)},
                                {"Value", std::to_string(kv.second)}}});
            }
        }
    }
    c.known = true;
    c.scheme = l.scheme;
    c.night = l.night;
    c.irCut = l.irCut;
    c.values = std::move(l.values);
}

void Events::poll(Session& s) {
    const int saved = s.channel;
    const Clock::time_point now = Clock::now();
    std::vector<Message> out;
    for (int ch = 1; s.hasChannel(ch); ++ch) {
        Look l = look(s, ch);
        std::lock_guard<std::mutex> lock(m_mutex);
        compare(ch, l, now, out);
    }
    s.channel = saved;
    std::lock_guard<std::mutex> lock(m_mutex);
    expire();
    for (const Message& m : out) {
        push(m);
    }
    if (!out.empty()) {
        m_cond.notify_all();
    }
}

// The caller holds m_mutex. Each subscriber has its own copy, so a slow one loses only its own
// oldest messages.
void Events::push(const Message& m) {
    for (auto& sub : m_subs) {
        std::vector<Message>& q = sub.second.queue;
        if (q.size() >= kMaxQueue) {
            q.erase(q.begin());  // the oldest goes
        }
        q.push_back(m);
    }
}

std::vector<Events::Message> Events::properties() const {
    std::vector<Message> out;
    const Clock::time_point now = Clock::now();
    for (const auto& kv : m_channels) {
        const Channel& c = kv.second;
        if (!c.known) {
            continue;
        }
        if (c.night >= 0) {
            out.push_back(
                {now, kDayNight, "Initialized", kv.first, {{"IsNight", c.night == 1 ? "true" : "false"}}});
        }
        out.push_back({now, kIrCut, "Initialized", kv.first, {{"State", c.irCut}}});
        if (c.scheme >= 0) {
            out.push_back({now,
                           kPreset,
                           "Initialized",
                           kv.first,
                           {{"PresetToken", schemeToken(c.scheme)}, {"Cause", "Initialized"}}});
        }
    }
    return out;
}

void Events::expire() {
    const Clock::time_point now = Clock::now();
    for (auto it = m_subs.begin(); it != m_subs.end();) {
        it = it->second.until < now ? m_subs.erase(it) : std::next(it);
    }
}

unsigned Events::create(Clock::time_point until) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Expired entries go first, so they cannot use up the places for new subscriptions.
    expire();
    if (m_subs.size() >= kMaxSubscriptions) {
        return 0;
    }
    // Incremented before use, so the first id is 1 and 0 stays free to mean failure.
    const unsigned id = ++m_next;
    Subscription& sub = m_subs[id];
    sub.until = until;
    sub.queue = properties();
    return id;
}

bool Events::exists(unsigned id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    expire();
    return m_subs.count(id) != 0;
}

Events::Clock::time_point Events::termination(unsigned id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_subs.find(id);
    // An unknown id gives the clock's epoch. Nothing is expired here, so the time returned may
    // already have passed.
    return it != m_subs.end() ? it->second.until : Clock::time_point();
}

bool Events::renew(unsigned id, Clock::time_point until) {
    std::lock_guard<std::mutex> lock(m_mutex);
    expire();
    const auto it = m_subs.find(id);
    if (it == m_subs.end()) {
        return false;
    }
    it->second.until = until;
    return true;
}

bool Events::remove(unsigned id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool found = m_subs.erase(id) != 0;
    // Wakes a pull waiting on this id; it finds the subscription gone and returns false.
    m_cond.notify_all();
    return found;
}

bool Events::synchronize(unsigned id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_subs.find(id);
    if (it == m_subs.end()) {
        return false;
    }
    for (const Message& m : properties()) {
        std::vector<Message>& q = it->second.queue;
        if (q.size() >= kMaxQueue) {
            q.erase(q.begin());
        }
        q.push_back(m);
    }
    m_cond.notify_all();
    return true;
}

bool Events::pull(unsigned id, std::chrono::milliseconds wait, size_t limit, std::vector<Message>& out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait releases the lock, so the id is looked up anew at each wakeup and once more
    // afterwards: the subscription may have been erased meanwhile.
    m_cond.wait_for(lock, wait, [&] {
        const auto it = m_subs.find(id);
        return m_stopped || it == m_subs.end() || !it->second.queue.empty();
    });
    const auto it = m_subs.find(id);
    if (it == m_subs.end()) {
        return false;
    }
    std::vector<Message>& q = it->second.queue;
    // After a timeout or a stop the queue may be empty; the call then still returns true, with
    // nothing in out. With 10 queued and a limit of 4, the oldest 4 leave and 6 remain.
    const size_t n = std::min(limit, q.size());
    out.assign(q.begin(), q.begin() + static_cast<long>(n));
    q.erase(q.begin(), q.begin() + static_cast<long>(n));
    return true;
}

void Events::stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag is not reset, so later pulls return without waiting.
    m_stopped = true;
    m_cond.notify_all();
}
