// Shared fixture pieces: a fresh device root per test and reset simulators.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "HostControl.h"
#include "IaSim.h"

namespace testsupport {

// Creates a fresh temporary directory and points SENSOR_ROOT at it.
class TempRoot {
  public:
    TempRoot();
    ~TempRoot();
    const std::string& path() const { return m_path; }
    // Absolute path of a device path under the root.
    std::string at(const std::string& devicePath) const { return m_path + devicePath; }
    // Copies the demo device tree into the root.
    void copyDemoDevice() const;
    // Writes the machine information file with these values.
    void writeMachineInfo(int deviceType, const std::string& model = "Hi3516EV300",
                          const std::string& code = "X1") const;
    void writeFile(const std::string& devicePath, const std::string& content) const;
    std::string readFile(const std::string& devicePath) const;
    bool exists(const std::string& devicePath) const;

  private:
    std::string m_path;
};

// Base fixture: temp root, simulators reset, clock fixed at 12:00, waits instant.
class SensorTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    TempRoot* root() { return m_root; }

  private:
    TempRoot* m_root = nullptr;
};

// Captures standard output for the lifetime of the object.
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    std::string take();  // stops capturing and returns what was printed

  private:
    bool m_bActive;
};

// How often `part` occurs in `text` (overlapping occurrences count).
inline int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

}  // namespace testsupport
