// Scheme and version files and the whole-file helpers: every whole-file write
// replaces its target durably, one replacement at a time.
#define SNS_SOURCE_FILE "SensorFile.cpp"
#include "SchemeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DevicePath.h"
#include "FileInternal.h"
#include "HostServices.h"
#include "SensorFileHook.h"
#include "StoredFile.h"
#include "TextCopy.h"
#include "SensorReport.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "scheme files are the little-endian memory image");

void (*g_sensorFileStepHook)(const char* step, const char* fileName) = nullptr;

namespace {

const SnsSite kSaveToFileSite = {"saveToFile", "int saveToFile(char*, char*, INT64)"};
const SnsSite kGetFileLenSite = {"getFileLen", "INT64 getFileLen(const char*)"};
const SnsSite kLoadFromFileSite = {"loadFromFile", "int loadFromFile(const char*, char*, INT64)"};
const SnsSite kKeyValFromFileSite = {"keyValFromFile", "int keyValFromFile(char*, KeyVal*, u32)"};

const char* nameOf(const char* file_name) {
    return file_name == nullptr ? "" : file_name;
}

void reportLengthOpen(const char* file_name) {
    SNS_REPORT_AT(kGetFileLenSite, "file.open(file_name)", "file_name(%s)", nameOf(file_name));
}

// keyValFromFile's two reports: the file did not open; fewer bytes than records.
void reportKeyValOpen(const char* file_name) {
    SNS_REPORT_AT(kKeyValFromFileSite, "file.open(file_name)", "file_name(%s)\n", nameOf(file_name));
}
void reportKeyValShort(const char* file_name, int nSize, u32 p_nKeyValNum) {
    SNS_REPORT_AT(kKeyValFromFileSite, "nSize == sizeof(KeyVal)*p_nKeyValNum",
                  "file_name(%s) nSize(%d) sizeof(KeyVal) = %d, p_nKeyValNum(%d)\n", nameOf(file_name), nSize,
                  static_cast<int>(sizeof(KeyVal)), static_cast<int>(p_nKeyValNum));
}

// ---------------------------------------------------------------------------
// Files

// Replacements share temp names (the version file is every channel's), so
// one runs at a time in the process.
std::mutex& replacingMutex() {
    static std::mutex m;
    return m;
}

// A file replaced as a whole: written as "<name>.tmp" beside it, synced and
// renamed over it, so a failed write leaves the previous file intact. The new
// file keeps the old one's mode (and owner, as root); a first file gets the
// mode that creating it in place would give. A file that need not survive a
// power cut (durable false) is renamed unsynced.
class ReplacingFile {
  public:
    explicit ReplacingFile(const char* file_name, bool durable = true)
        : m_lock(replacingMutex()),
          m_name(file_name == nullptr ? "" : file_name),
          m_tmp(m_name + ".tmp"),
          m_bOpen(false),
          m_bDurable(durable) {}
    ~ReplacingFile() {
        m_file.close();
        if (m_bOpen)
            std::remove(m_tmp.c_str());
    }
    const char* name() const { return m_name.c_str(); }
    bool open() {
        step("create");
        // A temp file left by a cut write would lend the new file its mode.
        if (!m_name.empty())
            ::unlink(m_tmp.c_str());
        m_bOpen = !m_name.empty() && m_file.open(m_tmp.c_str(), KTFile::modeWrite | KTFile::modeTruncate);
        return m_bOpen;
    }
    int write(char* data, unsigned length) {
        step("write");
        return m_file.write(data, length);
    }
    // Syncs the data and renames it over the target. On failure the temp file
    // goes and the condition text of the failed step is returned.
    // The "sync" and "dirsync" steps follow the syncs they name.
    const char* commit() {
        FILE* fp = m_file.getFileHandle();
        if (fp != nullptr)
            keepTargetMode(fileno(fp));
        if (fp == nullptr || fflush(fp) != 0 || (m_bDurable && fsync(fileno(fp)) != 0)) {
            return "0 == fsync(fileno(file.getFileHandle()))";
        }
        if (m_bDurable)
            step("sync");
        step("close");
        m_file.close();
        step("rename");
        if (std::rename(m_tmp.c_str(), m_name.c_str()) != 0)
            return "0 == std::rename(tmp_name, file_name)";
        m_bOpen = false;
        if (m_bDurable) {
            syncParentDir();
            step("dirsync");
        }
        step("done");
        return nullptr;
    }

  private:
    // Gives the temp file the mode and, as root, the owner of the file it replaces.
    void keepTargetMode(int fd) const {
        struct stat st;
        if (::stat(m_name.c_str(), &st) != 0)
            return;
        if (geteuid() == 0) {
            const int ret = fchown(fd, st.st_uid, st.st_gid);
            (void)ret;  // on failure the writer stays the owner
        }
        fchmod(fd, st.st_mode & 07777);
    }

    void step(const char* name) const {
        if (g_sensorFileStepHook != nullptr)
            g_sensorFileStepHook(name, m_name.c_str());
    }

    // Makes the rename durable; a directory that cannot be synced changes nothing visible.
    void syncParentDir() const {
        const size_t slash = m_name.rfind('/');
        const std::string dir =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : m_name.substr(0, slash));
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            ::close(fd);
        }
    }

    std::lock_guard<std::mutex> m_lock;  // first: released last
    KTFile m_file;
    std::string m_name;
    std::string m_tmp;
    bool m_bOpen;
    bool m_bDurable;
};

// The body of the writers: the file replaced by `length` bytes of `data`. A
// failed open is reported at `site` and the write tried all the same (it then
// fails). A write short of `length` is left uncommitted and answered by
// `p_fnShort(nSize)`, the writer's report and result. A failed commit is
// reported at `site` and answered -1. Else the count written.
template <class Short>
int replaceExactly(const SnsSite& site, char* file_name, char* data, INT64 length, bool durable,
                   Short&& p_fnShort) {
    ReplacingFile file(file_name, durable);
    if (!file.open()) {
        SNS_REPORT_AT(site, "file.open(file_name, KTFile::modeWrite | KTFile::modeTruncate)",
                      "file_name(%s)\n", file.name());
    }
    const int nSize = file.write(data, static_cast<unsigned>(length));
    if (static_cast<INT64>(nSize) != length)
        return p_fnShort(nSize);
    if (const char* failed = file.commit()) {
        SNS_REPORT_AT(site, failed, "file_name(%s) errno(%d)\n", file.name(), errno);
        return -1;
    }
    return nSize;
}

// The body of the readers: `length` bytes of the file read into `data`.
// `p_fnOpened` hears whether the file opened and answers whether to read all
// the same; a read short of `length` is told to `p_fnShort` while the file is
// still open. Returns the count when it is `length`, else -1.
template <class Opened, class Short>
int readExactly(const char* file_name, char* data, INT64 length, Opened&& p_fnOpened, Short&& p_fnShort) {
    KTFile file;
    if (!p_fnOpened(file.open(file_name)))
        return -1;
    const int nSize = file.read(data, static_cast<unsigned>(length));
    if (static_cast<INT64>(nSize) != length) {
        p_fnShort(nSize);
        return -1;
    }
    file.close();
    return nSize;
}

}  // namespace

// saveToFile, synced or not (`durable`); reports as saveToFile.
int saveToFile(char* file_name, char* data, INT64 file_len, bool durable) {
    return replaceExactly(kSaveToFileSite, file_name, data, file_len, durable, [&](int nSize) {
        SNS_REPORT_AT(kSaveToFileSite, "file_len == (nSize=file.write(data, file_len))", "file_len(%d)\n",
                      static_cast<int>(file_len));
        return nSize;
    });
}

// ---------------------------------------------------------------------------
// Files

void tellLoading(const char* file_name) {
    SNS_TAGGED_AT(kLoadFromFileSite, kSnsDebugAbove, "[sensor dbg]", 0, 37, "open file:%s\n",
                  nameOf(file_name));
}

bool fileHolds(const std::string& p_strName, const std::string& p_strBytes) {
    KTFile file;
    if (!file.open(p_strName.c_str()) || file.getLength() != static_cast<INT64>(p_strBytes.size()))
        return false;
    if (p_strBytes.empty())
        return true;
    std::string content(p_strBytes.size(), '\0');
    return file.read(&content[0], static_cast<unsigned>(content.size())) ==
               static_cast<int>(content.size()) &&
           content == p_strBytes;
}

INT64 getFileLen(const char* file_name) {
    KTFile file;
    if (!file.open(file_name)) {
        reportLengthOpen(file_name);
        return 0;
    }
    return file.getLength();
}

int loadFromFile(const char* file_name, char* data, INT64 file_len) {
    tellLoading(file_name);
    return readExactly(
        file_name, data, file_len, [](bool opened) { return opened; }, [](int) {});
}

int saveToFile(char* file_name, char* data, INT64 file_len) {
    return saveToFile(file_name, data, file_len, true);
}

int keyValFromFile(char* file_name, KeyVal* p_pKeyVal, u32 p_nKeyValNum) {
    const unsigned nBytes = static_cast<unsigned>(sizeof(KeyVal) * p_nKeyValNum);
    readExactly(
        file_name, reinterpret_cast<char*>(p_pKeyVal), nBytes,
        [&](bool opened) {
            if (!opened)
                reportKeyValOpen(file_name);
            return true;  // read all the same
        },
        [&](int nSize) { reportKeyValShort(file_name, nSize, p_nKeyValNum); });
    return SNS_SUCCESS;
}

int keyValToFile(char* file_name, KeyVal* p_pKeyVal, u32 p_nKeyValSum) {
    const SnsSite site = SNS_SITE();
    const unsigned nBytes = static_cast<unsigned>(sizeof(KeyVal) * p_nKeyValSum);
    const int nRet =
        replaceExactly(site, file_name, reinterpret_cast<char*>(p_pKeyVal), nBytes, true, [&](int nSize) {
            SNS_REPORT_AT(site, "nSize == sizeof(KeyVal)*p_nKeyValSum",
                          "nSize(%d) sizeof(KeyVal) = %d, p_nKeyValNum(%d)\n", nSize,
                          static_cast<int>(sizeof(KeyVal)), static_cast<int>(p_nKeyValSum));
            return -1;
        });
    return nRet < 0 ? -1 : SNS_SUCCESS;
}

namespace {

// Position of the first record with the key, or p_nCount.
u32 keyPosition(const KeyVal* p_pRow, u32 p_nCount, u32 p_nKey) {
    u32 nPos = 0;
    while (nPos < p_nCount && p_pRow[nPos].key != p_nKey) ++nPos;
    return nPos;
}

// The first free name "<name>.unreadable", "<name>.unreadable.1", ...
std::string asideName(const std::string& p_strName) {
    const std::string base = p_strName + ".unreadable";
    std::string name = base;
    struct stat st;
    for (int n = 1; n < 1000 && lstat(name.c_str(), &st) == 0; ++n) name = base + "." + std::to_string(n);
    return name;
}

}  // namespace

u32 schemeRowFromBytes(const std::string& p_strBytes, KeyVal* p_pRow, u32 p_nCount) {
    u32 nRecords = static_cast<u32>(p_strBytes.size() / sizeof(KeyVal));
    if (nRecords > SENSOR_FCT_CAPACITY)
        nRecords = SENSOR_FCT_CAPACITY;
    // Each position takes the first record for it: a later duplicate of a key
    // changes nothing, as reading only the row's length of records would have it.
    std::vector<bool> vecSet(p_nCount, false);
    u32 nUnknown = 0;
    for (u32 i = 0; i < nRecords; ++i) {
        KeyVal stFile;
        memcpy(&stFile, p_strBytes.data() + i * sizeof(KeyVal), sizeof(KeyVal));
        // Same layout: record i holds the key of position i.
        u32 nPos = i;
        if (i >= p_nCount || p_pRow[i].key != stFile.key || vecSet[i]) {
            // Another layout: the first position of the key not set yet.
            nPos = keyPosition(p_pRow, p_nCount, stFile.key);
            if (nPos == p_nCount) {
                ++nUnknown;
                continue;
            }
            while (nPos < p_nCount && (vecSet[nPos] || p_pRow[nPos].key != stFile.key)) ++nPos;
            if (nPos == p_nCount)
                continue;  // a duplicate
        }
        p_pRow[nPos].value = stFile.value;
        vecSet[nPos] = true;
    }
    return nUnknown;
}

StoredRead schemeRowFromFile(const std::string& p_strName, KeyVal* p_pRow, u32 p_nCount,
                             bool p_bReportMissing, u32& p_nUnknown) {
    p_nUnknown = 0;
    std::string strBytes;
    const StoredRead eRead = readStoredFile(p_strName, strBytes);
    if (eRead == StoredRead::Missing && p_bReportMissing) {
        reportKeyValOpen(p_strName.c_str());
        reportKeyValShort(p_strName.c_str(), -1, p_nCount);
    }
    if (eRead != StoredRead::Whole)
        return eRead;
    if (strBytes.size() < sizeof(KeyVal) * p_nCount)
        reportKeyValShort(p_strName.c_str(), static_cast<int>(strBytes.size()), p_nCount);
    p_nUnknown = schemeRowFromBytes(strBytes, p_pRow, p_nCount);
    return eRead;
}

int schemeRowToFile(const std::string& p_strName, const KeyVal* p_pRow, u32 p_nCount, bool p_bKeepAside) {
    if (p_nCount > SENSOR_FCT_CAPACITY)
        p_nCount = SENSOR_FCT_CAPACITY;
    std::vector<KeyVal> records(p_pRow, p_pRow + p_nCount);
    std::string content;
    const StoredRead result = readStoredFile(p_strName, content);
    u32 nDropped = 0;
    if (result == StoredRead::Whole) {
        // Keys the row lacks (a style read in part, another layout) keep their records.
        const size_t nFile = content.size() / sizeof(KeyVal);
        for (size_t i = 0; i < nFile; ++i) {
            KeyVal kv;
            memcpy(&kv, content.data() + i * sizeof(KeyVal), sizeof(KeyVal));
            bool inRow = false;
            for (u32 j = 0; j < p_nCount && !inRow; ++j) inRow = p_pRow[j].key == kv.key;
            if (inRow)
                continue;
            if (records.size() < SENSOR_FCT_CAPACITY)
                records.push_back(kv);
            else
                ++nDropped;
        }
    }
    SNS_CHECK(0 == nDropped, "nCount <= SENSOR_FCT_CAPACITY", "file_name(%s) %u stored records not kept\n",
              p_strName.c_str(), nDropped);
    if (result == StoredRead::Failed || (p_bKeepAside && result == StoredRead::Whole)) {
        // The file's bytes did not reach the row: they stay on flash beside it.
        const std::string aside = asideName(p_strName);
        if (std::rename(p_strName.c_str(), aside.c_str()) != 0) {
            SNS_REPORT("0 == std::rename(file_name, aside_name)",
                       "file_name(%s) aside(%s) errno(%d), not replaced\n", p_strName.c_str(), aside.c_str(),
                       errno);
            return -1;
        }
        std::string name = p_strName;
        if (keyValToFile(&name[0], records.data(), static_cast<u32>(records.size())) != SNS_SUCCESS) {
            std::rename(aside.c_str(), p_strName.c_str());
            return -1;
        }
        SNS_NOTICE("file_name(%s) was not read whole; its former bytes are kept as %s\n", p_strName.c_str(),
                   aside.c_str());
        return SNS_SUCCESS;
    }
    std::string name = p_strName;
    return keyValToFile(&name[0], records.data(), static_cast<u32>(records.size()));
}

char* loadWholeText(const char* file_name, int& nRead, int p_nLengthQueries) {
    const std::string name = nameOf(file_name);
    std::string content;
    const StoredRead result = readStoredFile(name, content);
    if (result == StoredRead::Missing) {
        for (int i = 0; i < p_nLengthQueries; ++i) reportLengthOpen(file_name);
    }
    tellLoading(file_name);
    // Only a whole document counts: a part of one would shrink the factory table.
    nRead = result == StoredRead::Whole ? static_cast<int>(content.size()) : -1;
    return newTextCopy(content);
}

int getVersion(u32* p_pnVersion) {
    if (p_pnVersion == nullptr)
        return -1;
    const std::string name = devicePath(kVersionFile);
    return loadFromFile(name.c_str(), reinterpret_cast<char*>(p_pnVersion), sizeof(u32)) > 0 ? SNS_SUCCESS
                                                                                             : -1;
}

StoredRead readVersionStamp(u32& p_nVersion) {
    tellLoading(devicePath(kVersionFile).c_str());
    std::string content;
    const StoredRead result = readStoredFile(devicePath(kVersionFile), content);
    if (result != StoredRead::Whole)
        return result;
    if (content.size() != sizeof(u32)) {
        SNS_REPORT("sizeof(u32) == getFileLen(version_file)", "file_name(%s) nSize(%d)\n",
                   devicePath(kVersionFile).c_str(), static_cast<int>(content.size()));
        return StoredRead::Failed;
    }
    memcpy(&p_nVersion, content.data(), sizeof(u32));
    return StoredRead::Whole;
}

int setVersion(u32 p_nVersion) {
    std::string name = devicePath(kVersionFile);
    // Only the whole stamp counts as written.
    return saveToFile(&name[0], reinterpret_cast<char*>(&p_nVersion), sizeof(u32)) == sizeof(u32)
               ? SNS_SUCCESS
               : -1;
}
