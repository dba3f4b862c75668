// The fuzz targets' shared set-up: a private device root, the demo device
// and a controller initialised on it.
#include "DevicePath.h"
#include "FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "ControllerAccess.h"
#include "HostControl.h"
#include "IaSim.h"
#include "SensorKeyVal.h"
#include "SensorKeys.h"

namespace fs = std::filesystem;

namespace fuzzsupport {

namespace {

// Empty until makeRoot has made the directory, so it doubles as the mark that the set-up has run.
std::string g_strRoot;

void removeRoot() {
    // Runs as an exit handler, where an escaping exception would end the process, so errors go
    // into a code that is ignored.
    std::error_code ec;
    if (!g_strRoot.empty())
        fs::remove_all(g_strRoot, ec);
}

std::string tempBase() {
    const char* env = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the root would be placed directly under "/".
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
    // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy of
    // the template.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    // Must be set before the writeFile call below: that goes through rootPath back into makeRoot,
    // which then returns at once instead of making a second root.
    g_strRoot = buf.data();
    setenv("SENSOR_ROOT", g_strRoot.c_str(), 1);
    // SENSOR_FUZZ_KEEP_ROOT=1 keeps it for a look afterwards (and for make-corpus.sh).
    const char* keep = getenv("SENSOR_FUZZ_KEEP_ROOT");
    if (keep == nullptr || strcmp(keep, "1") != 0)
        atexit(removeRoot);
    iasim::reset();
    hostsim::setWaitScale(0);
    hostsim::setClock(12, 0);
    // SENSOR_FUZZ_VERBOSE=1: the error log's directory and debug level 7, so
    // that the gated messages and the log writes run as well.
    const char* verbose = getenv("SENSOR_FUZZ_VERBOSE");
    if (verbose != nullptr && strcmp(verbose, "1") == 0) {
        std::error_code ec;
        fs::create_directories(g_strRoot + "/mnt/mtd/log", ec);
        writeFile(kDebugSwitchFile, "7\n0\n");
    }
    return g_strRoot;
}

void copyDemoDevice() {
    fs::copy(SENSOR_DEMO_DEVICE, makeRoot(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::string rootPath(const std::string& devicePath) {
    // Plain concatenation, so the device path must start with a slash. The path operator "/" would
    // drop the root when given an absolute right-hand side.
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

// A file that cannot be opened reads as an empty string, the same as an empty file.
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

// Needs the demo tree in the root. The machine info is parsed first because its hardware model and
// code are inputs to the configuration parse.
ModuleConfigure demoModuleConfigure() {
    MachineInfo objInfo;
    SystemInfoParser::parseMachineInfo(rootPath(kMachineInfoFile), objInfo);
    std::vector<ModuleConfigure> vecConfigs;
    ModuleConfigureParser::parse(rootPath(kModuleConfigFile), objInfo.getHardwareModel(),
                                 objInfo.getHardwareCode(), vecConfigs);
    require(!vecConfigs.empty(), "the demo device has a module configuration");
    return vecConfigs[0];
}

std::string nextPart(std::string& text, char separator) {
    const size_t nSep = text.find(separator);
    // Without a separator nSep is npos and substr takes the whole text: "a\x01b" returns "a" and
    // leaves "b", then the next call returns "b" and leaves nothing.
    std::string part = text.substr(0, nSep);
    text = nSep == std::string::npos ? std::string() : text.substr(nSep + 1);
    return part;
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
    // Stopped before DemoTarget takes its snapshot, so the thread cannot change the tables while
    // they are copied or between inputs.
    SensorControllerTestAccess::thread(*pCtrl)->stop();
    require(SensorControllerTestAccess::keyValSum(*pCtrl) > 0, "the demo controller has factory values");
    clearSimulatorLogs(video);
    return *pCtrl;
}

// Relies on the declaration order in the struct: video is built first, the controller is given its
// address, and the snapshot then copies the initialised controller.
DemoTarget::DemoTarget() : ctrl(demoController(video)), snapshot(ctrl) {}

DemoTarget& demoTarget() {
    makeRoot();
    // Held by pointer so that no destructor runs at exit.
    static DemoTarget* s_pTarget = new DemoTarget();
    return *s_pTarget;
}

ControllerSnapshot::ControllerSnapshot(ISensorController& ctrl) : m_ctrl(ctrl) {
    using A = SensorControllerTestAccess;
    // The block holds one table more than there are schemes, each keyValSum records long: 4
    // schemes of 50 keys would make 5 * 50 = 250 records.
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
    // The length is the one saved at construction, so the controller's block must not have become
    // smaller since then.
    memcpy(A::block(m_ctrl), m_strBlock.data(), m_strBlock.size());
    A::curScheme(m_ctrl) = m_nCurScheme;
    A::lastScheme(m_ctrl) = m_nLastScheme;
    A::paramMode(m_ctrl) = m_nParamMode;
    A::schemeByTime(m_ctrl) = m_bSchemeByTime;
    A::schemeByDayNight(m_ctrl) = m_bSchemeByDayNight;
}

namespace {

// Commands with rules of their own in the trimming, and a few plain ones.
const u32 kCmds[] = {KEY_MAX_SHUTTER,
                     KEY_FIX_SHUTTER,
                     KEY_MIN_SHUTTER,
                     KEY_MIN_SHUTTER_NIGHT,
                     KEY_MAX_SHUTTER_NIGHT,
                     KEY_AUTO_FOCUS_NEAR_LIMIT,
                     KEY_EMPTY1,
                     KEY_EMPTY2,
                     KEY_WDR_MODE,
                     KEY_WDR_STRG,
                     KEY_LDC_SWITCH,
                     KEY_LDC_STRG,
                     KEY_HLC_SWITCH,
                     KEY_BLC_SWITCH,
                     KEY_EXPOSE_MODE,
                     KEY_BRIGHTNESS,
                     KEY_DN_MODE};
const u32 kCmdCount = sizeof(kCmds) / sizeof(kCmds[0]);

void configureCommand(Reader& in, std::vector<u32>& cmds) {
    const uint8_t nSelector = in.byte();
    // Selectors 0 to 16 index the table. From 17 on, the next two bytes are the command, low byte
    // first: 0x10 0x27 gives 10000.
    const u32 nCmd = nSelector < kCmdCount ? kCmds[nSelector] : in.word(2);
    cmds.push_back(nCmd);
    switch (in.byte() % 4) {
        case 0: {
            // The count can exceed IA_DYNAMIC_ITEM_MAX by up to 7, so over-long lists are tried
            // too.
            const int nCount = in.byte() % (IA_DYNAMIC_ITEM_MAX + 8);
            // The cast keeps the sign: bytes 0xFF 0xFF become -1, not 65535.
            const int nDefault = static_cast<int16_t>(in.word(2));
            std::vector<int> items;
            for (int i = 0; i < nCount; ++i) items.push_back(in.byte());
            iasim::setRangeList(static_cast<int>(nCmd), nDefault, items);
            break;
        }
        case 1: {
            ia_dynamic_params_attr_st record;
            memset(&record, 0, sizeof(record));
            record.type = in.byte();
            record.default_val = static_cast<int16_t>(in.word(2));
            // Kept as read, even when larger than the item array, so the trimming meets impossible
            // counts. Only the filling loop is bounded: a count of 0xFFFFFFFF still fills just
            // IA_DYNAMIC_ITEM_MAX items.
            record.items_cnt = in.word(4);
            for (int i = 0; i < IA_DYNAMIC_ITEM_MAX && static_cast<u32>(i) < record.items_cnt; ++i)
                record.item[i] = in.byte();
            iasim::setRange(static_cast<int>(nCmd), record);
            break;
        }
        case 2:
            iasim::setFailure(static_cast<int>(nCmd), IA_CMD_OPT_GET_PARAM_RNAGE, -1);
            break;
        default:
            break;
    }
}

}  // namespace

uint8_t configureLayer(Reader& in, std::vector<u32>& cmds) {
    // Drops the ranges and failures set by the previous input, so a result depends on the current
    // bytes alone.
    iasim::reset();
    const uint8_t nFlags = in.byte();
    const int nCmds = in.byte() % (IA_DYNAMIC_CMD_MAX + 1);
    // Input may run out here. Reader then yields zeros, so each remaining command is
    // KEY_MAX_SHUTTER with an empty list and default 0.
    for (int i = 0; i < nCmds; ++i) configureCommand(in, cmds);
    iasim::setDynamicCmds(cmds);
    if (nFlags & 8)
        iasim::setFailure(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, -1);
    setshowBeawayFalg((nFlags & 4) != 0);
    return nFlags;
}

StdoutCapture::StdoutCapture() {
    // Text still buffered from before the capture must go to the real output, not into the
    // captured text.
    fflush(stdout);
    m_nSaved = dup(1);
    m_nFd = memfd_create("stdout", 0);
    require(m_nSaved >= 0 && m_nFd >= 0 && dup2(m_nFd, 1) == 1, "standard output can be captured");
}

StdoutCapture::~StdoutCapture() {
    take();
}

std::string StdoutCapture::take() {
    // Already taken: a second call, or the destructor after an explicit take, does nothing.
    if (m_nFd < 0)
        return "";
    // Descriptor 1 must still point at the memory file here, or the buffered tail would reach the
    // real output and be missing from the result.
    fflush(stdout);
    dup2(m_nSaved, 1);
    close(m_nSaved);
    std::string text;
    char buf[4096];
    ssize_t n;
    // dup2 shares the file offset, which the writes left at the end; without the rewind nothing
    // would be read.
    lseek(m_nFd, 0, SEEK_SET);
    while ((n = read(m_nFd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    close(m_nFd);
    m_nFd = -1;
    return text;
}

namespace {

// Table of the bounded parse; small, so that the bound is often reached.
const u32 kBoundedTable = 16;

bool sameRecords(const KeyVal* a, const KeyVal* b, u32 n) {
    return n == 0 || memcmp(a, b, n * sizeof(KeyVal)) == 0;
}

}  // namespace

void checkPairParsers(const std::string& strText) {
    // Bounded parse into a table of exactly kBoundedTable records.
    std::unique_ptr<KeyVal[]> pBounded(new KeyVal[kBoundedTable]);
    u32 nBounded = 0;
    // With 20 well-formed groups the table takes 16 and 4 are reported as dropped, which must add
    // up to the 20 records of the unbounded parse below.
    const u32 nDropped = keyval_str2st_bounded(strText, pBounded.get(), kBoundedTable, &nBounded);
    require(nBounded <= kBoundedTable, "bounded parse stays in its table");

    // Unbounded parse into a table with room for one record per ")".
    const size_t nGroupsMax = std::max<size_t>(1, std::count(strText.begin(), strText.end(), ')'));
    std::unique_ptr<KeyVal[]> pAll(new KeyVal[nGroupsMax]);
    u32 nAll = 0;
    // This parser is given no capacity, so the buffer has to be sized from the text beforehand.
    // The check after it confirms that the estimate held.
    keyval_str2st(strText, pAll.get(), &nAll);
    require(nAll <= nGroupsMax, "one record per group at most");
    require(nAll == nBounded + nDropped, "bounded parse counts every group it drops");
    require(sameRecords(pAll.get(), pBounded.get(), nBounded), "bounded parse stores the leading records");

    // The printed form parses back to the same records.
    std::string strPrinted;
    keyval_st2str(strPrinted, pAll.get(), nAll);
    std::unique_ptr<KeyVal[]> pBack(new KeyVal[std::max<u32>(1, nAll)]);
    u32 nBack = 0;
    keyval_str2st(strPrinted, pBack.get(), &nBack);
    require(nBack == nAll && sameRecords(pBack.get(), pAll.get(), nAll),
            "printed pairs parse back unchanged");
}

// Unlike assert, this stays active in builds with NDEBUG, and its argument is evaluated every
// time, so callers may put needed calls inside it, as StdoutCapture does with dup2.
void require(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "fuzz property failed: %s\n", what);
        abort();
    }
}

}  // namespace fuzzsupport
