#include "TreeLock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// The PID written in the lock file; 0 when there is none (yet).
long readHolder(int fd) {
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) {
        return 0;
    }
    return strtol(text, nullptr, 10);
}

}  // namespace

TreeLock::~TreeLock() {
    if (m_fd >= 0) {
        // The file stays, empty; the lock goes with the descriptor.
        (void)!ftruncate(m_fd, 0);
        close(m_fd);
    }
}

bool TreeLock::take(const std::string& root, long& holder, std::string& err) {
    holder = 0;
    err.clear();
    const std::string path = root + "/tmp/sensorctl.lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = "cannot open the lock file '" + path + "': " + strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The holder writes its PID right after it has the lock.
        for (int tries = 0; tries < 50 && holder == 0; ++tries) {
            holder = readHolder(fd);
            if (holder == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        close(fd);
        return false;
    }
    const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
    // Without the PID the lock holds all the same; another run then names none.
    (void)!ftruncate(fd, 0);
    (void)!pwrite(fd, pid.data(), pid.size(), 0);
    m_fd = fd;
    return true;
}

bool onlyReadsTree(const std::vector<Words>& commands) {
    for (const Words& w : commands) {
        if (w.empty()) {
            continue;
        }
        const std::string& name = w[0];
        if (name == "flush" || name == "reset" || name == "import" || (name == "debug" && w.size() > 1)) {
            return false;
        }
    }
    return true;
}
