// The device tree sensorctl runs on, and the copies it makes of one.
#pragma once

#include <functional>
#include <string>

// $XDG_STATE_HOME/sensorctl, else ~/.local/state/sensorctl ("" when neither is known).
std::string stateDirectory();

// Makes `copy` a copy of `source` when it is missing or `reset` is set.
// Copies into a sibling first, lets `adjust` change that (when given) and
// renames it, so a broken copy is never used.
using AdjustCopy = std::function<bool(const std::string& dir, std::string& err)>;
bool prepareCopy(const std::string& source, const std::string& copy, bool reset, const AdjustCopy& adjust,
                 std::string& err);

// Removes what a device keeps of its own: scheme files and version stamp, the
// error log, the temporary files.
bool forgetDeviceState(const std::string& root, std::string& err);

// The directories a device has and the library writes into.
bool ensureDeviceDirectories(const std::string& root, std::string& err);

// A temporary directory, removed with everything in it by the destructor.
class TempDir {
  public:
    TempDir() = default;
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool create(const std::string& prefix, std::string& err);
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// machineinfo.ini text with its deviceType line set to `type` (added when missing).
std::string withDeviceType(const std::string& machineInfo, int type);

std::string readTextFile(const std::string& path);
bool writeTextFile(const std::string& path, const std::string& text);
