// The key table and key names, from the library's key list.
#pragma once

#include <string>
#include <vector>

#include "SensorKeys.h"

struct KeyInfo {
    unsigned key;
    unsigned cmd;
    std::string handler;    // "" for keys that are only stored
    std::string tableName;  // KEY_BRIGHTNESS
    std::string shortName;  // brightness
};

const std::vector<KeyInfo>& keyTable();
// Keys with a name that the key-command table does not list (only stored).
const std::vector<KeyInfo>& otherKeys();
// In the key-command table or among the other keys.
const KeyInfo* findKey(unsigned key);
// By table name (any case) or short name.
const KeyInfo* findKeyByName(const std::string& name);
// Short name of a key, or its number when it has none.
std::string keyLabel(unsigned key);
// "name (id)" for messages and tables.
std::string keyText(unsigned key);

// Values of KEY_SCHEME_MODE: what the sensor thread chooses the scheme by.
enum SchemeModeValue : int { kSchemeByHost = 0, kSchemeByTime = 1, kSchemeByDayNight = 2 };

// Key groups of the library's rules (the facts of its key list).
bool isStoredOnly(unsigned key);      // 10, 11, 13 and the schemes' windows: stored, never applied
bool isSharedDayNight(unsigned key);  // shared by the day and night schemes in day/night mode
unsigned twinOf(unsigned key);        // the intelligent-light twin of a key, or its base; 0: none
bool thermalToVideo(unsigned key);
// The value of the style that sets none, so that the layer's own default stays,
// on the keys that keep the style's value (the shutter limits, the nearest focus).
constexpr int kStyleNoValue = 100;
bool keepsStyleNoValue(unsigned key);  // a thermal channel passes it to the video stream module only
// When the settings page leaves the key out ("when lens distortion correction
// is not offered"); "" for a key that is on it.
std::string offPageReason(unsigned key);
// "ldc_switch (2048), ldc_strg (2064) (left out when ...)": keys grouped by reason.
std::string offPageText(const std::vector<unsigned>& keys);
// Keys getSensorParamRange serves (while the layer publishes a range).
const std::vector<unsigned>& rangeKeys();

std::string lowerCase(const std::string& text);

// Strict number readers: optional sign, then decimal digits or 0x and hex
// digits, nothing else.
bool parseInt(const std::string& text, long long& value);
bool parseInt32(const std::string& text, int& value);  // also 2^31..2^32-1, read as unsigned
