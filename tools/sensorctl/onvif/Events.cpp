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
    m_channels[channel].forced = true;
}

void Events::poll(Session& s) {
    const int saved = s.channel;
    const Clock::time_point now = Clock::now();
    std::vector<Message> out;
    for (int ch = 1; s.hasChannel(ch); ++ch) {
        ISensorController& ctl = s.ctl(ch);
        int scheme = -1;
        int dn = 0;
        int dnMode = 0;
        int selection = 0;
        int schemeMode = 0;
        ctl.getParamScheme(scheme);
        const int night = ctl.getDNState(dn) ? (dn != 0 ? 1 : 0) : -1;
        ctl.getParameter(static_cast<int>(KEY_DN_MODE), dnMode);
        ctl.getParamMode(selection);
        ctl.getParameter(static_cast<int>(KEY_SCHEME_MODE), schemeMode);
        const std::string irCut = dnMode == 1 ? "ON" : dnMode == 2 ? "OFF" : night == 1 ? "OFF" : "ON";
        std::map<unsigned, int> values;
        s.channel = ch;
        for (unsigned key : s.rowKeys()) {
            int v = 0;
            if (ctl.getParameter(static_cast<int>(key), v)) {
                values[key] = v;
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        Channel& c = m_channels[ch];
        if (c.known && night != c.night && night >= 0) {
            out.push_back({now, kDayNight, "Changed", ch, {{"IsNight", night == 1 ? "true" : "false"}}});
        }
        if (c.known && irCut != c.irCut) {
            out.push_back({now, kIrCut, "Changed", ch, {{"State", irCut}}});
        }
        if (c.known && scheme != c.scheme && scheme >= 0) {
            const char* cause = "Forced";
            if (!c.forced && selection != 0 && schemeMode == kSchemeByTime) {
                cause = "TimeWindow";
            } else if (!c.forced && selection != 0 && schemeMode == kSchemeByDayNight) {
                cause = "DayNight";
            }
            out.push_back(
                {now, kPreset, "Changed", ch, {{"PresetToken", schemeToken(scheme)}, {"Cause", cause}}});
            c.forced = false;
        } else if (c.known) {
            for (const auto& kv : values) {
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
        c.scheme = scheme;
        c.night = night;
        c.irCut = irCut;
        c.values = std::move(values);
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
    expire();
    if (m_subs.size() >= kMaxSubscriptions) {
        return 0;
    }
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
    m_cond.wait_for(lock, wait, [&] {
        const auto it = m_subs.find(id);
        return m_stopped || it == m_subs.end() || !it->second.queue.empty();
    });
    const auto it = m_subs.find(id);
    if (it == m_subs.end()) {
        return false;
    }
    std::vector<Message>& q = it->second.queue;
    const size_t n = std::min(limit, q.size());
    out.assign(q.begin(), q.begin() + static_cast<long>(n));
    q.erase(q.begin(), q.begin() + static_cast<long>(n));
    return true;
}

void Events::stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_cond.notify_all();
}
