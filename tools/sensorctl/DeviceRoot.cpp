/*
 * Prepares the directory tree that serves as the device's file system. A lasting copy of the demo
 * device can be made in the user's state directory, and a RootOverlay gives a temporary view of a
 * root in which one file has other content while the rest is linked. The text helpers fit that
 * use: read a file, change its device type, and hand the result to the overlay as content. Most
 * failures come back as false with a message in err.
 */
#include "DeviceRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

// A relative value counts as unset, so the result is either an absolute path or empty when neither
// variable serves.
std::string stateDirectory() {
    const char* xdg = getenv("XDG_STATE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/sensorctl";
    }
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/sensorctl";
    }
    return "";
}

bool prepareStateCopy(const std::string& demo, const std::string& device, bool reset, std::string& err) {
    std::error_code ec;
    // An existing copy is kept with whatever was changed in it; only a reset replaces it.
    if (!reset && fs::is_directory(device, ec)) {
        return true;
    }
    if (!fs::is_directory(demo, ec)) {
        err = "demo device '" + demo + "' not found; use --root DIR";
        return false;
    }
    const fs::path target(device);
    fs::create_directories(target.parent_path(), ec);
    // The copy is built beside the target, so the rename stays within one directory and a failed
    // copy leaves the old device as it was.
    const fs::path fresh = target.parent_path() / (target.filename().string() + ".new");
    fs::remove_all(fresh, ec);
    fs::copy(demo, fresh, fs::copy_options::recursive, ec);
    if (ec) {
        err = "cannot copy the demo device to '" + fresh.string() + "': " + ec.message();
        fs::remove_all(fresh, ec);
        return false;
    }
    // A rename cannot replace a directory that has contents, so the old one goes first.
    fs::remove_all(target, ec);
    fs::rename(fresh, target, ec);
    if (ec) {
        err = "cannot create '" + device + "': " + ec.message();
        return false;
    }
    return true;
}

bool ensureDeviceDirectories(const std::string& root, std::string& err) {
    // The names have no leading slash, because joining an absolute path would drop the root.
    for (const char* dir : {"tmp", "mnt/mtd/log", "mnt/mtd/code/config_file"}) {
        std::error_code ec;
        fs::create_directories(fs::path(root) / dir, ec);
        if (ec) {
            err = "cannot create '" + (fs::path(root) / dir).string() + "': " + ec.message();
            return false;
        }
    }
    return true;
}

RootOverlay::~RootOverlay() {
    if (!m_path.empty()) {
        std::error_code ec;
        fs::remove_all(m_path, ec);  // links only, never what they point to
    }
}

// For "a/b.ini" the view gets links to everything in the root except "a", a real directory "a"
// with links to all in it except "b.ini", and then the new file. relPath must be relative, or the
// joins would leave the root.
bool RootOverlay::create(const std::string& root, const std::string& relPath, const std::string& content,
                         std::string& err) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sensorctl-run-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) {
        err = "cannot create a temporary directory from '" + templ + "'";
        return false;
    }
    m_path = templ;
    fs::path real(root);
    fs::path view(m_path);
    std::error_code ec;
    const fs::path rel(relPath);
    for (auto it = rel.begin(); it != rel.end(); ++it) {
        const std::string part = it->string();
        if (fs::is_directory(real, ec)) {
            for (const auto& entry : fs::directory_iterator(real, ec)) {
                if (entry.path().filename() != part) {
                    fs::create_symlink(entry.path(), view / entry.path().filename(), ec);
                    if (ec) {
                        err = "cannot link '" + entry.path().string() + "': " + ec.message();
                        return false;
                    }
                }
            }
        }
        real /= part;
        view /= part;
        if (std::next(it) == rel.end()) {
            std::ofstream out(view, std::ios::binary);
            out << content;
            if (!out) {
                err = "cannot write '" + view.string() + "'";
                return false;
            }
        } else {
            fs::create_directory(view, ec);
        }
    }
    return true;
}

std::string withDeviceType(const std::string& machineInfo, int type) {
    std::istringstream in(machineInfo);
    std::string line;
    std::string out;
    bool done = false;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        // The 10 is the length of "deviceType". Only blanks may stand between it and the equals
        // sign, so "deviceTypeX=1" is left alone.
        if (start != std::string::npos && line.compare(start, 10, "deviceType") == 0 &&
            line.find('=', start) != std::string::npos &&
            line.find_first_not_of(" \t", start + 10) == line.find('=', start)) {
            line = "deviceType=" + std::to_string(type);
            done = true;
        }
        out += line + "\n";
    }
    // Without a matching line the setting is appended, so empty input still gives one.
    if (!done) {
        out += "deviceType=" + std::to_string(type) + "\n";
    }
    return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
