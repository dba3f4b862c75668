#include "Session.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "DevicePath.h"
#include "Devices.h"
#include "Keys.h"

bool Session::thermal(int ch) const {
    return cameraId(ch) == 2 && isThermalPair(deviceType);
}

std::string Session::schemeFile(int ch, int scheme) const {
    return root + schemeFilePath(thermal(ch), cameraId(ch), scheme);
}

int Session::currentScheme(int ch) {
    int scheme = -1;
    ctl(ch).getParamScheme(scheme);
    return scheme;
}

const StyleDoc& Session::style(int ch) {
    // Readers that share the session's lock fetch it one at a time; the
    // documents stay until forgetStyle, which only a writer calls.
    std::lock_guard<std::mutex> guard(m_styleMutex);
    std::unique_ptr<StyleDoc>& doc = m_styles[ch];
    if (!doc) {
        const std::string xml = ctl(ch).getUIStyleFile();
        doc.reset(new StyleDoc);
        doc->parse(xml);
    }
    return *doc;
}

std::string Session::valueProblem(int ch, unsigned key, long long value) {
    StyleDoc::Line item;
    if (!style(ch).item(key, item) || (item.options.empty() && !item.hasMin && !item.hasMax)) {
        return "";
    }
    auto offered = [&](long long v) {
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
    const bool same = style(ch).item(key, item) && item.hasFactory &&
                      c.getParameter(static_cast<int>(key), before) && before == value;
    const int result = c.setParameter(static_cast<int>(key), value, true);
    if (result == 0 && !same) {
        noteStored(ch, key);
    }
    return result;
}

void Session::noteStored(int ch, unsigned key) {
    const int scheme = currentScheme(ch);
    if (scheme < 0 || static_cast<unsigned>(scheme) >= schemeSum) {
        return;  // the factory values: nothing is recorded
    }
    std::set<int>& marks = m_unsaved[ch];
    marks.insert(scheme);
    if (scheme != 0) {
        return;
    }
    if (key == KEY_SCHEME_MODE) {
        for (unsigned s = 1; s < schemeSum; ++s) {
            marks.insert(static_cast<int>(s));
        }
        return;
    }
    int mode = 0;
    if (schemeSum > 1 && isSharedDayNight(key) &&
        ctl(ch).getParameter(static_cast<int>(KEY_SCHEME_MODE), mode) && mode == kSchemeByDayNight) {
        marks.insert(1);
    }
}

int Session::flush(int ch) {
    const int scheme = currentScheme(ch);
    const int result = ctl(ch).flush();
    if (result == 0) {
        m_unsaved[ch].erase(scheme);
    }
    return result;
}

bool Session::forEachScheme(int ch, const std::vector<int>& schemes, const std::function<void(int)>& fn) {
    ISensorController& c = ctl(ch);
    const int before = currentScheme(ch);
    int mode = 0;
    c.getParamMode(mode);
    const bool elsewhere = std::any_of(schemes.begin(), schemes.end(), [&](int n) { return n != before; });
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
    if (holdOff) {
        c.setParamMode(mode);
    }
    return holdOff;
}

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
    // init reads every row back from its file, whatever the reset managed.
    m_unsaved.erase(ch);
    return ok;
}

bool Session::resetToLast(int ch) {
    const int scheme = currentScheme(ch);
    const bool ok = ctl(ch).resetToLastParameters();
    if (ok) {
        m_unsaved[ch].erase(scheme);
    }
    return ok;
}

std::set<int> Session::unsavedSchemes(int ch) const {
    const auto it = m_unsaved.find(ch);
    return it != m_unsaved.end() ? it->second : std::set<int>();
}

bool readSchemeRecords(const std::string& path, std::vector<std::pair<uint32_t, uint32_t>>& out,
                       size_t& size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto word = [&](size_t at) {
        uint32_t v = 0;
        for (int b = 3; b >= 0; --b) {
            v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(b)]);
        }
        return v;
    };
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        out.emplace_back(word(at), word(at + 4));
    }
    size = bytes.size();
    return true;
}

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
        for (const auto& rec : style(ch).records()) {
            keys.push_back(rec.first);
        }
    }
    return keys;
}
