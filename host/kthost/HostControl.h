// Controls of the host stand-in for tests and the simulator.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

namespace hostsim {

// Device clock: fixed at hour:minute until clearClock().
void setClock(int hour, int minute);
void clearClock();

// KetraTime::wait sleeps span x scale (0: returns at once). Default 1.
void setWaitScale(double scale);
double waitScale();
// Number of KetraTime::wait calls and the sum of requested spans in microseconds.
long waitCount();
long long waitedMicros();
void resetWaitStats();

// File faults, matched on a substring of the path given to KTFile::open (and
// of the path of a KTLogger, and of the files the machine information and
// module configuration parsers read).
enum class FileFault {
    FailOpen,      // open returns false with errno = err
    FailOpenRead,  // the same for an open for reading only
    ShortWrite,    // write moves at most `bytes` bytes and reports that count
    WriteError,    // write fails with errno = err and returns -1
    FailRead,      // read returns -1 with errno = err
    ShortRead,     // read moves at most `bytes` bytes and reports that count
    FailLength,    // getLength returns -1 with errno = err
    // write moves at most `bytes` bytes, flushes them and ends the process at
    // once with kCutExitStatus, as a power cut in the middle of the write would
    CrashAfterBytes,
};
// Exit status of a process ended by CrashAfterBytes.
const int kCutExitStatus = 86;
// A fault applies `times` times (0: until cleared).
void injectFileFault(const std::string& pathPart, FileFault kind, int err = EIO, unsigned bytes = 0,
                     unsigned times = 0);
void clearFileFaults();

// StringHandler::split appends to the parts it is given instead of replacing
// them, as a host's split may. Default false.
void setSplitAppends(bool appends);

// fsync calls of the process, in order, while recording is on: the path of
// each synced descriptor, a directory's with a trailing '/'. recordSyncs
// clears what was recorded.
void recordSyncs(bool on);
std::vector<std::string> syncedPaths();

// Commands passed to sy_system, in order.
std::vector<std::string> systemCommands();
void clearSystemCommands();

}  // namespace hostsim
