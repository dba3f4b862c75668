// sy_system: a shell command in its own process group, ended at its timeout.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "HostServices.h"
#include "HostState.h"

extern char** environ;

// Returns the shell's exit code, so "exit 3" gives 3, or -1 for a null command, a failed spawn or
// wait, a timeout or death by a signal. The timeout is in seconds; 0 or less waits without limit.
int sy_system(const char* command, int timeout) {
    if (command == nullptr) {
        return -1;
    }
    hostsim::detail::recordSystemCommand(command);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so that a timeout can end the whole command.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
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
        const pid_t r = waitpid(pid, &status, timeout > 0 ? WNOHANG : 0);
        if (r == pid) {
            break;
        }
        if (r < 0 && errno != EINTR) {
            return -1;
        }
        // Tested after waitpid, so a command found finished in this pass still reports its own
        // status even if the deadline has passed.
        if (timeout > 0 && std::chrono::steady_clock::now() >= deadline) {
            // The negative pid signals the whole group, including children the shell started. The
            // blocking waitpid then reaps the shell, which would otherwise stay a zombie.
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
