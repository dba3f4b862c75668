// Scheme files, the version stamp and the whole-file helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "DevicePath.h"
#include "HostControl.h"
#include "HostServices.h"
#include "SensorFile.h"
#include "TestSupport.h"

using testsupport::SensorTest;
using testsupport::StdoutCapture;

namespace {

// The path as the device sees it. root()->at() turns it into the real path below the test's own
// root directory.
const char* kScheme = "/mnt/mtd/code/config_file/sensor1_0.cfg";

using testsupport::countOf;

// Builds the expected file content by shifting, so it does not depend on the byte order of the
// host. Key 0x01020300 becomes 00 03 02 01, and the value follows in the same way, 8 bytes per
// record.
std::string bytesOf(const std::vector<KeyVal>& table) {
    std::string out;
    for (const KeyVal& kv : table) {
        for (u32 word : {kv.key, kv.value}) {
            for (int b = 0; b < 4; ++b) out += static_cast<char>((word >> (8 * b)) & 0xff);
        }
    }
    return out;
}

// Keys and values come from different number ranges, so swapped words or bytes show up in a
// comparison. salt changes the values alone, giving a second table with the same keys.
std::vector<KeyVal> sampleTable(u32 n, u32 salt = 0) {
    std::vector<KeyVal> table(n);
    for (u32 i = 0; i < n; ++i) table[i] = {0x01020300u + i, 0xA0B0C000u + i + salt};
    return table;
}

class FilesTest : public SensorTest {
  protected:
    void SetUp() override {
        // Must come first: the directories below are made under the root that root() returns.
        SensorTest::SetUp();
        // mkdir makes one level at a time, so the parents are created in order.
        mkdir(root()->at("/mnt").c_str(), 0755);
        mkdir(root()->at("/mnt/mtd").c_str(), 0755);
        mkdir(root()->at("/mnt/mtd/code").c_str(), 0755);
        mkdir(root()->at(kSchemeDir).c_str(), 0755);
        m_scheme = root()->at(kScheme);
    }
    // The functions that save and load key tables take a char*. The pointer leads into m_scheme
    // and is valid as long as that string is not changed.
    char* scheme() { return &m_scheme[0]; }
    std::string m_scheme;
};

TEST_F(FilesTest, SchemeTableRoundTripsAsLittleEndianRecords) {
    std::vector<KeyVal> table = sampleTable(SENSOR_FCT_CAPACITY);
    EXPECT_EQ(keyValToFile(scheme(), table.data(), table.size()), SNS_SUCCESS);
    const std::string bytes = root()->readFile(kScheme);
    // 170 records of 8 bytes; a change of SENSOR_FCT_CAPACITY changes this number.
    ASSERT_EQ(bytes.size(), 1360u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x00);  // low byte of the first key
    EXPECT_EQ(static_cast<unsigned char>(bytes[3]), 0x01);
    EXPECT_EQ(bytes, bytesOf(table));
    // The table is written to a .tmp file that is then renamed, so none may remain after a
    // successful save.
    EXPECT_FALSE(root()->exists(std::string(kScheme) + ".tmp"));

    std::vector<KeyVal> back(table.size(), KeyVal{0, 0});
    StdoutCapture cap;
    EXPECT_EQ(keyValFromFile(scheme(), back.data(), back.size()), SNS_SUCCESS);
    EXPECT_EQ(cap.take(), "");
    EXPECT_EQ(bytesOf(back), bytesOf(table));
}

TEST_F(FilesTest, ReadingLongShortAndMissingFiles) {
    struct Case {
        const char* name;
        int fileRecords;  // -1: no file
        u32 readFirst;    // records expected from the file
        // Whether stdout should report a failed open; sizeReport below stands for the report of a
        // wrong size.
        bool openReport;
        bool sizeReport;
    };
    const Case cases[] = {
        {"longer", 6, 4, false, false},
        {"shorter", 2, 2, false, true},
        {"missing", -1, 0, true, true},
    };
    for (const Case& c : cases) {
        // Removes the file of the previous case, which the "missing" case would otherwise read.
        std::remove(m_scheme.c_str());
        const std::vector<KeyVal> stored = sampleTable(c.fileRecords < 0 ? 0 : c.fileRecords, 7);
        if (c.fileRecords >= 0)
            root()->writeFile(kScheme, bytesOf(stored));
        // 5 is a filler that sampleTable does not produce. Records the file cannot supply must
        // still hold it after the read.
        std::vector<KeyVal> table(4, KeyVal{5, 5});
        StdoutCapture cap;
        // The result is success in all three cases, even without a file. What went wrong can be
        // seen from stdout alone.
        EXPECT_EQ(keyValFromFile(scheme(), table.data(), table.size()), SNS_SUCCESS) << c.name;
        const std::string out = cap.take();
        for (u32 i = 0; i < table.size(); ++i) {
            const KeyVal want = i < c.readFirst ? stored[i] : KeyVal{5, 5};
            EXPECT_EQ(table[i].key, want.key) << c.name << " record " << i;
            EXPECT_EQ(table[i].value, want.value) << c.name << " record " << i;
        }
        EXPECT_EQ(out.find("file.open(file_name)") != std::string::npos, c.openReport) << c.name << out;
        EXPECT_EQ(out.find("nSize == sizeof(KeyVal)*p_nKeyValNum") != std::string::npos, c.sizeReport)
            << c.name;
        if (c.sizeReport) {
            // The size reported is the number of bytes read: 16 for two records, and -1 when there
            // was no file to read.
            const std::string bytesRead =
                "nSize(" + std::to_string(c.fileRecords < 0 ? -1 : 8 * c.fileRecords) + ")";
            EXPECT_NE(out.find(bytesRead + " sizeof(KeyVal) = 8, p_nKeyValNum(4)"), std::string::npos) << out;
        }
    }
}

// Each case runs three writers, keyValToFile, saveToFile and setVersion, under the same fault, and
// the old content must survive each of them.
TEST_F(FilesTest, FailedWriteKeepsThePreviousFile) {
    struct Case {
        const char* name;
        hostsim::FileFault fault;
        unsigned bytes;
        int savedCount;  // what saveToFile reports
    };
    const Case cases[] = {
        {"open fails", hostsim::FileFault::FailOpen, 0, -1},
        {"short write", hostsim::FileFault::ShortWrite, 3, 3},
        {"write error", hostsim::FileFault::WriteError, 0, -1},
    };
    const std::vector<KeyVal> old = sampleTable(4);
    std::vector<KeyVal> fresh = sampleTable(4, 100);
    for (const Case& c : cases) {
        root()->writeFile(kScheme, bytesOf(old));
        root()->writeFile(kVersionFile, std::string("\x07\0\0\0", 4));
        hostsim::clearFileFaults();
        // The fault is chosen by a piece of the path and stays in force for the whole case. It has
        // to match the version file as well, since setVersion must fail below.
        hostsim::injectFileFault("config_file/s", c.fault, EIO, c.bytes);
        {
            StdoutCapture cap;
            // Any incomplete table write gives -1. saveToFile below passes the count through
            // instead, so a short write gives 3 there.
            EXPECT_EQ(keyValToFile(scheme(), fresh.data(), fresh.size()), -1) << c.name;
            const std::string out = cap.take();
            // A failed open is reported by the check of the open itself, the other two faults by
            // the comparison of sizes.
            EXPECT_NE(out.find(c.fault == hostsim::FileFault::FailOpen
                                   ? "file.open(file_name, KTFile::modeWrite | KTFile::modeTruncate)"
                                   : "nSize == sizeof(KeyVal)*p_nKeyValSum"),
                      std::string::npos)
                << c.name << out;
        }
        EXPECT_EQ(root()->readFile(kScheme), bytesOf(old)) << c.name;
        EXPECT_FALSE(root()->exists(std::string(kScheme) + ".tmp")) << c.name;

        std::string data = "0123456789";
        StdoutCapture cap;
        EXPECT_EQ(saveToFile(scheme(), &data[0], data.size()), c.savedCount) << c.name;
        if (c.fault != hostsim::FileFault::FailOpen) {
            EXPECT_NE(cap.take().find("file_len == (nSize=file.write(data, file_len))"), std::string::npos);
        }
        EXPECT_EQ(root()->readFile(kScheme), bytesOf(old)) << c.name;

        EXPECT_EQ(setVersion(8), -1) << c.name;
        EXPECT_EQ(root()->readFile(kVersionFile), std::string("\x07\0\0\0", 4)) << c.name;
    }
}

TEST_F(FilesTest, WriteIntoMissingDirectoryOrOverADirectoryFails) {
    std::vector<KeyVal> table = sampleTable(2);
    std::string missing = root()->at("/mnt/mtd/nowhere/sensor1_0.cfg");
    {
        StdoutCapture cap;
        EXPECT_EQ(keyValToFile(&missing[0], table.data(), table.size()), -1);
        const std::string out = cap.take();
        // Two reports from one call: first the failed open, then the size check, which sees -1.
        EXPECT_EQ(countOf(out, "~~~Assertion failed."), 2) << out;
        EXPECT_NE(out.find("nSize(-1) sizeof(KeyVal) = 8, p_nKeyValNum(2)"), std::string::npos) << out;
    }
    // The rename cannot replace a directory; nothing is left behind.
    mkdir(m_scheme.c_str(), 0755);
    StdoutCapture cap;
    EXPECT_EQ(keyValToFile(scheme(), table.data(), table.size()), -1);
    EXPECT_NE(cap.take().find("0 == std::rename(tmp_name, file_name)"), std::string::npos);
    EXPECT_FALSE(root()->exists(std::string(kScheme) + ".tmp"));
}

TEST_F(FilesTest, VersionStampIsFourBytes) {
    EXPECT_EQ(setVersion(8), SNS_SUCCESS);
    // The length is given explicitly because the text contains zero bytes, at the first of which a
    // plain literal would end.
    EXPECT_EQ(root()->readFile(kVersionFile), std::string("\x08\0\0\0", 4));
    u32 version = 0;
    EXPECT_EQ(getVersion(&version), SNS_SUCCESS);
    EXPECT_EQ(version, 8u);

    // Three bytes are one too few for a stamp, so reading must fail and not return a partly filled
    // number.
    root()->writeFile(kVersionFile, std::string("\x08\0\0", 3));
    version = 99;
    EXPECT_EQ(getVersion(&version), -1);
    std::remove(root()->at(kVersionFile).c_str());
    EXPECT_EQ(getVersion(&version), -1);
    EXPECT_EQ(getVersion(nullptr), -1);
}

// A replaced file keeps its mode; a first file (also over a temp file left by a
// cut write) gets the mode that creating it in place gives.
TEST_F(FilesTest, ReplacedFileKeepsItsMode) {
    // Permission bits of a file, or 0 if it does not exist.
    auto modeOf = [&](const char* path) {
        struct stat st;
        return stat(root()->at(path).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    // The expected mode is read from a file made here and not written as a number, because it
    // depends on the umask of the process.
    KTFile fresh;
    ASSERT_TRUE(fresh.open(root()->at("/mnt/mtd/fresh").c_str(), KTFile::modeWrite | KTFile::modeTruncate));
    fresh.close();
    const unsigned createdMode = modeOf("/mnt/mtd/fresh");

    std::vector<KeyVal> table = sampleTable(4);
    std::string version = root()->at(kVersionFile);
    const struct {
        const char* path;
        std::function<void()> write;
    } cases[] = {
        {kScheme, [&] { EXPECT_EQ(keyValToFile(scheme(), table.data(), table.size()), SNS_SUCCESS); }},
        {kVersionFile, [&] { EXPECT_EQ(setVersion(8), SNS_SUCCESS); }},
        {kVersionFile, [&] { EXPECT_EQ(saveToFile(&version[0], const_cast<char*>("abcd"), 4), 4); }},
    };
    for (const auto& c : cases) {
        std::remove(root()->at(c.path).c_str());
        // A leftover temp file with mode 0600 must neither stop the write nor pass its mode on to
        // the new file.
        root()->writeFile(std::string(c.path) + ".tmp", "left");
        chmod(root()->at(std::string(c.path) + ".tmp").c_str(), 0600);
        c.write();
        EXPECT_EQ(modeOf(c.path), createdMode) << c.path;
        // 0444 works too, because a rename needs write permission for the directory, not for the
        // file it replaces.
        for (unsigned mode : {0600u, 0640u, 0444u}) {
            chmod(root()->at(c.path).c_str(), mode);
            c.write();
            EXPECT_EQ(modeOf(c.path), mode) << c.path;
        }
    }
}

TEST_F(FilesTest, WholeFileHelpers) {
    root()->writeFile(kScheme, "abcdef");
    // Filled with zeros, so the six loaded bytes form a terminated string for the comparison
    // below.
    char buf[16] = {0};
    EXPECT_EQ(loadFromFile(scheme(), buf, 6), 6);
    EXPECT_STREQ(buf, "abcdef");
    // Asking for more than the file holds is a failure, not a short read.
    EXPECT_EQ(loadFromFile(scheme(), buf, 7), -1);
    EXPECT_EQ(getFileLen(scheme()), 6);

    std::string missing = root()->at("/mnt/mtd/none.cfg");
    EXPECT_EQ(loadFromFile(missing.c_str(), buf, 1), -1);
    // Starts after the failed load above, so the single report counted below comes from
    // getFileLen.
    StdoutCapture cap;
    // A missing file gives length 0 and not -1, so a caller cannot recognise the failure by a
    // negative result.
    EXPECT_EQ(getFileLen(missing.c_str()), 0);
    const std::string out = cap.take();
    EXPECT_EQ(countOf(out, "file.open(file_name)"), 1) << out;
    EXPECT_NE(out.find("file_name(" + missing + ")"), std::string::npos);
}

}  // namespace
