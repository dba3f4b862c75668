// KTLogger: the host's log files.
#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include "HostServices.h"
#include "HostState.h"

namespace {

// Loggers are short-lived and many threads report; one lock keeps rotation whole.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

// Returns -1 when the file cannot be examined, for example before the first line is written;
// writeLog then skips rotation.
long long fileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<long long>(st.st_size);
}

std::string rotatedName(const std::string& path, unsigned index) {
    return index == 0 ? path : path + "." + std::to_string(index);
}

// path -> path.1 -> ... keeping `count` files in all, path itself included.
void rotate(const std::string& path, unsigned count) {
    if (count <= 1) {
        std::remove(path.c_str());
        return;
    }
    // The oldest file goes first, then the names shift from the highest index down so that each
    // target is already free. With count 3, path.2 is removed, path.1 becomes path.2 and path
    // becomes path.1.
    std::remove(rotatedName(path, count - 1).c_str());
    for (unsigned i = count - 1; i > 0; --i) {
        std::rename(rotatedName(path, i - 1).c_str(), rotatedName(path, i).c_str());
    }
}

}  // namespace

KTLogger::KTLogger() : m_nSize(0), m_nCount(0) {}

KTLogger::~KTLogger() {}

// Only stores the settings; the file is opened anew for each line. A rejected path clears the old
// one, which makes writeLog return false.
bool KTLogger::init(const char* path, unsigned size, unsigned count) {
    if (path == nullptr || *path == '\0') {
        m_strPath.clear();
        return false;
    }
    m_strPath = path;
    m_nSize = size;
    m_nCount = count;
    return true;
}

bool KTLogger::writeLog(const char* tag, const char* text) {
    if (m_strPath.empty()) {
        return false;
    }
    std::string line = (tag != nullptr && *tag != '\0') ? std::string(tag) + " " : std::string();
    std::string body = text != nullptr ? text : "";
    // One trailing newline is dropped because one is added below.
    if (!body.empty() && body.back() == '\n') {
        body.pop_back();
    }
    line += body;
    // A single line never exceeds the size bound.
    if (m_nSize > 0 && line.size() + 1 > m_nSize) {
        line.resize(m_nSize - 1);
    }
    line += '\n';

    // Injected faults, as for KTFile.
    using hostsim::FileFault;
    using hostsim::detail::findFileFault;
    if (findFileFault(m_strPath, FileFault::FailOpen).found ||
        findFileFault(m_strPath, FileFault::WriteError).found) {
        return false;
    }
    const hostsim::detail::FaultMatch shortWrite = findFileFault(m_strPath, FileFault::ShortWrite);
    const bool bCut = shortWrite.found && shortWrite.bytes < line.size();
    if (bCut) {
        line.resize(shortWrite.bytes);
    }
    // Held over the size check, the rotation and the append; otherwise two threads could both see
    // a full file and rotate twice.
    std::lock_guard<std::mutex> lock(logMutex());
    const long long current = fileSize(m_strPath);
    // With a size of 100 and 90 bytes in the file, a 10-byte line still fits and an 11-byte one
    // rotates first.
    if (m_nSize > 0 && current > 0 && static_cast<unsigned long long>(current) + line.size() > m_nSize) {
        rotate(m_strPath, m_nCount);
    }
    FILE* fp = std::fopen(m_strPath.c_str(), "ab");
    if (fp == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(line.data(), 1, line.size(), fp) == line.size();
    // fclose stands first so that it runs even after a failed write. It also flushes the buffer,
    // so a full device may only show here.
    return (std::fclose(fp) == 0) && ok && !bCut;
}
