/*
 * Finds and reads the scheme data of the session's current channel. The camera number and device
 * type choose the file name, and a scheme file is a plain run of key and value words. Row order
 * comes from the scheme 0 file, with the style as the fallback. The style is parsed on first use
 * and kept until forgetStyle is called, so it must be dropped when the channel changes.
 */
#include "Session.h"

#include <cstdio>
#include <fstream>
#include <iterator>

bool isThermalPair(int type) {
    return type == 13 || type == 14 || type == 17 || type == 19 || type == 23;
}

bool Session::thermal() const {
    return cameraId() == 2 && isThermalPair(deviceType);
}

// For device type 19 and scheme 3, channel 1 gives sensor1_3.cfg and channel 2 gives
// sensor-thermal3.cfg.
std::string Session::schemeFile(int scheme) const {
    char name[64];
    if (thermal()) {
        snprintf(name, sizeof name, "sensor-thermal%d.cfg", scheme);
    } else {
        snprintf(name, sizeof name, "sensor%d_%d.cfg", cameraId(), scheme);
    }
    return root + "/mnt/mtd/code/config_file/" + name;
}

const StyleDoc& Session::style() {
    if (!m_style) {
        m_style.reset(new StyleDoc);
        m_style->parse(ctl().getUIStyleFile());
    }
    return *m_style;
}

// Records are appended to whatever out already holds, and size is set only on success.
bool readSchemeRecords(const std::string& path, std::vector<std::pair<uint32_t, uint32_t>>& out,
                       size_t& size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Runs from the highest byte down because the words are little-endian: 10 01 00 00 reads as
    // 0x110, or 272.
    auto word = [&](size_t at) {
        uint32_t v = 0;
        for (int b = 3; b >= 0; --b) {
            v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(b)]);
        }
        return v;
    };
    // Stops at the last whole record: 20 bytes give two records, and size still tells the caller
    // about the 4 left over.
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        out.emplace_back(word(at), word(at + 4));
    }
    size = bytes.size();
    return true;
}

std::vector<unsigned> Session::rowKeys() {
    std::vector<std::pair<uint32_t, uint32_t>> records;
    size_t size = 0;
    std::vector<unsigned> keys;
    if (readSchemeRecords(schemeFile(0), records, size)) {
        for (const auto& rec : records) {
            keys.push_back(rec.first);
        }
    }
    // Covers a file too short for one record as well as one that cannot be read.
    if (keys.empty()) {
        for (const auto& rec : style().records()) {
            keys.push_back(rec.first);
        }
    }
    return keys;
}
