// Writes the sample scheme file and version stamp under a device root, or reads
// them back and checks the values. Run the writer on one build and the reader
// on another to show that both use the same bytes on flash.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FormatSample.h"
#include "SensorFile.h"

namespace {

using namespace formatsample;

int usage() {
    fprintf(stderr, "usage: format-check write|read DIR\n");
    return 2;
}

// Creates each missing level in turn by cutting the path at its slashes: "/a/b" makes "/a", then
// "/a/b". Starting at 1 skips the leading slash, which would otherwise give an empty name.
bool makeDirs(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        // An existing level is accepted, so the writer can run again over the same root.
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            fprintf(stderr, "cannot create %s: %s\n", part.c_str(), strerror(errno));
            return false;
        }
    }
    return true;
}

// The sizes are compared first, so memcmp stays within both buffers. A file that cannot be opened
// reads as empty and is reported as 0 bytes.
bool sameBytes(const std::string& file, const unsigned char* expected, size_t size) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (got.size() == size && memcmp(got.data(), expected, size) == 0)
        return true;
    fprintf(stderr, "%s: %zu bytes, not the expected %zu:", file.c_str(), got.size(), size);
    // Without the cast a signed char such as 0xD4 would be widened with its sign and print as
    // ffffffd4.
    for (char c : got) fprintf(stderr, " %02x", static_cast<unsigned char>(c));
    fprintf(stderr, "\n");
    return false;
}

int writeSample(const std::string& root) {
    if (!makeDirs(root + kConfigDir))
        return 1;
    std::string scheme = root + kSchemePath;
    // The constant records are copied so that the library call gets an array of its own to work
    // on.
    KeyVal table[kRecordCount];
    std::copy(std::begin(kRecords), std::end(kRecords), table);
    keyValToFile(&scheme[0], table, kRecordCount);
    // No path is passed here; the file lands under the root through the SENSOR_ROOT that main sets
    // first, and the comparison below looks for it there.
    if (setVersion(kVersion) != SNS_SUCCESS) {
        fprintf(stderr, "setVersion(%u) failed\n", kVersion);
        return 1;
    }
    const bool ok = sameBytes(scheme, kSchemeBytes, sizeof(kSchemeBytes)) &&
                    sameBytes(root + kVersionPath, kVersionBytes, sizeof(kVersionBytes));
    if (ok)
        printf("wrote %zu records and version %u under %s\n", kRecordCount, kVersion, root.c_str());
    return ok ? 0 : 1;
}

int readSample(const std::string& root) {
    std::string scheme = root + kSchemePath;
    KeyVal table[kRecordCount];
    // Filling with 0xFF makes a record that the reader leaves untouched show as 4294967295, which
    // no sample key or value equals, instead of stale stack contents.
    memset(table, 0xFF, sizeof(table));
    keyValFromFile(&scheme[0], table, kRecordCount);
    bool ok = true;
    // The loop goes on after a mismatch, so one run reports every differing record as well as the
    // version.
    for (size_t i = 0; i < kRecordCount; ++i) {
        if (table[i].key != kRecords[i].key || table[i].value != kRecords[i].value) {
            fprintf(stderr, "record %zu: (%u,%u), expected (%u,%u)\n", i, table[i].key, table[i].value,
                    kRecords[i].key, kRecords[i].value);
            ok = false;
        }
    }
    u32 version = 0;
    if (getVersion(&version) != SNS_SUCCESS || version != kVersion) {
        fprintf(stderr, "version %u, expected %u\n", version, kVersion);
        ok = false;
    }
    if (ok)
        printf("read %zu records and version %u under %s\n", kRecordCount, version, root.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[2] exists when its first character is read. The root must
    // be absolute because the fixed paths are appended to it.
    if (argc != 3 || argv[2][0] != '/')
        return usage();
    const std::string mode = argv[1];
    const std::string root = argv[2];
    // Every fixed device path of the library resolves under the root.
    setenv("SENSOR_ROOT", root.c_str(), 1);
    if (mode == "write")
        return writeSample(root);
    if (mode == "read")
        return readSample(root);
    return usage();
}
