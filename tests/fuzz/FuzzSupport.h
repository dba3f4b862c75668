// Shared set-up of the fuzz targets: a private device root, the demo device
// and a controller initialised on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ISensorController.h"
#include "VideoSim.h"

namespace fuzzsupport {

// Creates a private root (under $TMPDIR, else /dev/shm, else /tmp), points
// SENSOR_ROOT at it, makes waits instant and fixes the clock at 12:00. The
// root is removed at exit unless SENSOR_FUZZ_KEEP_ROOT is 1.
const std::string& makeRoot();

// Copies the demo device tree into the root.
void copyDemoDevice();

// Absolute path of a device path under the root.
std::string rootPath(const std::string& devicePath);
void writeFile(const std::string& devicePath, const void* data, size_t size);
void writeFile(const std::string& devicePath, const std::string& content);
std::string readFile(const std::string& devicePath);
void removeFile(const std::string& devicePath);

// The first module configuration that moduleConfig.xml of the root gives the machine.
ModuleConfigure demoModuleConfigure();

// Clears what the simulators record, so that long runs do not grow.
void clearSimulatorLogs(SimVideoStreamModule& video);

// A controller of channel 1 on the root's device; its sensor thread is stopped
// so that only the fuzz input drives it. Never freed.
ISensorController& demoController(SimVideoStreamModule& video);

// The controller's tables and scheme selection, put back before every input so
// that each input runs on the state that init left.
class ControllerSnapshot {
  public:
    explicit ControllerSnapshot(ISensorController& ctrl);
    void restore();

  private:
    ISensorController& m_ctrl;
    std::string m_strBlock;
    int m_nCurScheme;
    int m_nLastScheme;
    int m_nParamMode;
    bool m_bSchemeByTime;
    bool m_bSchemeByDayNight;
};

// Aborts with a message when a property does not hold.
void require(bool ok, const char* what);

// Reads input bytes from the front.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size) {}
    uint8_t byte() { return m_nSize == 0 ? 0 : (--m_nSize, *m_pData++); }
    uint32_t word(int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        return v;
    }
    std::string rest() {
        std::string s(reinterpret_cast<const char*>(m_pData), m_nSize);
        m_nSize = 0;
        return s;
    }

  private:
    const uint8_t* m_pData;
    size_t m_nSize;
};

}  // namespace fuzzsupport
