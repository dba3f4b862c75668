// The abort path needs __assert_fail whatever the build type.
#undef NDEBUG
#include <assert.h>

#include "SensorReport.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DevicePath.h"
#include "HostServices.h"

std::atomic<int> g_nDebugLevel(1);
std::atomic<bool> g_bEnAssert(false);

namespace {

const unsigned kLogSize = 10240;
const unsigned kLogCount = 3;
const size_t kReportBuffer = 2048;

std::string vformat(const char* fmt, va_list ap) {
    char buf[kReportBuffer];
    int n = vsnprintf(buf, sizeof(buf), fmt ? fmt : "", ap);
    if (n < 0) {
        return std::string();
    }
    return std::string(buf);  // cut at the buffer's end when longer
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

std::string colorBlock(int attr, int color, const std::string& body) {
    return format("\033[%dm\033[%dm", attr, color) + body + "\033[0m";
}

std::string header(const char* tag, const char* file, const char* func, int line) {
    return format("%s file:%s fun:%s line:%d\n", tag, file, func, line);
}

void writeStdout(const std::string& text) {
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

void taggedLogged(const char* tag, int color, const char* file, const char* func, int line,
                  const std::string& msg) {
    writeStdout(colorBlock(0, color, header(tag, file, func, line) + msg));
    KTLogger logger;
    logger.init(devicePath(kErrorLogFile).c_str(), kLogSize, kLogCount);
    logger.writeLog(tag, format("file:%s fun:%s line:%d\n", file, func, line).c_str());
    logger.writeLog(tag, msg.c_str());
}

// The switch file under the current SENSOR_ROOT; the path is built again
// only when the variable has changed (per thread, so no lock is needed). While
// the variable's entry is the same string in the same place of the
// environment, its value is the one the path was built for.
struct SwitchPathCache {
    bool bKnown = false;
    char** ppEnv = nullptr;
    int nEntry = -1;  // position of the SENSOR_ROOT entry, -1 when unset
    const char* pEntry = nullptr;
    std::string strRoot;
    std::string strPath;
};

const char* debugSwitchPath() {
    // One object, so that a message costs one look-up of the thread's storage.
    thread_local SwitchPathCache t_cache;
    SwitchPathCache& c = t_cache;
    // The analyzer takes the thread's strings for ones that die here; they
    // live as long as the thread.
    if (c.bKnown && c.nEntry >= 0 && environ == c.ppEnv && environ[c.nEntry] == c.pEntry)
        return c.strPath.c_str();  // NOLINT(clang-analyzer-cplusplus.InnerPointer)

    static const char kName[] = "SENSOR_ROOT=";
    const size_t nName = sizeof(kName) - 1;
    c.ppEnv = environ;
    c.nEntry = -1;
    const char* root = "";
    // Without the variable (the device) this runs for every message: the
    // first letter is tested before the name.
    for (int i = 0; environ != nullptr && environ[i] != nullptr; ++i) {
        if (environ[i][0] == kName[0] && strncmp(environ[i], kName, nName) == 0) {
            c.nEntry = i;
            c.pEntry = environ[i];
            root = environ[i] + nName;
            break;
        }
    }
    if (!c.bKnown || c.strRoot != root) {
        c.strRoot = root;
        c.strPath = devicePath(kDebugSwitchFile);
        c.bKnown = true;
    }
    return c.strPath.c_str();  // NOLINT(clang-analyzer-cplusplus.InnerPointer)
}

}  // namespace

void updateDebugLevel() {
    const char* path = debugSwitchPath();
    // Each global is one word standing alone; no other memory is ordered by it.
    if (access(path, F_OK) != 0) {
        g_nDebugLevel.store(1, std::memory_order_relaxed);
        g_bEnAssert.store(false, std::memory_order_relaxed);
        return;
    }
    KTFile file;
    if (!file.open(path)) {
        return;
    }
    FILE* fp = file.getFileHandle();
    std::string line = KTFile::ReadOneLine(fp);
    g_nDebugLevel.store(line.empty() ? 1 : atoi(line.c_str()), std::memory_order_relaxed);
    line = KTFile::ReadOneLine(fp);
    g_bEnAssert.store(!line.empty() && atoi(line.c_str()) != 0, std::memory_order_relaxed);
    file.close();
}

bool sensorLevelAbove(int threshold) {
    updateDebugLevel();
    return g_nDebugLevel.load(std::memory_order_relaxed) > threshold;
}

void sensorPrintColor(int attr, int color, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    writeStdout(colorBlock(attr, color, msg));
}

void sensorPrintTagged(const char* tag, int attr, int color, const char* file, const char* func, int line,
                       const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    writeStdout(colorBlock(attr, color, header(tag, file, func, line) + msg));
}

void sensorReport(const char* condition, const char* file, const char* func, int line, const char* signature,
                  const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string followUp = vformat(fmt, ap);
    va_end(ap);
    const char* tag = "[sensor assert]";

    updateDebugLevel();
    if (g_nDebugLevel >= 0) {
        taggedLogged(tag, 31, file, func, line, format("%s   ~~~Assertion failed.\n", condition));
    }

    updateDebugLevel();
    if (g_nDebugLevel >= 0) {
        writeStdout(colorBlock(0, 31, followUp));
        KTLogger logger;
        logger.init(devicePath(kErrorLogFile).c_str(), kLogSize, kLogCount);
        logger.writeLog(tag, followUp.c_str());
    }

    if (g_bEnAssert) {
        __assert_fail("bRet", file, static_cast<unsigned>(line), signature);
    }
}

void sensorWarn(const char* file, const char* func, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string msg = vformat(fmt, ap);
    va_end(ap);
    updateDebugLevel();
    if (g_nDebugLevel > kSnsWarnAbove) {
        taggedLogged("[sensor warn]", 0, file, func, line, msg);
    }
}

void sensorNotice(const char* file, const char* func, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string msg = vformat(fmt, ap);
    va_end(ap);
    updateDebugLevel();
    if (g_nDebugLevel >= 0) {
        taggedLogged("[sensor assert]", 0, file, func, line, msg);
    }
}

void reportSafePointerError(const char* text) {
    std::string report =
        std::string("SafePointer Report:") + typeid(function_obj_base<int>).name() + " " + (text ? text : "");
    printf("%s\n", report.c_str());
    fflush(stdout);
    throw KTRuntimeError(report);
}
