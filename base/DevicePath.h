// Device paths under a settable root.
#pragma once

#include <string>

// The path as the device names it, placed under $SENSOR_ROOT when that is set.
std::string devicePath(const std::string& path);

// The root directory ("" when none is set).
std::string deviceRoot();

// `text` quoted for a POSIX shell.
std::string shellQuote(const std::string& text);
