/*
 * Splits strings, counts references and runs shell commands for the host. StringHandler::split
 * consults a process-wide atomic flag, set through setSplitAppends, to decide whether earlier
 * results in the output vector survive. RefCountManager creates and deletes the ref_count objects;
 * their lock() and unLock() are for callers, as the counting methods do not take the mutex
 * themselves. sy_system shares no state with these: it records the command, spawns a shell and
 * waits for its exit or the timeout.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "HostServices.h"
#include "HostState.h"
#include "RefCount.h"

extern char** environ;

namespace {

std::atomic<bool> g_bSplitAppends(false);

}  // namespace

void hostsim::setSplitAppends(bool appends) {
    g_bSplitAppends = appends;
}

void StringHandler::split(const std::string& text, std::vector<std::string>& parts,
                          const std::string& separator) {
    if (!g_bSplitAppends) {
        parts.clear();
    }
    if (separator.empty()) {
        parts.push_back(text);
        return;
    }
    // start is where the next part begins: "a,b" split at "," finds 1, stores "a", moves start to
    // 2, finds nothing more and stores the rest, "b".
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(separator, start);
        if (pos == std::string::npos) {
            parts.push_back(text.substr(start));
            return;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
}

int ref_count::lock() {
    m_mutex.lock();
    return 0;
}

void ref_count::unLock() {
    m_mutex.unlock();
}

int ref_count::inc_reference() const {
    if (m_nCount <= 0) {
        return 0;
    }
    return ++m_nCount;
}

int ref_count::dec_reference() {
    // The count stops at 0, so a surplus release returns 0 again instead of going negative.
    // Nothing is deleted here.
    if (m_nCount > 0) {
        --m_nCount;
    }
    return m_nCount;
}

RefCountManager* RefCountManager::getInstance() {
    static RefCountManager manager;
    return &manager;
}

ref_count* RefCountManager::retrieveRefCount(void* object, const char* /*typeName*/) {
    return new ref_count(object);
}

void RefCountManager::returnbackRefCount(ref_count* count, const char* /*typeName*/) {
    delete count;
}

int sy_system(const char* command, int timeout) {
    if (command == nullptr) {
        return -1;
    }
    hostsim::detail::recordSystemCommand(command);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so that a timeout can end the whole command.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 gives the child a group whose id is its own pid, which kill(-pid) below relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    char sh[] = "sh";
    char dashC[] = "-c";
    std::string cmd(command);
    char* argv[] = {sh, dashC, &cmd[0], nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return -1;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout > 0 ? timeout : 0);
    int status = 0;
    for (;;) {
        // With a positive timeout the call polls and returns 0 while the shell runs; otherwise it
        // blocks until the shell ends.
        const pid_t r = waitpid(pid, &status, timeout > 0 ? WNOHANG : 0);
        if (r == pid) {
            break;
        }
        if (r < 0 && errno != EINTR) {
            return -1;
        }
        if (timeout > 0 && std::chrono::steady_clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        if (r == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
