// The fixture pieces shared by the tests: device roots and simulator resets.
#include "TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "DevicePath.h"

namespace fs = std::filesystem;

namespace testsupport {

// Gives a test its own directory in place of the device's file system and sets the simulators to a
// known state. TempRoot publishes the directory in SENSOR_ROOT, and its destructor withdraws the
// variable before deleting the tree. SensorTest creates the root first in SetUp and deletes it
// last in TearDown. If mkdtemp fails, m_path stays empty and SENSOR_ROOT is not set.
TempRoot::TempRoot() {
    // Must be a writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/sensor-test-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    m_path = dir;
    // The directories a camera's flash always has.
    for (const char* d : {"/tmp", "/mnt/mtd/log", kSchemeDir}) {
        fs::create_directories(m_path + d);
    }
    setenv("SENSOR_ROOT", m_path.c_str(), 1);
}

TempRoot::~TempRoot() {
    unsetenv("SENSOR_ROOT");
    // The error_code form of remove_all reports failures here instead of throwing from a
    // destructor.
    std::error_code ec;
    if (!m_path.empty())
        fs::remove_all(m_path, ec);
}

void TempRoot::copyDemoDevice() const {
    fs::copy(SENSOR_DEMO_DEVICE, m_path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void TempRoot::writeMachineInfo(int deviceType, const std::string& model, const std::string& code) const {
    std::ostringstream os;
    os << "# machine information\n"
       << "deviceType=" << deviceType << "\n"
       << "hardwareModel=" << model << "\n"
       << "hardwareCode=" << code << "\n";
    writeFile(kMachineInfoFile, os.str());
}

void TempRoot::writeFile(const std::string& devicePath, const std::string& content) const {
    fs::path p = at(devicePath);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TempRoot::readFile(const std::string& devicePath) const {
    // A missing file reads as an empty string, just like an empty one; exists tells them apart.
    std::ifstream in(at(devicePath), std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

bool TempRoot::exists(const std::string& devicePath) const {
    return fs::exists(at(devicePath));
}

void SensorTest::SetUp() {
    m_root = new TempRoot();
    iasim::reset();
    hostsim::clearFileFaults();
    hostsim::clearSystemCommands();
    hostsim::setSplitAppends(false);
    // A fixed clock keeps results independent of the time of the run.
    hostsim::setClock(12, 0);
    hostsim::setWaitScale(0);
    hostsim::resetWaitStats();
}

void SensorTest::TearDown() {
    hostsim::clearFileFaults();
    hostsim::clearClock();
    hostsim::setWaitScale(1);
    delete m_root;
    m_root = nullptr;
}

StdoutCapture::StdoutCapture() : m_bActive(true) {
    // Pushes out text buffered earlier, so that it does not end up in the capture.
    fflush(stdout);
    ::testing::internal::CaptureStdout();
}

StdoutCapture::~StdoutCapture() {
    if (m_bActive)
        take();
}

std::string StdoutCapture::take() {
    // The capture can be taken once; later calls give an empty string.
    if (!m_bActive)
        return "";
    fflush(stdout);
    m_bActive = false;
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace testsupport
