/*
 * Builds two key lists from the macro lists of the key facts and answers lookups by number or name
 * from them. The macros expand into static rows, which keyTable() and otherKeys() turn into
 * KeyInfo entries on their first call and keep for the rest of the run. The finders search the
 * command table before the other keys, and labels and message texts go through them. Questions
 * about key groups are passed on to keyfacts, and the number readers accept a whole word or
 * nothing.
 */
#include "Keys.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "SensorKeyFacts.h"

namespace {

struct Row {
    unsigned key;
    unsigned cmd;
    const char* handler;
    const char* name;
};

// The # operator takes the handler as spelled, so this table needs no handler function to link;
// keyTable() turns the spellings of a null handler into an empty string.
#define SENSORCTL_KEY_ROW(name, key, cmd, handler, twin, facts) {key, cmd, #handler, #name},
const Row kRows[] = {SENSOR_KEY_SLOTS(SENSORCTL_KEY_ROW)};
#undef SENSORCTL_KEY_ROW

struct Name {
    unsigned key;
    const char* name;
};

#define SENSORCTL_KEY_NAME(name, key, cmd, handler, twin, facts) {key, #name},
const Name kNames[] = {SENSOR_KEY_OTHERS(SENSORCTL_KEY_NAME)};
#undef SENSORCTL_KEY_NAME

// At most one prefix comes off, then any leading underscores, so KEY_BRIGHTNESS becomes
// brightness.
std::string shortNameOf(const std::string& tableName) {
    std::string s = tableName;
    for (const char* prefix : {"KEY_", "IA_CMD_"}) {
        const std::string p(prefix);
        if (s.compare(0, p.size(), p) == 0) {
            s = s.substr(p.size());
            break;
        }
    }
    while (!s.empty() && s[0] == '_') {
        s.erase(0, 1);
    }
    return lowerCase(s);
}

}  // namespace

const std::vector<KeyInfo>& keyTable() {
    static const std::vector<KeyInfo> table = [] {
        std::vector<KeyInfo> t;
        for (const Row& r : kRows) {
            std::string handler = r.handler;
            if (handler == "NULL" || handler == "nullptr" || handler == "0") {
                handler.clear();
            }
            t.push_back({r.key, r.cmd, handler, r.name, shortNameOf(r.name)});
        }
        return t;
    }();
    return table;
}

const std::vector<KeyInfo>& otherKeys() {
    static const std::vector<KeyInfo> keys = [] {
        std::vector<KeyInfo> t;
        for (const Name& n : kNames) {
            t.push_back({n.key, 0, "", n.name, shortNameOf(n.name)});
        }
        return t;
    }();
    return keys;
}

// The pointer leads into a static list that is not changed once built, so callers may keep it;
// null means neither list has the key.
const KeyInfo* findKey(unsigned key) {
    for (const auto* list : {&keyTable(), &otherKeys()}) {
        for (const KeyInfo& k : *list) {
            if (k.key == key) {
                return &k;
            }
        }
    }
    return nullptr;
}

// The first match wins: if two table names shorten to the same word, the earlier entry is found.
const KeyInfo* findKeyByName(const std::string& name) {
    const std::string l = lowerCase(name);
    for (const auto* list : {&keyTable(), &otherKeys()}) {
        for (const KeyInfo& k : *list) {
            if (l == lowerCase(k.tableName) || l == k.shortName) {
                return &k;
            }
        }
    }
    return nullptr;
}

std::string keyLabel(unsigned key) {
    const KeyInfo* k = findKey(key);
    return k != nullptr ? k->shortName : std::to_string(key);
}

std::string lowerCase(const std::string& text) {
    std::string out;
    for (char c : text) {
        // tolower is undefined for most negative values, and a plain char outside ASCII may be
        // negative.
        out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool isStoredOnly(unsigned key) {
    return keyfacts::isStoredOnly(key);
}

bool isSharedDayNight(unsigned key) {
    return keyfacts::isDayNightShared(key);
}

unsigned twinOf(unsigned key) {
    return keyfacts::twinOf(key);
}

bool keepsStyleNoValue(unsigned key) {
    return keyfacts::keepsStyleValue(key);
}

bool thermalToVideo(unsigned key) {
    return keyfacts::has(key, keyfacts::kThermalVideo);
}

// The first matching fact gives the reason, so "always" is left for a key that has kOffPage and
// none of the conditional facts.
std::string offPageReason(unsigned key) {
    if (keyfacts::has(key, keyfacts::kOffPageWithoutLdc)) {
        return "when lens distortion correction is not offered";
    }
    if (keyfacts::has(key, keyfacts::kOffPageWithoutWdr)) {
        return "when WDR is not offered";
    }
    if (keyfacts::has(key, keyfacts::kOffPageWithBeaway)) {
        return "when the beaway flag is set";
    }
    return keyfacts::has(key, keyfacts::kOffPage) ? "always" : "";
}

std::string offPageText(const std::vector<unsigned>& keys) {
    // A vector keeps the groups in the order their reasons first appear; keys 1 and 3 with one
    // reason and key 2 with none give "1, 3 (left out ...); 2", each in its keyText() form.
    std::vector<std::pair<std::string, std::string>> groups;  // reason, keys
    for (unsigned key : keys) {
        const std::string why = offPageReason(key);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == why; });
        if (it == groups.end()) {
            groups.emplace_back(why, keyText(key));
        } else {
            it->second += ", " + keyText(key);
        }
    }
    std::string text;
    for (const auto& g : groups) {
        text +=
            (text.empty() ? "" : "; ") + g.second + (g.first.empty() ? "" : " (left out " + g.first + ")");
    }
    return text;
}

const std::vector<unsigned>& rangeKeys() {
    static const std::vector<unsigned> keys = [] {
        std::vector<unsigned> t;
        for (const keyfacts::KeyRow& r : keyfacts::kSlots) {
            if (keyfacts::isRangeServed(r.key)) {
                t.push_back(r.key);
            }
        }
        return t;
    }();
    return keys;
}

std::string keyText(unsigned key) {
    const KeyInfo* k = findKey(key);
    return k != nullptr ? k->shortName + " (" + std::to_string(key) + ")" : "key " + std::to_string(key);
}

bool parseInt(const std::string& text, long long& value) {
    size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    int base = 10;
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) {
        return false;
    }
    for (size_t j = i; j < text.size(); ++j) {
        const unsigned char c = static_cast<unsigned char>(text[j]);
        if (base == 16 ? !isxdigit(c) : !isdigit(c)) {
            return false;
        }
    }
    errno = 0;
    // The digits are read without the sign, so the negation below cannot overflow; the price is
    // that -2^63 is refused, its magnitude being out of range. "-0x10" gives -16, and "010" is
    // decimal 10.
    const long long v = strtoll(text.c_str() + i, nullptr, base);
    if (errno == ERANGE) {
        return false;
    }
    value = text[0] == '-' ? -v : v;
    return true;
}

bool parseInt32(const std::string& text, int& value) {
    long long v;
    if (!parseInt(text, v) || v < INT_MIN || v > static_cast<long long>(UINT_MAX)) {
        return false;
    }
    // Values above INT_MAX keep their 32 bits: 4294967295 becomes -1. On a refusal value is left
    // alone.
    value = static_cast<int>(static_cast<unsigned>(v & 0xFFFFFFFFLL));
    return true;
}
