// Services of the host's base library that the controller calls.
// The host supplies their code at load time; host/ holds a stand-in for PC builds.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Function.h"
#include "SensorTypes.h"

// Error log writer: appends one tagged line per writeLog.
class KTLogger {
  public:
    KTLogger();
    ~KTLogger();
    bool init(const char* path, unsigned size, unsigned count);
    bool writeLog(const char* tag, const char* text);

  private:
    std::string m_strPath;
    unsigned m_nSize;
    unsigned m_nCount;
};

// Binary and text file; the destructor closes a file left open.
class KTFile {
  public:
    // Separate bits that are combined with |: write plus truncate is 0x02 | 0x40 = 0x42, which
    // fits the unsigned char that open takes.
    enum {
        modeRead = 0x01,
        modeWrite = 0x02,
        modeTruncate = 0x40,
    };
    KTFile();
    ~KTFile();
    bool open(const char* name, unsigned char mode = modeRead);
    int read(char* buffer, unsigned length);
    // The buffer is not const, so a caller holding const text needs a cast or a writable copy.
    int write(char* buffer, unsigned length);
    INT64 getLength() const;
    void close();
    std::vector<std::string> ReadLines() const;
    FILE* getFileHandle();
    static std::string ReadOneLine(FILE* fp);

  private:
    // Copying is ruled out because two objects would otherwise close the same FILE*.
    KTFile(const KTFile&) = delete;
    KTFile& operator=(const KTFile&) = delete;
    FILE* m_fp;
    std::string m_strName;
};

// The controller's lock.
class KTMutex {
  public:
    KTMutex();
    ~KTMutex();
    void Lock(const char* file, int line);
    void Unlock(const char* file, int line);

  private:
    KTMutex(const KTMutex&) = delete;
    KTMutex& operator=(const KTMutex&) = delete;
    // A std::mutex is not recursive: a thread that holds this lock must not ask for it again. Code
    // running under the controller's lock therefore has to use the methods that take no lock.
    std::mutex m_mutex;
};

// A thread that calls its body again and again from start() to stop().
class GThread {
  public:
    // The callables are taken by value and share their targets with the caller's copies, so a
    // target lives as long as the thread object needs it. An object bound through bind_funcobj0 is
    // not kept alive that way.
    GThread(function<int> body, const std::string& name, function<int> second, function<int> third);
    virtual ~GThread();
    bool start();
    bool stop();
    // Static and without parameters, so its address fits the plain-function constructor of
    // function<int> and can fill the second or third slot.
    static int emptyFun();

  private:
    void run();
    function<int> m_body;
    function<int> m_second;
    function<int> m_third;
    std::string m_strName;
    // Destroying a std::thread that is still joinable ends the process, so it must be joined or
    // detached before this object goes.
    std::thread m_thread;
    std::atomic<bool> m_bRunning;
    std::mutex m_ctrlMutex;
};

class KetraTime {
  public:
    // The span is given in two parts: 1.5 s is KetraTime(1, 500000).
    KetraTime(long seconds, long microseconds);
    ~KetraTime();
    static void wait(const KetraTime& span);
    long seconds() const { return m_nSec; }
    long microseconds() const { return m_nUsec; }

  private:
    long m_nSec;
    long m_nUsec;
};

// Wall-clock record; the controller reads wHour and wMinute (fifth and sixth fields).
struct KTDateTime {
    // Eight 16-bit fields without padding, 16 bytes in all; wHour lies at byte 8 and wMinute at
    // byte 10. The host's code fills the record, so order and widths must not change.
    u16 wYear;
    u16 wMonth;
    u16 wDay;
    u16 wDayOfWeek;
    u16 wHour;
    u16 wMinute;
    u16 wSecond;
    u16 wMilliseconds;
};

class KTDeviceTime {
  public:
    static KTDateTime getCurrentTime();
};

class MachineInfo {
  public:
    MachineInfo();
    ~MachineInfo();
    int getDeviceType() const { return m_nDeviceType; }
    // This and the next getter return references into the object: copy the text if it must survive
    // a setter call or the object itself.
    const std::string& getHardwareModel() const { return m_strHardwareModel; }
    const std::string& getHardwareCode() const { return m_strHardwareCode; }
    void setDeviceType(int type) { m_nDeviceType = type; }
    void setHardwareModel(const std::string& model) { m_strHardwareModel = model; }
    void setHardwareCode(const std::string& code) { m_strHardwareCode = code; }

  private:
    int m_nDeviceType;
    std::string m_strHardwareModel;
    std::string m_strHardwareCode;
};

class SystemInfoParser {
  public:
    static bool parseMachineInfo(const std::string& path, MachineInfo& info);
};

class DeviceType {
  public:
    // The values are explicit and have gaps, so a new entry must not shift the others. Type 13,
    // for which the controller always uses channel 2, is THERMAL_DOUBLE_SENSOR_DEVICE.
    enum {
        IPCAMERA = 1,
        IPDOME = 4,
        LPR = 8,
        IPP = 9,
        FACE_DETECT = 11,
        THERMAL_DOUBLE_SENSOR_DEVICE = 13,
        THERMAL_DOUBLE_SENSOR_DOME_DEVICE = 14,
        VEHICLE_DETECT = 15,
        AIMULTI_OBJECT_DETECT = 16,
        BINOCULAR_DEVICE = 17,
        HUMAN_TEMPERATURE = 18,
        THERMAL_IPDOME = 19,
        FISHEYE = 20,
        THERMAL_DEVICE = 22,
        DOMECORE_THERMAL_DEVICE = 23,
        DOMECORE = 104,
    };
    DeviceType();
    ~DeviceType();
    void setDeviceTypeId(int id) { m_nId = id; }
    int getDeviceTypeId() const { return m_nId; }

  private:
    int m_nId;
};

class ModuleConfigure {
  public:
    ModuleConfigure();
    ~ModuleConfigure();
    ModuleConfigure(const ModuleConfigure&) = default;
    ModuleConfigure& operator=(const ModuleConfigure&) = default;
    int getModuleId() const { return m_nModuleId; }
    const std::string& getParameters() const { return m_strParameters; }
    const std::string& getDetail() const { return m_strDetail; }
    void setModuleId(int id) { m_nModuleId = id; }
    void setParameters(const std::string& text) { m_strParameters = text; }
    void setDetail(const std::string& text) { m_strDetail = text; }

  private:
    int m_nModuleId;
    std::string m_strParameters;
    std::string m_strDetail;
};

class ModuleConfigureParser {
  public:
    // Besides the file it needs the hardware model and code, the two texts a MachineInfo carries,
    // so the machine information has to be read first.
    static bool parse(const std::string& file, const std::string& hardwareModel,
                      const std::string& hardwareCode, std::vector<ModuleConfigure>& out);
};

class StringHandler {
  public:
    static void split(const std::string& text, std::vector<std::string>& parts, const std::string& separator);
    // The body stands at the end of this header, after sstream, because a template must be visible
    // to the code that instantiates it.
    template <class T>
    static bool str2type(const std::string& text, T& value);
};

// Runs a shell command; waits at most timeout seconds.
int sy_system(const char* command, int timeout);

class AVStreamParam {
  public:
    AVStreamParam() : m_nEncoderType(0), m_nHeight(0) {}
    AVStreamParam(int encoderType, int height) : m_nEncoderType(encoderType), m_nHeight(height) {}
    int getVideoEncoderType() const { return m_nEncoderType; }
    int getVideoHeight() const { return m_nHeight; }

  private:
    int m_nEncoderType;
    int m_nHeight;
};

class LimitedFramesWDRModeParam {
  public:
    LimitedFramesWDRModeParam();
    ~LimitedFramesWDRModeParam();
    int getLimitFramesModeId() const { return m_nModeId; }
    int getLimitWdr() const { return m_nLimitWdr; }
    int getLDCSupport() const { return m_nLdcSupport; }
    int getLDCSwitch() const { return m_nLdcSwitch; }
    // Replaces all four values together. They are all plain ints, so the compiler does not notice
    // two swapped arguments.
    void set(int modeId, int limitWdr, int ldcSupport, int ldcSwitch) {
        m_nModeId = modeId;
        m_nLimitWdr = limitWdr;
        m_nLdcSupport = ldcSupport;
        m_nLdcSwitch = ldcSwitch;
    }

  private:
    int m_nModeId;
    int m_nLimitWdr;
    int m_nLdcSupport;
    int m_nLdcSwitch;
};

class SensorZoomFocusParam {
  public:
    SensorZoomFocusParam();
    ~SensorZoomFocusParam();
    // The controller copies these settings in and out, so a change to a fetched copy has no effect
    // until it is set again.
    SensorZoomFocusParam(const SensorZoomFocusParam&) = default;
    SensorZoomFocusParam& operator=(const SensorZoomFocusParam&) = default;
    // While this is true, doIaCmd skips the lens commands 1536..1616 and still returns 0, so a 0
    // there does not prove that the lens moved.
    bool getLockZoomFocusEnable() const { return m_bLock; }
    void setLockZoomFocusEnable(bool lock) { m_bLock = lock; }

  private:
    bool m_bLock;
};

// The host's video stream module; the controller never owns it.
class VideoStreamModule {
  public:
    // The controller keeps only a pointer, so the module must outlive its use there. Calls also
    // come from the sensor thread, so an implementation has to guard its own state; as the methods
    // are const, that state must be mutable, as in SimVideoStreamModule.
    virtual ~VideoStreamModule() {}
    virtual int getAVStreamParams(std::vector<AVStreamParam>& streams) const = 0;
    // The answer matters to some callers: for WDR mode and capture offset it decides the result of
    // the command, while anti-shake goes by the layer's answer.
    virtual int notifySensorCommand(int channel, int command, int value) const = 0;
    virtual int getLimitedFramesWDRModeParam(int channel, LimitedFramesWDRModeParam& param) const = 0;
    // Building the settings page waits for this to turn false, for at most 1.5 s.
    virtual bool isBusy() const = 0;
};

#include <sstream>

// Reads one value from the start of the text and ignores what follows: for an int, "12abc" gives
// 12 and true. Text without a leading number fails, and so does a number too large for the type.
// Use the value only after true, since a failed read may already have overwritten it. For a
// std::string, reading stops at the first white space.
template <class T>
bool StringHandler::str2type(const std::string& text, T& value) {
    std::stringstream ss(text);
    ss >> value;
    return !ss.fail();
}
