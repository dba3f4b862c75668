/*
 * Runs the server binary as a child process against a throwaway copy of the demo device tree, so
 * tests can talk to it over HTTP and inspect what it leaves behind. Starting forks the child,
 * drains its stdout on a reader thread and takes the port from the address printed there. Stopping
 * signals the child, reaps it, then joins the reader and closes the pipe. A second start needs a
 * stop first, because the reader thread must be joined before it is replaced.
 */
#include "ServeProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

ServeProcess::ServeProcess() {
    char tmpl[] = "/tmp/sensorctl-serve.XXXXXX";
    m_dir = mkdtemp(tmpl);
    m_root = m_dir + "/device";
    fs::copy(SENSOR_DEMO_DEVICE, m_root, fs::copy_options::recursive);
}

ServeProcess::~ServeProcess() {
    stop(SIGKILL);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_dir, ec);
}

bool ServeProcess::start(const std::vector<std::string>& args, const std::string& listen) {
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    // The options after the word, where the server's own (--rtsp-port) are read too.
    std::vector<std::string> argv = {m_program, "--root", m_root, "serve"};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const std::string& a : {std::string("--listen"), listen}) {
        argv.push_back(a);
    }
    const std::string errPath = m_dir + "/stderr";
    const std::string home = m_dir + "/home";
    m_status = -1;
    m_pid = fork();
    if (m_pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // Append mode keeps the stderr of earlier runs in the same directory.
        FILE* e = freopen(errPath.c_str(), "a", stderr);
        (void)e;
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_STATE_HOME", home.c_str(), 1);
        std::vector<char*> cargv;
        cargv.reserve(argv.size() + 1);
        for (std::string& a : argv) {
            cargv.push_back(&a[0]);
        }
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        // Reached only if execv fails; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    // While the parent held this write end, the reader would never see end of file and the join in
    // stop() would hang.
    close(fds[1]);
    m_outFd = fds[0];
    m_port = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_out.clear();
    }
    m_reader = std::thread([this] {
        char buf[4096];
        ssize_t n;
        while ((n = read(m_outFd, buf, sizeof buf)) > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_out.append(buf, static_cast<size_t>(n));
        }
    });
    const std::string address = "http://127.0.0.1:";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = out();
        const size_t at = text.find(address);
        if (at != std::string::npos && text.find('/', at + address.size()) != std::string::npos) {
            m_port = atoi(text.c_str() + at + address.size());
            return true;
        }
        int status;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The child is reaped here, so clearing the pid keeps stop() from signalling a number
            // the system may reuse.
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int ServeProcess::stop(int signal) {
    int result = m_pid > 0 ? -1 : m_status;
    if (m_pid > 0) {
        kill(m_pid, signal);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // A normal exit gives its own code, a signal death 128 plus the signal: SIGKILL,
                // 9, gives 137.
                result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Still -1 means the 30 seconds ran out; the child is killed, and -1 is kept as the
        // result.
        if (result < 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
        m_status = result;
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
    // Closed only after the join, since the reader uses this descriptor until its read ends.
    if (m_outFd >= 0) {
        close(m_outFd);
        m_outFd = -1;
    }
    return result;
}

httplib::Client ServeProcess::client() const {
    httplib::Client c("127.0.0.1", m_port);
    c.set_read_timeout(30);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    return c;
}

std::string ServeProcess::out() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_out;
}

std::string ServeProcess::err() const {
    return readAll(m_dir + "/stderr");
}

std::string ServeProcess::schemeFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_root + "/mnt/mtd/code/config_file")) {
        names.push_back(e.path().string());
    }
    // Directory iteration order is unspecified; sorting makes two snapshots comparable.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) {
        out += n + "\n" + readAll(n) + "\n";
    }
    return out;
}

// Replaces only the first match; without one it returns false and leaves the file untouched.
bool ServeProcess::edit(const std::string& path, const std::string& from, const std::string& to) const {
    const std::string file = m_root + "/" + path;
    std::string text = readAll(file);
    const size_t at = text.find(from);
    if (at == std::string::npos) {
        return false;
    }
    text.replace(at, from.size(), to);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here lets a failed write show in the result.
    return static_cast<bool>(out.flush());
}
