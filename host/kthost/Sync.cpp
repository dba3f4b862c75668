// fsync for the processes that load the stand-in: while recording is on, each
// call notes the path of the descriptor it syncs; then the system syncs it.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "HostControl.h"

namespace {

struct Syncs {
    std::mutex mutex;
    bool recording = false;
    std::vector<std::string> paths;
};

Syncs& syncs() {
    static Syncs s;
    return s;
}

// The path the descriptor names, with a '/' after a directory's.
std::string pathOf(int fd) {
    char link[32];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    const ssize_t n = readlink(link, buf, sizeof(buf) - 1);
    std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "fd " + std::to_string(fd);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        path += '/';
    return path;
}

}  // namespace

extern "C" int fsync(int fd) {
    Syncs& s = syncs();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.recording)
            s.paths.push_back(pathOf(fd));
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace hostsim {

void recordSyncs(bool on) {
    Syncs& s = syncs();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.recording = on;
    s.paths.clear();
}

std::vector<std::string> syncedPaths() {
    Syncs& s = syncs();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.paths;
}

}  // namespace hostsim
