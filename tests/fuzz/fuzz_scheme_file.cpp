// Scheme files of any length and content, read by key into a row and merged by
// a flush, with read faults on the file. The controller is started once; each
// input runs on the tables that init left.
//
// Input: flags, a byte count, then the file content.
//   flags bits 0-1: the scheme made current; its file gets the content
//   bits 2-4: read fault on that file: 0 none, 1 open, 2 length, 3 read,
//             4 short read (of the byte count), 5 read failing once, 6-7 none
//   bit 5: resetToLastParameters and getAllParameters (from the file) first
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DevicePath.h"
#include "ControllerAccess.h"
#include "FuzzSupport.h"
#include "HostControl.h"
#include "SensorFile.h"

using namespace fuzzsupport;

namespace {

namespace fs = std::filesystem;
using A = SensorControllerTestAccess;

const int kSchemes = 4;  // max_scheme of the demo device

DemoTarget* g_pTarget = nullptr;

std::string schemeName(int scheme) {
    return "sensor1_" + std::to_string(scheme) + ".cfg";
}

std::string bytesOf(const KeyVal* records, size_t count) {
    return std::string(reinterpret_cast<const char*>(records), count * sizeof(KeyVal));
}

// What a flush writes: the row, then the file's records of keys the row lacks.
std::string mergedFile(const KeyVal* row, u32 count, const std::string& file) {
    std::vector<KeyVal> out(row, row + count);
    for (size_t i = 0; i + sizeof(KeyVal) <= file.size() && out.size() < SENSOR_FCT_CAPACITY;
         i += sizeof(KeyVal)) {
        KeyVal kv;
        memcpy(&kv, file.data() + i, sizeof(kv));
        bool inRow = false;
        for (u32 j = 0; j < count && !inRow; ++j) inRow = row[j].key == kv.key;
        if (!inRow)
            out.push_back(kv);
    }
    return bytesOf(out.data(), out.size());
}

void removeKeptCopies() {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(rootPath(kSchemeDir), ec))
        if (e.path().filename().string().find(".unreadable") != std::string::npos)
            fs::remove(e.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_pTarget = &demoTarget();
    // getAllParameters answers from the scheme file.
    writeFile("/tmp/merge_style_ch1.xml", "<s><p id=\"49\" value=\"200\"/></s>");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const hostsim::FileFault kFaults[] = {hostsim::FileFault::FailOpenRead,
                                                 hostsim::FileFault::FailLength, hostsim::FileFault::FailRead,
                                                 hostsim::FileFault::ShortRead, hostsim::FileFault::FailRead};
    ISensorController& ctrl = g_pTarget->ctrl;
    Reader in(data, size);
    const uint8_t nFlags = in.byte();
    const unsigned nBytes = in.byte();
    const std::string strContent = in.rest();
    const int nScheme = nFlags & 3;
    const unsigned nFault = (nFlags >> 2) & 7;
    const std::string strName = std::string(kSchemeDir) + "/" + schemeName(nScheme);

    g_pTarget->snapshot.restore();
    A::curScheme(ctrl) = nScheme;
    writeFile(strName, strContent);

    // Read by key: the row keeps the factory keys in the factory order.
    const u32 nSum = A::keyValSum(ctrl);
    const KeyVal* pFactory = A::factory(ctrl);
    std::vector<KeyVal> row(pFactory, pFactory + nSum);
    schemeRowFromBytes(strContent, row.data(), nSum);
    for (u32 i = 0; i < nSum; ++i) require(row[i].key == pFactory[i].key, "a row read by key keeps its keys");

    const bool bFaulted = nFault >= 1 && nFault <= 5;
    // Read and short-read faults need bytes to read.
    const bool bForGood = nFault == 1 || nFault == 2 || (nFault == 3 && !strContent.empty()) ||
                          (nFault == 4 && nBytes < strContent.size());
    if (bFaulted)
        hostsim::injectFileFault(schemeName(nScheme), kFaults[nFault - 1], EIO, nBytes, nFault == 5 ? 1 : 0);
    if (nFlags & 32) {
        ctrl.resetToLastParameters();
        std::string strAll;
        ctrl.getAllParameters(strAll);
        for (int s = 0; s <= kSchemes; ++s) {
            const KeyVal* pRow = A::row(ctrl, s);
            for (u32 i = 0; i < nSum; ++i)
                require(pRow[i].key == pFactory[i].key, "restoring keeps the keys");
        }
    }
    const KeyVal* pRow = A::row(ctrl, nScheme);
    const std::string strRow = bytesOf(pRow, nSum);
    const bool bFlushed = ctrl.flush() == 0;
    hostsim::clearFileFaults();
    if (bFlushed) {
        // A fault that lasts sets the file aside whole; else its other keys stay in it.
        const std::string strKept = bForGood ? readFile(strName + ".unreadable") : std::string();
        require(!bForGood || strKept == strContent, "an unreadable file is kept aside whole");
        require(readFile(strName) == (bForGood ? strRow : mergedFile(pRow, nSum, strContent)),
                "a flush writes the row and keeps the file's other records");
    }
    removeKeptCopies();
    clearSimulatorLogs(g_pTarget->video);
    return 0;
}
