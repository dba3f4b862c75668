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
const char* debugSwitchPath() {
    thread_local bool t_bKnown = false;
    thread_local char** t_ppEnv = nullptr;
    thread_local int t_nEntry = -1;  // position of the SENSOR_ROOT entry, -1 when unset
    thread_local const char* t_pEntry = nullptr;
    thread_local std::string t_strRoot;
    thread_local std::string t_strPath;
    if (t_bKnown && t_nEntry >= 0 && environ == t_ppEnv && environ[t_nEntry] == t_pEntry)
        return t_strPath.c_str();

    static const char kName[] = "SENSOR_ROOT=";
    const size_t nName = sizeof(kName) - 1;
    t_ppEnv = environ;
    t_nEntry = -1;
    const char* root = "";
    for (int i = 0; environ != nullptr && environ[i] != nullptr; ++i) {
        if (strncmp(environ[i], kName, nName) == 0) {
            t_nEntry = i;
            t_pEntry = environ[i];
            root = environ[i] + nName;
            break;
        }
    }
    if (!t_bKnown || t_strRoot != root) {
        t_strRoot = root;
        t_strPath = devicePath(kDebugSwitchFile);
        t_bKnown = true;
    }
    // The analyzer takes the thread_local string for one that dies here; it
    // lives as long as the thread.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.InnerPointer)
    return t_strPath.c_str();
}

}  // namespace

void updateDebugLevel() {
    const char* path = debugSwitchPath();
    if (access(path, F_OK) != 0) {
        g_nDebugLevel = 1;
        g_bEnAssert = false;
        return;
    }
    KTFile file;
    if (!file.open(path)) {
        return;
    }
    FILE* fp = file.getFileHandle();
    std::string line = KTFile::ReadOneLine(fp);
    g_nDebugLevel = line.empty() ? 1 : atoi(line.c_str());
    line = KTFile::ReadOneLine(fp);
    g_bEnAssert = line.empty() ? false : (atoi(line.c_str()) != 0);
    file.close();
}

bool sensorLevelAbove(int threshold) {
    updateDebugLevel();
    return g_nDebugLevel > threshold;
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
