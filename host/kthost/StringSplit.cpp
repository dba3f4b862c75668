// StringHandler::split, and the test control that makes it append.
#include <atomic>
#include <string>
#include <vector>

#include "HostControl.h"
#include "HostServices.h"

namespace {

std::atomic<bool> g_bSplitAppends(false);

}  // namespace

void hostsim::setSplitAppends(bool appends) {
    g_bSplitAppends = appends;
}

// n separators found give n + 1 parts, empty ones included: "a::b" at ":" gives "a", "" and "b",
// and an empty text gives one empty part.
void StringHandler::split(const std::string& text, std::vector<std::string>& parts,
                          const std::string& separator) {
    if (!g_bSplitAppends) {
        parts.clear();
    }
    // An empty separator would match at start every time without moving it, and the loop would
    // never end.
    if (separator.empty()) {
        parts.push_back(text);
        return;
    }
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(separator, start);
        if (pos == std::string::npos) {
            parts.push_back(text.substr(start));
            return;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
}
