// What the key list (SensorKeyList.inc) says about each key, one predicate per
// fact, and the image-adjust command as a type of its own.
#pragma once

#include <cstddef>

#include "SensorKeys.h"
#include "SensorTypes.h"

// An image-adjust command number; a key number is a SensorKey or a plain u32.
enum class IaCmd : u32 {};

constexpr u32 cmdNumber(IaCmd p_eCmd) {
    return static_cast<u32>(p_eCmd);
}

// Commands from 0x600 to 0x650 (the lens) are held back while zoom and focus
// are locked; the heat status (1606) and temperature (1607) of a thermal
// camera lie in that range but move nothing.
constexpr bool isLensCmd(u32 p_nCmd) {
    return p_nCmd >= 0x600 && p_nCmd <= 0x650 && p_nCmd != 1606 && p_nCmd != 1607;
}

namespace keyfacts {

enum Fact : unsigned {
    kStoredOnly = 1u << 0,          // stored, never applied
    kSchemeMode = 1u << 1,          // the scheme mode: the day scheme passes it to every scheme
    kThermalHandler = 1u << 2,      // a thermal camera runs its handler, nothing else
    kThermalVideo = 1u << 3,        // a thermal camera passes it to the video module
    kDayNightShared = 1u << 4,      // the day scheme shares it with the night scheme
    kIrPowerPair = 1u << 5,         // near and far infrared: together within the power limit
    kIntelligent = 1u << 6,         // the intelligent-light twin of its base key
    kRangeServed = 1u << 7,         // served by getSensorParamRange
    kKeepsStyleValue = 1u << 8,     // a supported style value replaces the layer's default
    kUnsetReadsNone = 1u << 9,      // getParameter reads -1 while no scheme holds it
    kOffPage = 1u << 10,            // removed from the settings page
    kOffPageWithoutWdr = 1u << 11,  // removed from the page when WDR is hidden
    kOffPageWithoutLdc = 1u << 12,  // removed from the page when LDC is hidden
    kOffPageWithBeaway = 1u << 13,  // removed from the page when the beaway flag is set
    kHasTwin = 1u << 14,            // has an intelligent-light twin, or is one (set from the twin column)
    kOffPageAny = kOffPage | kOffPageWithoutWdr | kOffPageWithoutLdc | kOffPageWithBeaway,
};

struct KeyRow {
    u32 key;
    u32 cmd;   // 0: no command (no handler)
    u32 twin;  // 0: none
    unsigned facts;
    const char* name;  // nullptr: not in the list
};

#define SENSOR_KEY_ROW(name, number, cmd, handler, twin, facts) \
    {number, cmd, twin, (facts) | ((twin) != 0 ? kHasTwin : 0u), #name},
inline constexpr KeyRow kSlots[] = {SENSOR_KEY_SLOTS(SENSOR_KEY_ROW)};
inline constexpr KeyRow kOthers[] = {SENSOR_KEY_OTHERS(SENSOR_KEY_ROW)};
#undef SENSOR_KEY_ROW

inline constexpr size_t kSlotCount = sizeof(kSlots) / sizeof(kSlots[0]);
inline constexpr size_t kOtherCount = sizeof(kOthers) / sizeof(kOthers[0]);

// The row of a key (a switch: a key listed twice does not compile).
constexpr KeyRow rowOf(u32 p_nKey) {
    switch (p_nKey) {
#define SENSOR_KEY_CASE(name, number, cmd, handler, twin, facts) \
    case number:                                                 \
        return {number, cmd, twin, (facts) | ((twin) != 0 ? kHasTwin : 0u), #name};
        SENSOR_KEY_SLOTS(SENSOR_KEY_CASE)
        SENSOR_KEY_OTHERS(SENSOR_KEY_CASE)
#undef SENSOR_KEY_CASE
        default:
            return {p_nKey, 0, 0, 0, nullptr};
    }
}

// Both lists in order: slots, then the others.
constexpr const KeyRow& listRow(size_t p_nIndex) {
    return p_nIndex < kSlotCount ? kSlots[p_nIndex] : kOthers[p_nIndex - kSlotCount];
}

// The facts by key in an open-addressed table built at compile time: the
// hot paths ask it for every record. An empty place holds key 0, which has no facts.
// A place also holds the key's slot in the key list, -1 for the other keys.
struct FactPlace {
    u32 key;
    unsigned facts;
    int slot;
};
inline constexpr size_t kFactPlaces = 256;

constexpr size_t factPlaceOf(u32 p_nKey) {
    return static_cast<u32>(p_nKey * 2654435761u) >> 24;
}

struct FactTable {
    FactPlace places[kFactPlaces];
};

constexpr FactTable buildFactTable() {
    FactTable t{};
    for (size_t i = 0; i < kSlotCount + kOtherCount; ++i) {
        size_t n = factPlaceOf(listRow(i).key);
        while (t.places[n].key != 0) n = (n + 1) % kFactPlaces;
        t.places[n] = {listRow(i).key, listRow(i).facts, i < kSlotCount ? static_cast<int>(i) : -1};
    }
    return t;
}

inline constexpr FactTable kFactTable = buildFactTable();
static_assert(kSlotCount + kOtherCount < kFactPlaces * 3 / 4, "the fact table is too full");

// The key's place, or an empty one (key 0) when the list lacks it.
constexpr const FactPlace& placeOf(u32 p_nKey) {
    for (size_t n = factPlaceOf(p_nKey);; n = (n + 1) % kFactPlaces) {
        const FactPlace& stPlace = kFactTable.places[n];
        if (stPlace.key == p_nKey || stPlace.key == 0)
            return stPlace;
    }
}

constexpr unsigned factsOf(u32 p_nKey) {
    const FactPlace& stPlace = placeOf(p_nKey);
    return stPlace.key == p_nKey ? stPlace.facts : 0;
}

// The key's position in the slots of the key list, -1 when it has none.
constexpr int slotIndexOf(u32 p_nKey) {
    const FactPlace& stPlace = placeOf(p_nKey);
    return stPlace.key == p_nKey ? stPlace.slot : -1;
}

constexpr bool has(u32 p_nKey, unsigned p_nFacts) {
    return (factsOf(p_nKey) & p_nFacts) != 0;
}

constexpr size_t countWith(unsigned p_nFact) {
    size_t n = 0;
    for (size_t i = 0; i < kSlotCount + kOtherCount; ++i) n += (listRow(i).facts & p_nFact) != 0 ? 1 : 0;
    return n;
}

// The index-th key (in list order) that has the fact, 0 past the last.
constexpr u32 nthWith(unsigned p_nFact, size_t p_nIndex) {
    for (size_t i = 0; i < kSlotCount + kOtherCount; ++i) {
        if ((listRow(i).facts & p_nFact) != 0 && p_nIndex-- == 0)
            return listRow(i).key;
    }
    return 0;
}

// Twins name each other; the intelligent side is marked, has no command, and is not itself a base.
constexpr bool twinsAgree() {
    for (size_t i = 0; i < kSlotCount + kOtherCount; ++i) {
        const KeyRow& r = listRow(i);
        const bool bIntelligent = (r.facts & kIntelligent) != 0;
        if (r.twin == 0) {
            if (bIntelligent)
                return false;
            continue;
        }
        const KeyRow t = rowOf(r.twin);
        if (t.twin != r.key || bIntelligent == ((t.facts & kIntelligent) != 0))
            return false;
        if (bIntelligent && r.cmd != 0)
            return false;
    }
    return true;
}

// Facts whose keys have no command, and facts whose keys must have one equal to the key.
constexpr bool commandsAgree() {
    for (size_t i = 0; i < kSlotCount + kOtherCount; ++i) {
        const KeyRow& r = listRow(i);
        if ((r.facts & (kStoredOnly | kSchemeMode)) != 0 && r.cmd != 0)
            return false;
        if ((r.facts & kThermalHandler) != 0 && r.cmd != r.key)
            return false;
        if (i >= kSlotCount && r.cmd != 0)
            return false;
    }
    return true;
}

static_assert(twinsAgree(), "intelligent-light twins must name each other");
static_assert(commandsAgree(), "a key's facts and its command disagree");
static_assert(countWith(kIrPowerPair) == 2, "the infrared power limit pairs two keys");
static_assert(countWith(kSchemeMode) == 1, "one key carries the scheme mode");

constexpr IaCmd cmdOf(SensorKey p_eKey) {
    return static_cast<IaCmd>(rowOf(p_eKey).cmd);
}

constexpr bool isStoredOnly(u32 p_nKey) {
    return has(p_nKey, kStoredOnly);
}
constexpr bool isDayNightShared(u32 p_nKey) {
    return has(p_nKey, kDayNightShared);
}
constexpr bool isRangeServed(u32 p_nKey) {
    return has(p_nKey, kRangeServed);
}
constexpr bool keepsStyleValue(u32 p_nKey) {
    return has(p_nKey, kKeepsStyleValue);
}
constexpr bool readsNoneWhenUnset(u32 p_nKey) {
    return has(p_nKey, kUnsetReadsNone);
}
constexpr bool isIntelligentTwin(u32 p_nKey) {
    return has(p_nKey, kIntelligent);
}
// The intelligent-light twin of a base key, or the base of a twin; 0: none.
constexpr u32 twinOf(u32 p_nKey) {
    return rowOf(p_nKey).twin;
}
// The keys removed from the settings page under some flag, in list order.
struct OffPageKeys {
    KeyRow rows[countWith(kOffPageAny)];
};
constexpr OffPageKeys buildOffPageKeys() {
    OffPageKeys k{};
    size_t n = 0;
    for (size_t i = 0; i < kSlotCount + kOtherCount; ++i) {
        if ((listRow(i).facts & kOffPageAny) != 0)
            k.rows[n++] = listRow(i);
    }
    return k;
}
inline constexpr OffPageKeys kOffPageKeys = buildOffPageKeys();
inline constexpr u32 kIrPowerFirst = nthWith(kIrPowerPair, 0);
inline constexpr u32 kIrPowerSecond = nthWith(kIrPowerPair, 1);
// The other key of the infrared power pair; 0 for a key outside it.
constexpr u32 irPowerPartner(u32 p_nKey) {
    return p_nKey == kIrPowerFirst ? kIrPowerSecond : p_nKey == kIrPowerSecond ? kIrPowerFirst : 0;
}
// Keys whose settings exclude each other on the page: the element of each
// names the other in its "enable_list".
struct ExclusivePair {
    u32 first;
    u32 second;
};
inline constexpr ExclusivePair kExclusivePairs[] = {
    {KEY_HLC_SWITCH, KEY_BLC_SWITCH},
};
// The key that excludes this one; 0: none.
constexpr u32 exclusivePartner(u32 p_nKey) {
    for (const ExclusivePair& stPair : kExclusivePairs) {
        if (stPair.first == p_nKey)
            return stPair.second;
        if (stPair.second == p_nKey)
            return stPair.first;
    }
    return 0;
}
// Each key of a pair is listed, differs from its partner and is in one pair only.
constexpr bool exclusivesAgree() {
    for (const ExclusivePair& stPair : kExclusivePairs) {
        if (rowOf(stPair.first).name == nullptr || rowOf(stPair.second).name == nullptr ||
            stPair.first == stPair.second || exclusivePartner(stPair.first) != stPair.second ||
            exclusivePartner(stPair.second) != stPair.first)
            return false;
    }
    return true;
}
static_assert(exclusivesAgree(), "an exclusive pair names two listed keys, each in one pair");
// The enumerator's name, nullptr for a key the list lacks.
constexpr const char* keyName(u32 p_nKey) {
    return rowOf(p_nKey).name;
}
// Removed from the settings page (the key's facts) under the page's flags.
constexpr bool isOffPage(unsigned p_nFacts, bool p_bShowWdr, bool p_bShowLdc, bool p_bBeaway) {
    const unsigned nFacts = p_nFacts;
    return (nFacts & kOffPage) != 0 || (!p_bShowWdr && (nFacts & kOffPageWithoutWdr) != 0) ||
           (!p_bShowLdc && (nFacts & kOffPageWithoutLdc) != 0) ||
           (p_bBeaway && (nFacts & kOffPageWithBeaway) != 0);
}

}  // namespace keyfacts
