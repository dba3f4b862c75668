// The device tree sensorctl runs on.
#pragma once

#include <string>

// $XDG_STATE_HOME/sensorctl, else ~/.local/state/sensorctl ("" when neither is known).
std::string stateDirectory();

// Makes `device` a copy of `demo` when it is missing or `reset` is set.
// Copies into a sibling first and renames, so a broken copy is never used.
bool prepareStateCopy(const std::string& demo, const std::string& device, bool reset, std::string& err);

// The directories a device has and the library writes into.
bool ensureDeviceDirectories(const std::string& root, std::string& err);

// A throw-away view of a root in which one file has other contents: real
// directories along the file's path, symbolic links to everything else, so all
// other reads and writes reach the real root. Removed by the destructor.
class RootOverlay {
  public:
    RootOverlay() = default;
    ~RootOverlay();
    RootOverlay(const RootOverlay&) = delete;
    RootOverlay& operator=(const RootOverlay&) = delete;

    // relPath: e.g. "mnt/mtd/code/factory_setting/machineinfo.ini".
    bool create(const std::string& root, const std::string& relPath, const std::string& content,
                std::string& err);
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// machineinfo.ini text with its deviceType line set to `type` (added when missing).
std::string withDeviceType(const std::string& machineInfo, int type);

std::string readTextFile(const std::string& path);
