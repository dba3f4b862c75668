// Shared set-up of the fuzz targets: a private device root, the demo device
// and a controller initialised on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ISensorController.h"
#include "VideoSim.h"

namespace fuzzsupport {

// Creates a private root (under $TMPDIR, else /dev/shm, else /tmp), points
// SENSOR_ROOT at it, makes waits instant and fixes the clock at 12:00. The
// root is removed at exit unless SENSOR_FUZZ_KEEP_ROOT is 1. With
// SENSOR_FUZZ_VERBOSE=1 the root has the error log's directory and the debug
// switch file sets level 7 (assertions off).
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

// The demo controller with its video module and the state init left, made
// on the first call (after makeRoot) and never freed.
struct DemoTarget {
    DemoTarget();
    SimVideoStreamModule video;
    ISensorController& ctrl;
    ControllerSnapshot snapshot;
};
DemoTarget& demoTarget();

// The pair-text parsers on `text`: the bounded parse into a 16-record table,
// the unbounded one, and the printed form parsed back.
void checkPairParsers(const std::string& text);

// Aborts with a message when a property does not hold.
void require(bool ok, const char* what);

// Cuts the part up to the next separator (or the end) off `text` and returns it.
std::string nextPart(std::string& text, char separator = '\x01');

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

// Configures the image-adjust layer's answers to the trimming from the input
// and returns the flags byte. Input: flags, command count, per command a
// selector and a record.
//   flags: bit 0 show WDR, bit 1 show LDC, bit 2 Beaway flag, bit 3 the
//          command-list query fails (the other bits are the caller's)
//   selector < the count of commands with rules of their own: one of them,
//          else the command is the next two bytes
//   record kind % 4: 0 a list (count, default, items), 1 a raw record (kind,
//          default, a 32-bit item count, items), 2 the range query fails,
//          3 no record
// Resets the layer first; `cmds` receives the command list.
uint8_t configureLayer(Reader& in, std::vector<u32>& cmds);

// What the process writes on standard output while it lives.
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    std::string take();  // stops capturing and returns what was written

  private:
    int m_nSaved;
    int m_nFd;
};

}  // namespace fuzzsupport
