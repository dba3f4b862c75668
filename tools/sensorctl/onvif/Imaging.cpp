/*
 * Translates between ONVIF imaging settings and the numeric keys of a channel's settings page. For
 * reading, writeSettings and writeOptions go through a PageView, which joins the page's lines and
 * options with the controller's current values, and leave out what the page does not offer. For
 * writing, planSettings runs a Planner over the request and returns key and value pairs; it
 * applies nothing itself. A request that does not fit ends in a thrown SOAP fault, so the caller
 * gets either a complete plan or none.
 */
#include "Imaging.h"

#include <cmath>
#include <cstdlib>

#include "Keys.h"
#include "Soap.h"

namespace imaging {

namespace {

using soap::Answer;

// An ONVIF enumeration value and the page values it stands for; the first
// page value is the one a set chooses when the current one is not among them.
struct Name {
    const char* onvif;
    // Several page values may share one name, so reading loses the difference between them;
    // Planner::choice keeps the current value where it can, so that writing a name back does not
    // change it.
    std::vector<int> values;
};
using Names = std::vector<Name>;

// Page value 3 also reads as AUTO. Values 1 and 2 are the ones Events.cpp reports as ON and OFF.
const Names kIrCut = {{"AUTO", {0, 3}}, {"ON", {1}}, {"OFF", {2}}};
const Names kOffOn = {{"OFF", {0}}, {"ON", {1, 2}}};
const Names kExposure = {{"AUTO", {0, 1, 2}}, {"MANUAL", {3}}};
const Names kFocus = {{"AUTO", {1, 2}}, {"MANUAL", {0}}};

// Shutter captions "1/25" or "2" (seconds) in microseconds; NaN for others.
double microseconds(const std::string& caption) {
    const char* t = caption.c_str();
    char* end = nullptr;
    const double a = strtod(t, &end);
    // Written as a negation so that NaN is refused together with zero and negative numbers.
    if (end == t || !(a > 0)) {
        return NAN;
    }
    if (*end == '/') {
        const char* b = end + 1;
        const double d = strtod(b, &end);
        // "1/25" gives 1e6 * 1 / 25 = 40000. A missing or zero denominator gives NaN, and text
        // after the denominator is ignored.
        return end != b && d > 0 ? 1e6 * a / d : NAN;
    }
    // A whole number must be followed directly by the end or an "s": "2" and "2s" give 2000000,
    // but "2 s" gives NaN.
    return (*end == '\0' || *end == 's') ? a * 1e6 : NAN;
}

// Distance captions "0.5 m" in metres; NaN for others.
double metres(const std::string& caption) {
    const char* t = caption.c_str();
    char* end = nullptr;
    const double v = strtod(t, &end);
    // What follows the number must be exactly " m", so "0.5m" is not taken. Zero is a valid
    // distance here, unlike a zero shutter time.
    return end != t && v >= 0 && std::string(end) == " m" ? v : NAN;
}

using Measure = double (*)(const std::string&);

// The measured options of a key: value -> measure.
std::vector<std::pair<int, double>> measured(const PageView& page, unsigned key, Measure m) {
    // Options whose caption does not parse are left out, and a key missing from the page gives an
    // empty list. The page's order is kept; callers must not expect the values to be sorted.
    std::vector<std::pair<int, double>> out;
    if (const StyleDoc::Line* line = page.item(key)) {
        for (const StyleOption& o : line->options) {
            const double v = m(o.label);
            if (!std::isnan(v)) {
                out.emplace_back(o.index, v);
            }
        }
    }
    return out;
}

bool range(const PageView& page, unsigned key, double& low, double& high) {
    const StyleDoc::Line* line = page.item(key);
    // Both limits must be present. On false, low and high stay untouched, and callers leave them
    // uninitialized, so the result has to be tested first.
    if (line == nullptr || !line->hasMin || !line->hasMax) {
        return false;
    }
    low = static_cast<double>(line->min);
    high = static_cast<double>(line->max);
    return true;
}

void optionNumber(const PageView& page, TiXmlElement* parent, const char* name, unsigned key) {
    double low;
    double high;
    if (range(page, key, low, high)) {
        addRange(parent, name, low, high);
    }
}

void optionMeasured(const PageView& page, TiXmlElement* parent, const char* name, unsigned key, Measure m) {
    const auto list = measured(page, key, m);
    if (list.empty()) {
        return;
    }
    // The list may run either way, so both ends are searched for. Captions "1/25", "1/50" and
    // "1/100" give the range 10000 to 40000.
    double low = list.front().second;
    double high = low;
    for (const auto& o : list) {
        low = std::min(low, o.second);
        high = std::max(high, o.second);
    }
    addRange(parent, name, low, high);
}

// The ONVIF names whose page values the page offers, in table order.
std::vector<const char*> offered(const PageView& page, unsigned key, const Names& names) {
    std::vector<const char*> out;
    const StyleDoc::Line* line = page.item(key);
    for (const Name& n : names) {
        bool any = false;
        for (int v : n.values) {
            // An absent line counts as one without options, so no name is offered for it.
            for (const StyleOption& o : line != nullptr ? line->options : std::vector<StyleOption>()) {
                any = any || o.index == v;
            }
        }
        if (any) {
            out.push_back(n.onvif);
        }
    }
    return out;
}

void optionNames(const PageView& page, TiXmlElement* parent, const char* name, unsigned key,
                 const Names& names) {
    for (const char* n : offered(page, key, names)) {
        Answer::add(parent, name, n);
    }
}

const char* currentName(const PageView& page, unsigned key, const Names& names) {
    int v;
    if (!page.value(key, v)) {
        return nullptr;
    }
    for (const Name& n : names) {
        for (int x : n.values) {
            if (x == v) {
                return n.onvif;
            }
        }
    }
    // A value outside the table has no ONVIF name; callers then leave out the element, or the
    // whole group it belongs to.
    return nullptr;
}

void settingNumber(const PageView& page, TiXmlElement* parent, const char* name, unsigned key) {
    int v;
    if (page.value(key, v)) {
        Answer::add(parent, name, std::to_string(v));
    }
}

void settingMeasured(const PageView& page, TiXmlElement* parent, const char* name, unsigned key, Measure m) {
    int v;
    if (!page.value(key, v)) {
        return;
    }
    // The number reported comes from the caption of the current option, not from the raw value. If
    // that caption does not parse, no element is written.
    for (const auto& o : measured(page, key, m)) {
        if (o.first == v) {
            Answer::add(parent, name, soap::floatText(o.second));
            return;
        }
    }
}

// A mode-and-level pair (BacklightCompensation, WideDynamicRange).
void settingModeLevel(const PageView& page, TiXmlElement* parent, const char* name, unsigned modeKey,
                      const Names& names, unsigned levelKey) {
    const char* mode = currentName(page, modeKey, names);
    // The mode decides whether the group appears at all, so there is never an empty element; a
    // level that cannot be read is simply left out.
    if (mode == nullptr) {
        return;
    }
    TiXmlElement* e = Answer::add(parent, name);
    Answer::add(e, "tt:Mode", mode);
    settingNumber(page, e, "tt:Level", levelKey);
}

void optionModeLevel(const PageView& page, TiXmlElement* parent, const char* name, unsigned modeKey,
                     const Names& names, unsigned levelKey) {
    if (offered(page, modeKey, names).empty()) {
        return;
    }
    TiXmlElement* e = Answer::add(parent, name);
    optionNames(page, e, "tt:Mode", modeKey, names);
    optionNumber(page, e, "tt:Level", levelKey);
}

soap::Fault invalid(const std::string& reason) {
    // The closing words hold because Planner only collects values. Applying a setting while still
    // reading the request would make them untrue.
    return soap::senderFault("InvalidArgVal", "SettingsInvalid", reason + "; nothing was changed");
}

// Reads the settings element by element (in any order) into key values.
class Planner {
  public:
    Planner(const PageView& page, Session& s, int channel) : m_page(page), m_s(s), m_channel(channel) {}

    void settings(const TiXmlElement* e) {
        // Values are planned in the order of the request, and a repeated element adds a second
        // entry instead of replacing the first. One unknown element refuses the whole request.
        for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
            const std::string n = soap::localName(c);
            if (n == "Brightness") {
                number(c, KEY_BRIGHTNESS);
            } else if (n == "ColorSaturation") {
                number(c, KEY_SATURATION);
            } else if (n == "Contrast") {
                number(c, KEY_CONTRAST);
            } else if (n == "Sharpness") {
                number(c, KEY_SHARPNESS);
            } else if (n == "IrCutFilter") {
                choice(c, KEY_DN_MODE, kIrCut);
            } else if (n == "BacklightCompensation") {
                modeLevel(c, KEY_BLC_SWITCH, kOffOn, KEY_BLC_STRG);
            } else if (n == "WideDynamicRange") {
                modeLevel(c, KEY_WDR_MODE, kOffOn, KEY_WDR_STRG);
            } else if (n == "Exposure") {
                exposure(c);
            } else if (n == "Focus") {
                focus(c);
            } else {
                unsupported(c);
            }
        }
    }
    std::vector<std::pair<unsigned, int>> result() const { return m_plan; }

  private:
    void unsupported(const TiXmlElement* c) {
        throw invalid(soap::localName(c) + " is not among the settings this device maps (docs/onvif.md)");
    }
    const StyleDoc::Line& need(const TiXmlElement* c, unsigned key) {
        // An element the page has no line for is refused, not skipped, so that a client does not
        // take an ignored setting for an accepted one.
        const StyleDoc::Line* line = m_page.item(key);
        if (line == nullptr) {
            throw invalid(soap::localName(c) + " is not offered by this video source (the page has no " +
                          keyLabel(key) + ")");
        }
        return *line;
    }
    double floatOf(const TiXmlElement* c) {
        double v;
        if (!soap::readFloat(soap::text(c), v)) {
            throw invalid(soap::localName(c) + " '" + soap::text(c) + "' is not a number");
        }
        return v;
    }
    void put(const TiXmlElement* c, unsigned key, long long v) {
        // The check sees the value before it is narrowed to int; an empty answer means it is
        // acceptable.
        const std::string why = m_s.valueProblem(m_channel, key, v);
        if (!why.empty()) {
            throw invalid(soap::localName(c) + ": " + why);
        }
        m_plan.emplace_back(key, static_cast<int>(v));
    }
    void number(const TiXmlElement* c, unsigned key) {
        need(c, key);
        const double v = floatOf(c);
        // The bound comes before llround and the cast to int, so neither can overflow. It is
        // symmetric, so -2147483648 is refused too. Halves round away from zero: 49.5 becomes 50.
        if (std::fabs(v) > 2147483647.0) {
            throw invalid(soap::localName(c) + " " + soap::text(c) + " is out of range");
        }
        put(c, key, std::llround(v));
    }
    void choice(const TiXmlElement* c, unsigned key, const Names& names) {
        need(c, key);
        const std::string t = soap::text(c);
        int current = -1;
        const bool known = m_page.value(key, current);
        for (const Name& n : names) {
            if (t != n.onvif) {
                continue;
            }
            for (int v : n.values) {
                // With the current value 3, a request for IrCutFilter AUTO plans 3 again instead
                // of falling back to 0. The value is in use already, so valueProblem is not asked.
                if (known && v == current) {
                    m_plan.emplace_back(key, v);  // already so: kept as it is
                    return;
                }
            }
            // Otherwise the first value in table order that the session accepts is taken. If it
            // accepts none, control leaves the loops and the name is reported as not offered.
            for (int v : n.values) {
                if (m_s.valueProblem(m_channel, key, v).empty()) {
                    m_plan.emplace_back(key, v);
                    return;
                }
            }
        }
        std::string list;
        for (const char* o : offered(m_page, key, names)) {
            list += (list.empty() ? "" : ", ") + std::string(o);
        }
        throw invalid(soap::localName(c) + " '" + t + "' is not offered (offered: " + list + ")");
    }
    void modeLevel(const TiXmlElement* c, unsigned modeKey, const Names& names, unsigned levelKey) {
        // Mode and Level may come alone or in either order; a part that is not sent is not
        // planned, and so stays as it is.
        for (const TiXmlElement* x = c->FirstChildElement(); x != nullptr; x = x->NextSiblingElement()) {
            const std::string n = soap::localName(x);
            if (n == "Mode") {
                choice(x, modeKey, names);
            } else if (n == "Level") {
                number(x, levelKey);
            } else {
                unsupported(x);
            }
        }
    }
    void measuredValue(const TiXmlElement* c, unsigned key, Measure m) {
        need(c, key);
        const double v = floatOf(c);
        const auto list = measured(m_page, key, m);
        if (list.empty()) {
            throw invalid(soap::localName(c) + " has no values on this page");
        }
        // best points into list, which is const and outlives its use, so the pointer stays valid.
        const std::pair<int, double>* best = &list.front();
        double low = best->second;
        double high = low;
        for (const auto& o : list) {
            low = std::min(low, o.second);
            high = std::max(high, o.second);
            // The nearest option wins, and on a tie the earlier one stays because the comparison
            // is strict. Among 10000, 20000 and 40000, a request for 22000 picks 20000, being 2000
            // away from it.
            if (std::fabs(o.second - v) < std::fabs(best->second - v)) {
                best = &o;
            }
        }
        // The small relative margin admits limits that were rounded as text: 33333.33 is still
        // accepted when the lowest option is 1/30 s, or 33333.333... Beyond the margin the value
        // is refused, not moved to the nearest end.
        if (v < low * (1 - 1e-6) || v > high * (1 + 1e-6)) {
            throw invalid(soap::localName(c) + " " + soap::text(c) + " is outside " + soap::floatText(low) +
                          " to " + soap::floatText(high));
        }
        put(c, key, best->first);
    }
    void exposure(const TiXmlElement* c) {
        for (const TiXmlElement* x = c->FirstChildElement(); x != nullptr; x = x->NextSiblingElement()) {
            const std::string n = soap::localName(x);
            if (n == "Mode") {
                choice(x, KEY_EXPOSE_MODE, kExposure);
            } else if (n == "MinExposureTime") {
                // Times are matched in microseconds, the unit of the ONVIF exposure fields,
                // although the captions are in seconds.
                measuredValue(x, KEY_MIN_SHUTTER, microseconds);
            } else if (n == "MaxExposureTime") {
                measuredValue(x, KEY_MAX_SHUTTER, microseconds);
            } else if (n == "ExposureTime") {
                measuredValue(x, KEY_FIX_SHUTTER, microseconds);
            } else {
                unsupported(x);
            }
        }
    }
    void focus(const TiXmlElement* c) {
        for (const TiXmlElement* x = c->FirstChildElement(); x != nullptr; x = x->NextSiblingElement()) {
            const std::string n = soap::localName(x);
            if (n == "AutoFocusMode") {
                // AUTO stands for page values 1 and 2, so a camera already in either of them keeps
                // it.
                choice(x, KEY_AUTO_FOCUS_MODE, kFocus);
            } else if (n == "NearLimit") {
                measuredValue(x, KEY_AUTO_FOCUS_NEAR_LIMIT, metres);
            } else {
                unsupported(x);
            }
        }
    }

    const PageView& m_page;
    Session& m_s;
    int m_channel;
    // Filled while the request is read. When a fault is thrown the Planner is destroyed, and the
    // partial plan goes with it.
    std::vector<std::pair<unsigned, int>> m_plan;
};

}  // namespace

void addRange(TiXmlElement* parent, const char* name, double low, double high) {
    TiXmlElement* r = Answer::add(parent, name);
    Answer::add(r, "tt:Min", soap::floatText(low));
    Answer::add(r, "tt:Max", soap::floatText(high));
}

// The page is fetched once, so all lines and options come from the same one; current values are
// read from the controller at each call. The session is held by reference and must outlive the
// view.
PageView::PageView(Session& s, int ch) : m_s(s), m_channel(ch), m_page(s.page(ch)) {}

const StyleDoc::Line* PageView::item(unsigned key) const {
    return m_page->item(key);
}

bool PageView::value(unsigned key, int& v) const {
    // The page is asked first: a key it does not show counts as having no value, even if the
    // controller could read one.
    return item(key) != nullptr && m_s.ctl(m_channel).getParameter(static_cast<int>(key), v);
}

bool PageView::focusRange(double& low, double& high) const {
    return range(*this, kFocusPosition, low, high);
}

void writeSettings(const PageView& page, TiXmlElement* s) {
    // The ONVIF schema defines these elements as a sequence, so the order of the calls is part of
    // the format. A new element belongs at its schema position, not at the end.
    settingModeLevel(page, s, "tt:BacklightCompensation", KEY_BLC_SWITCH, kOffOn, KEY_BLC_STRG);
    settingNumber(page, s, "tt:Brightness", KEY_BRIGHTNESS);
    settingNumber(page, s, "tt:ColorSaturation", KEY_SATURATION);
    settingNumber(page, s, "tt:Contrast", KEY_CONTRAST);
    // Exposure is written only when its mode has a name; the times inside are left out one by one
    // when they cannot be measured.
    if (const char* mode = currentName(page, KEY_EXPOSE_MODE, kExposure)) {
        TiXmlElement* e = Answer::add(s, "tt:Exposure");
        Answer::add(e, "tt:Mode", mode);
        settingMeasured(page, e, "tt:MinExposureTime", KEY_MIN_SHUTTER, microseconds);
        settingMeasured(page, e, "tt:MaxExposureTime", KEY_MAX_SHUTTER, microseconds);
        settingMeasured(page, e, "tt:ExposureTime", KEY_FIX_SHUTTER, microseconds);
    }
    if (const char* mode = currentName(page, KEY_AUTO_FOCUS_MODE, kFocus)) {
        TiXmlElement* e = Answer::add(s, "tt:Focus");
        Answer::add(e, "tt:AutoFocusMode", mode);
        settingMeasured(page, e, "tt:NearLimit", KEY_AUTO_FOCUS_NEAR_LIMIT, metres);
    }
    if (const char* mode = currentName(page, KEY_DN_MODE, kIrCut)) {
        Answer::add(s, "tt:IrCutFilter", mode);
    }
    settingNumber(page, s, "tt:Sharpness", KEY_SHARPNESS);
    settingModeLevel(page, s, "tt:WideDynamicRange", KEY_WDR_MODE, kOffOn, KEY_WDR_STRG);
}

// Mirrors writeSettings in the same schema order, but draws only on the page's limits and options,
// not on current values. Some names differ from the settings, such as IrCutFilterModes.
void writeOptions(const PageView& page, TiXmlElement* o) {
    optionModeLevel(page, o, "tt:BacklightCompensation", KEY_BLC_SWITCH, kOffOn, KEY_BLC_STRG);
    optionNumber(page, o, "tt:Brightness", KEY_BRIGHTNESS);
    optionNumber(page, o, "tt:ColorSaturation", KEY_SATURATION);
    optionNumber(page, o, "tt:Contrast", KEY_CONTRAST);
    // Tested beforehand because Answer::add creates the element at once; a page without these
    // modes would otherwise get an empty Exposure.
    if (!offered(page, KEY_EXPOSE_MODE, kExposure).empty()) {
        TiXmlElement* e = Answer::add(o, "tt:Exposure");
        optionNames(page, e, "tt:Mode", KEY_EXPOSE_MODE, kExposure);
        optionMeasured(page, e, "tt:MinExposureTime", KEY_MIN_SHUTTER, microseconds);
        optionMeasured(page, e, "tt:MaxExposureTime", KEY_MAX_SHUTTER, microseconds);
        optionMeasured(page, e, "tt:ExposureTime", KEY_FIX_SHUTTER, microseconds);
    }
    if (!offered(page, KEY_AUTO_FOCUS_MODE, kFocus).empty()) {
        TiXmlElement* e = Answer::add(o, "tt:Focus");
        optionNames(page, e, "tt:AutoFocusModes", KEY_AUTO_FOCUS_MODE, kFocus);
        optionMeasured(page, e, "tt:NearLimit", KEY_AUTO_FOCUS_NEAR_LIMIT, metres);
    }
    optionNames(page, o, "tt:IrCutFilterModes", KEY_DN_MODE, kIrCut);
    optionNumber(page, o, "tt:Sharpness", KEY_SHARPNESS);
    optionModeLevel(page, o, "tt:WideDynamicRange", KEY_WDR_MODE, kOffOn, KEY_WDR_STRG);
}

std::vector<std::pair<unsigned, int>> planSettings(const PageView& page, Session& s, int channel,
                                                   const TiXmlElement* settings) {
    // Faults thrown by the Planner pass through to the caller. An empty settings element is no
    // error and gives an empty plan.
    Planner p(page, s, channel);
    p.settings(settings);
    return p.result();
}

}  // namespace imaging
