/*
 * Checks and stores parameter values per channel and remembers which schemes hold values that were
 * set but not flushed. setValue passes a value through valueProblem unless it is raw, gives it to
 * the channel's controller and then marks the scheme that is current at that moment. flushed and
 * backToLast unmark whichever scheme is current when they are called, so call them before
 * switching schemes.
 */
#include "SessionLayer.h"

#include "Keys.h"

namespace {

const unsigned kSchemeMode = 8000;

std::string keyName(unsigned key) {
    return keyLabel(key) + " (" + std::to_string(key) + ")";
}

}  // namespace

// Channels count from 1 and controllers from 0; at() throws for a channel outside the list. A
// scheme left at -1 makes setValue skip the marking.
int SessionLayer::currentScheme(int channel) {
    int scheme = -1;
    m_s.controllers.at(static_cast<size_t>(channel - 1))->getParamScheme(scheme);
    return scheme;
}

// Leaves the session switched to this channel. The first item with the key decides, and a key
// without an item passes.
std::string SessionLayer::valueProblem(int channel, unsigned key, long long value) {
    m_s.channel = channel;
    for (const StyleDoc::Line& line : m_s.style().outline("")) {
        if (!line.isItem || line.id != key) {
            continue;
        }
        // An option list takes precedence over a range: with options 0 and 2, the value 1 is
        // refused even if it lies between them.
        if (!line.options.empty()) {
            std::string list;
            for (const StyleOption& o : line.options) {
                if (o.index == value) {
                    return "";
                }
                list += (list.empty() ? "" : ", ") + std::to_string(o.index) +
                        (o.label.empty() ? "" : " " + o.label);
            }
            return std::to_string(value) + " is not an option of " + keyName(key) + " (options: " + list +
                   ")";
        }
        // For "0..100" the dots are at 1, giving low 0 and high 100, so 101 is refused and 100
        // passes. A range that doesn't parse refuses nothing.
        const size_t dots = line.range.find("..");
        long long low;
        long long high;
        if (dots != std::string::npos && parseInt(line.range.substr(0, dots), low) &&
            parseInt(line.range.substr(dots + 2), high) && (value < low || value > high)) {
            return std::to_string(value) + " is outside the range of " + keyName(key) + " (" + line.range +
                   ")";
        }
        return "";
    }
    return "";
}

int SessionLayer::setValue(int channel, unsigned key, int value, bool raw, std::string& why) {
    why = raw ? "" : valueProblem(channel, key, value);
    if (!why.empty()) {
        return -1;
    }
    ISensorController& c = *m_s.controllers.at(static_cast<size_t>(channel - 1));
    const int result = c.setParameter(static_cast<int>(key), value, true);
    if (result != 0) {
        why = "refused by the library (result " + std::to_string(result) + "); nothing was stored";
        return result;
    }
    const int scheme = currentScheme(channel);
    if (scheme >= 0 && static_cast<unsigned>(scheme) < m_s.schemeSum) {
        std::set<int>& marks = m_unsaved[channel];
        marks.insert(scheme);
        // The scheme mode set in scheme 0 is copied into every scheme.
        if (key == kSchemeMode && scheme == 0) {
            // With a schemeSum of 4 this marks schemes 0 to 3.
            for (unsigned i = 0; i < m_s.schemeSum; ++i) {
                marks.insert(static_cast<int>(i));
            }
        }
    }
    return 0;
}

std::set<int> SessionLayer::unsavedSchemes(int channel) {
    return m_unsaved[channel];
}

void SessionLayer::flushed(int channel) {
    m_unsaved[channel].erase(currentScheme(channel));
}

void SessionLayer::backToLast(int channel) {
    m_unsaved[channel].erase(currentScheme(channel));
}

void SessionLayer::resetAll(int channel) {
    m_unsaved[channel].clear();
}
