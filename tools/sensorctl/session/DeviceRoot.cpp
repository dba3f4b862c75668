/*
 * Finds the state directory, builds and resets device trees on disk, and edits the machine info
 * text kept in them. prepareCopy builds a tree beside its destination and swaps it in at the end,
 * while forgetDeviceState deletes directories and has ensureDeviceDirectories put them back empty.
 * Functions that can fail return false, and those with an err parameter put the reason there.
 */
#include "DeviceRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

std::string stateDirectory() {
    const char* xdg = getenv("XDG_STATE_HOME");
    // A relative or empty value is passed over, so the result never depends on the working
    // directory.
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/sensorctl";
    }
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/sensorctl";
    }
    return "";
}

bool prepareCopy(const std::string& source, const std::string& copy, bool reset, const AdjustCopy& adjust,
                 std::string& err) {
    std::error_code ec;
    // An existing copy is kept as it is: neither the source nor adjust is looked at.
    if (!reset && fs::is_directory(copy, ec)) {
        return true;
    }
    if (!fs::is_directory(source, ec)) {
        err = "'" + source + "' not found; use --root DIR";
        return false;
    }
    const fs::path target(copy);
    fs::create_directories(target.parent_path(), ec);
    // For a copy at "/a/root" this is "/a/root.new". Sharing the parent directory lets the final
    // rename move the tree without copying it again.
    const fs::path fresh = target.parent_path() / (target.filename().string() + ".new");
    // Leftovers of an interrupted run would otherwise mix with the new files or make the copy
    // fail.
    fs::remove_all(fresh, ec);
    fs::copy(source, fresh, fs::copy_options::recursive, ec);
    if (ec) {
        err = "cannot copy '" + source + "' to '" + fresh.string() + "': " + ec.message();
        fs::remove_all(fresh, ec);
        return false;
    }
    if (adjust && !adjust(fresh.string(), err)) {
        fs::remove_all(fresh, ec);
        return false;
    }
    // The old copy goes only after copying and adjusting succeeded, so a failure before this point
    // leaves it intact. It has to go, since a directory can't be renamed onto one that has
    // content.
    fs::remove_all(target, ec);
    fs::rename(fresh, target, ec);
    if (ec) {
        err = "cannot create '" + copy + "': " + ec.message();
        return false;
    }
    return true;
}

// A directory that is already missing is no error for remove_all. The first real failure ends the
// loop, with the earlier directories already gone.
bool forgetDeviceState(const std::string& root, std::string& err) {
    for (const char* dir : {"mnt/mtd/code/config_file", "mnt/mtd/log", "tmp"}) {
        std::error_code ec;
        fs::remove_all(fs::path(root) / dir, ec);
        if (ec) {
            err = "cannot empty '" + (fs::path(root) / dir).string() + "': " + ec.message();
            return false;
        }
    }
    return ensureDeviceDirectories(root, err);
}

bool ensureDeviceDirectories(const std::string& root, std::string& err) {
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

TempDir::~TempDir() {
    if (!m_path.empty()) {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
}

bool TempDir::create(const std::string& prefix, std::string& err) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer. m_path is set
    // only on success, which leaves the destructor nothing to remove after a failure.
    if (mkdtemp(&templ[0]) == nullptr) {
        err = "cannot create a temporary directory from '" + templ + "'";
        return false;
    }
    m_path = templ;
    return true;
}

std::string withDeviceType(const std::string& machineInfo, int type) {
    std::istringstream in(machineInfo);
    std::string line;
    std::string out;
    bool done = false;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        // The first character after the name and any blanks must be the equals sign: "deviceType =
        // 3" matches, "deviceTypeName=3" doesn't. Each matching line is replaced whole, including
        // its indentation.
        if (start != std::string::npos && line.compare(start, 10, "deviceType") == 0 &&
            line.find('=', start) != std::string::npos &&
            line.find_first_not_of(" \t", start + 10) == line.find('=', start)) {
            line = "deviceType=" + std::to_string(type);
            done = true;
        }
        out += line + "\n";
    }
    if (!done) {
        out += "deviceType=" + std::to_string(type) + "\n";
    }
    return out;
}

// A file that can't be opened gives "", the same as an empty one.
std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool writeTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing first flushes the buffer, so that a write error showing up only then still counts in
    // the result.
    out.close();
    return !out.fail();
}
