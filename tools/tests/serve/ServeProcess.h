// A sensorctl serve process on a temporary copy of the demo device, on an
// ephemeral loopback port, and an HTTP client for it.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ServeProcess {
  public:
    // A fresh device root (the demo device copied) in a new temporary directory.
    ServeProcess();
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // The sensorctl program start() runs: the build's, unless set (a benchmark
    // comparing with another build).
    void setProgram(const std::string& path) { m_program = path; }
    // Starts `sensorctl --root ROOT serve [args] --listen LISTEN` and waits
    // for the address it prints. False when it did not come up.
    bool start(const std::vector<std::string>& args = {}, const std::string& listen = "127.0.0.1:0");
    // Sends the signal and waits; the exit status, -1 when it did not end.
    // Once stopped, the status of that stop.
    int stop(int signal = 15);

    int port() const { return m_port; }
    // The running process, -1 when none.
    int pid() const { return m_pid; }
    const std::string& root() const { return m_root; }
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
    httplib::Client client() const;
    // What the process printed so far.
    std::string out();
    std::string err() const;

    // Replaces the first `from` in a file of the device tree (a path under the
    // root) by `to`; false when the file cannot be read or written or has no `from`.
    bool edit(const std::string& path, const std::string& from, const std::string& to) const;

    // sha256-free snapshot: every file of the scheme directory and its bytes.
    std::string schemeFiles() const;

  private:
    std::string m_program = SENSORCTL_BIN;
    std::string m_dir;
    std::string m_root;
    int m_pid = -1;
    int m_port = 0;
    int m_status = -1;
    int m_outFd = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_out;
};
