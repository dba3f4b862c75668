// Device paths: the device's files placed under $SENSOR_ROOT when it is set, and
// the shell quoting of a path.
#include "DevicePath.h"

#include <cstdlib>

std::string deviceRoot() {
    const char* root = getenv("SENSOR_ROOT");
    if (root == nullptr || *root == '\0') {
        return std::string();
    }
    std::string r(root);
    while (r.size() > 1 && r.back() == '/') {
        r.pop_back();
    }
    return r;
}

std::string devicePath(const std::string& path) {
    const std::string root = deviceRoot();
    if (root.empty() || path.empty() || path[0] != '/') {
        return path;
    }
    return root + path;
}

std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}
