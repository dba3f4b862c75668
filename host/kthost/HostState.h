// State shared by the stand-in's pieces and the test controls.
#pragma once

#include <string>

#include "HostControl.h"

namespace hostsim {
namespace detail {

struct FaultMatch {
    bool found = false;
    int err = 0;
    unsigned bytes = 0;
};

// The first fault of this kind whose path part occurs in path.
FaultMatch findFileFault(const std::string& path, FileFault kind);

// The whole file through KTFile (so file faults apply); false on any failure.
bool readWholeFile(const std::string& path, std::string& text);

// Fixed clock: true and hour/minute when setClock is in force.
bool fixedClock(int& hour, int& minute);

void recordWait(long long micros);
void recordSystemCommand(const std::string& command);

}  // namespace detail
}  // namespace hostsim
