// The channel's state a picture is rendered from, captured from the simulated
// layer and video module; its frame rate and frame size.
#include "HostServices.h"
#include "IaSim.h"
#include "Picture.h"
#include "SensorKeyFacts.h"
#include "Settings.h"
#include "VideoSim.h"

namespace picsim {

// An entry that holds no words counts as missing, so reading its first word is never attempted.
int State::value(int cmd, int def) const {
    auto it = layer.find(cmd);
    return it != layer.end() && !it->second.empty() ? it->second[0] : def;
}

int State::videoValue(int cmd, int def) const {
    auto it = video.find(cmd);
    return it != video.end() ? it->second : def;
}

// The visible states are compared by content, not by pointer, so two separate captures with the
// same values are equal. Renderer::render relies on this to keep its still frame.
bool State::operator==(const State& o) const {
    const bool sameVisible = visible == o.visible || (visible && o.visible && *visible == *o.visible);
    return layer == o.layer && video == o.video && thermal == o.thermal && label == o.label &&
           hour == o.hour && minute == o.minute && sameVisible;
}

// Copies the values, so the state stays as it was at this moment. The minute is part of it:
// captures either side of a minute change compare unequal. The visible state is left null for the
// caller to fill.
State capture(int iaChannel, const SimVideoStreamModule* video, int videoChannel, bool thermal, int label) {
    State s;
    for (auto& [cmd, words] : iasim::valuesOf(iaChannel)) {
        s.layer.emplace(cmd, std::vector<int32_t>(words.begin(), words.end()));
    }
    if (video != nullptr) {
        s.video = video->lastValues(videoChannel);
    }
    s.thermal = thermal;
    s.label = label;
    const KTDateTime now = KTDeviceTime::getCurrentTime();
    s.hour = now.wHour;
    s.minute = now.wMinute;
    return s;
}

void setKey(State& s, unsigned key, int value) {
    const keyfacts::KeyRow row = keyfacts::rowOf(key);
    const bool videoOnly = (key >= KEY_MIXSTREAM_DISTANCE && key <= KEY_MIXSTREAM_TYPE &&
                            key != KEY_MIXSTREAM_THERMAL_TO_VISION_SYNC_FOV) ||
                           (s.thermal && (key == KEY_NONE_COLOR_MODE || key == KEY_TEMPERATURE_STRIP_SWITCH));
    if (videoOnly) {
        s.video[static_cast<int>(key)] = value;
        return;
    }
    // A key with no named row, or whose row has command 0, is stored under its own number.
    const int cmd = static_cast<int>(row.name != nullptr && row.cmd != 0 ? row.cmd : key);
    // The switching times travel as one record; each key holds its own field.
    const bool timeField = key >= KEY_DTN_H && key <= KEY_NTD_M;
    // The key's distance from KEY_DTN_H is its word: KEY_DTN_H + 2 writes words[2], growing a
    // shorter record with zeros and keeping the fields already set.
    const size_t field = timeField ? key - KEY_DTN_H : 0;
    std::vector<int32_t>& words = s.layer[cmd];
    if (words.size() <= field) {
        words.resize(field + 1, 0);
    }
    words[field] = value;
}

int frameRate(const State& s) {
    // Only the frame rate is taken from the result; 16 x 9 just gives resolve() a size to work
    // with.
    return resolve(s, 16, 9).fps;
}

void frameSize(const State& s, int width, int height, int& outWidth, int& outHeight) {
    // Any value but 0 turns the frame: 1280 x 720 becomes 720 x 1280.
    const bool corridor = s.value(static_cast<int>(cmdNumber(keyfacts::cmdOf(KEY_BEAWAY))), 0) != 0;
    outWidth = corridor ? height : width;
    outHeight = corridor ? width : height;
}

}  // namespace picsim
