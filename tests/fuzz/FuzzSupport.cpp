#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "ControllerAccess.h"
#include "HostControl.h"
#include "IaSim.h"

namespace fs = std::filesystem;

namespace fuzzsupport {

namespace {

std::string g_strRoot;

void removeRoot() {
    std::error_code ec;
    if (!g_strRoot.empty())
        fs::remove_all(g_strRoot, ec);
}

std::string tempBase() {
    const char* env = getenv("TMPDIR");
    if (env != nullptr && *env != '\0')
        return env;
    if (access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return "/tmp";
}

}  // namespace

const std::string& makeRoot() {
    if (!g_strRoot.empty())
        return g_strRoot;
    std::string tmpl = tempBase() + "/sensor-fuzz-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    g_strRoot = buf.data();
    setenv("SENSOR_ROOT", g_strRoot.c_str(), 1);
    // SENSOR_FUZZ_KEEP_ROOT=1 keeps it for a look afterwards (and for make-corpus.sh).
    const char* keep = getenv("SENSOR_FUZZ_KEEP_ROOT");
    if (keep == nullptr || strcmp(keep, "1") != 0)
        atexit(removeRoot);
    iasim::reset();
    hostsim::setWaitScale(0);
    hostsim::setClock(12, 0);
    return g_strRoot;
}

void copyDemoDevice() {
    fs::copy(SENSOR_DEMO_DEVICE, makeRoot(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::string rootPath(const std::string& devicePath) {
    return makeRoot() + devicePath;
}

void writeFile(const std::string& devicePath, const void* data, size_t size) {
    const fs::path p = rootPath(devicePath);
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void writeFile(const std::string& devicePath, const std::string& content) {
    writeFile(devicePath, content.data(), content.size());
}

std::string readFile(const std::string& devicePath) {
    std::ifstream in(rootPath(devicePath), std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

void removeFile(const std::string& devicePath) {
    std::error_code ec;
    fs::remove(rootPath(devicePath), ec);
}

ModuleConfigure demoModuleConfigure() {
    MachineInfo objInfo;
    SystemInfoParser::parseMachineInfo(rootPath("/mnt/mtd/code/factory_setting/machineinfo.ini"), objInfo);
    std::vector<ModuleConfigure> vecConfigs;
    ModuleConfigureParser::parse(rootPath("/hd1/moduleConfig/moduleConfig.xml"), objInfo.getHardwareModel(),
                                 objInfo.getHardwareCode(), vecConfigs);
    require(!vecConfigs.empty(), "the demo device has a module configuration");
    return vecConfigs[0];
}

void clearSimulatorLogs(SimVideoStreamModule& video) {
    iasim::clearCalls();
    hostsim::clearSystemCommands();
    hostsim::resetWaitStats();
    video.clearNotifications();
}

ISensorController& demoController(SimVideoStreamModule& video) {
    copyDemoDevice();
    ISensorController* pCtrl = new ISensorController();
    pCtrl->setChannelID(1);
    pCtrl->setVideoStreamModule(&video);
    pCtrl->init(demoModuleConfigure());
    SensorControllerTestAccess::thread(*pCtrl)->stop();
    require(SensorControllerTestAccess::keyValSum(*pCtrl) > 0, "the demo controller has factory values");
    clearSimulatorLogs(video);
    return *pCtrl;
}

ControllerSnapshot::ControllerSnapshot(ISensorController& ctrl) : m_ctrl(ctrl) {
    using A = SensorControllerTestAccess;
    const size_t nRecords = (A::sysConf(ctrl).nSchemeSum + 1) * static_cast<size_t>(A::keyValSum(ctrl));
    m_strBlock.assign(reinterpret_cast<const char*>(A::block(ctrl)), nRecords * sizeof(KeyVal));
    m_nCurScheme = A::curScheme(ctrl);
    m_nLastScheme = A::lastScheme(ctrl);
    m_nParamMode = A::paramMode(ctrl);
    m_bSchemeByTime = A::schemeByTime(ctrl);
    m_bSchemeByDayNight = A::schemeByDayNight(ctrl);
}

void ControllerSnapshot::restore() {
    using A = SensorControllerTestAccess;
    memcpy(A::block(m_ctrl), m_strBlock.data(), m_strBlock.size());
    A::curScheme(m_ctrl) = m_nCurScheme;
    A::lastScheme(m_ctrl) = m_nLastScheme;
    A::paramMode(m_ctrl) = m_nParamMode;
    A::schemeByTime(m_ctrl) = m_bSchemeByTime;
    A::schemeByDayNight(m_ctrl) = m_bSchemeByDayNight;
}

void require(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "fuzz property failed: %s\n", what);
        abort();
    }
}

}  // namespace fuzzsupport
