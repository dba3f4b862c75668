// Scheme and version files hold the same bytes on every build of the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../tools/format-check/FormatSample.h"
#include "SensorFile.h"
#include "TestSupport.h"

namespace {

using namespace formatsample;

// Both sides become vectors of unsigned bytes, so that EXPECT_EQ compares length as well as
// content.
std::vector<unsigned char> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// N comes from the array type, so the whole sample counts and a file one byte longer or shorter
// fails.
template <size_t N>
std::vector<unsigned char> bytesOf(const unsigned char (&bytes)[N]) {
    return {bytes, bytes + N};
}

// The explicit length keeps zero bytes, where a string built from the pointer alone would end at
// the first one.
template <size_t N>
std::string textOf(const unsigned char (&bytes)[N]) {
    return {reinterpret_cast<const char*>(bytes), N};
}

class FormatBytesTest : public testsupport::SensorTest {};

TEST_F(FormatBytesTest, WritesLittleEndianRecordsAndVersion) {
    // The directory has to exist before the scheme and version files are written into it.
    std::filesystem::create_directories(root()->at(kConfigDir));
    std::string scheme = root()->at(kSchemePath);
    KeyVal table[kRecordCount];
    std::copy(std::begin(kRecords), std::end(kRecords), table);

    EXPECT_EQ(SNS_SUCCESS, keyValToFile(&scheme[0], table, kRecordCount));
    EXPECT_EQ(SNS_SUCCESS, setVersion(kVersion));

    EXPECT_EQ(bytesOf(kSchemeBytes), bytesOf(root()->readFile(kSchemePath)));
    EXPECT_EQ(bytesOf(kVersionBytes), bytesOf(root()->readFile(kVersionPath)));
}

TEST_F(FormatBytesTest, ReadsFixedBytes) {
    root()->writeFile(kSchemePath, textOf(kSchemeBytes));
    root()->writeFile(kVersionPath, textOf(kVersionBytes));
    std::string scheme = root()->at(kSchemePath);
    KeyVal table[kRecordCount];
    // Filled with 0xFF so that a record the reader leaves alone cannot pass for a zero read from
    // the file.
    memset(table, 0xFF, sizeof(table));

    EXPECT_EQ(SNS_SUCCESS, keyValFromFile(&scheme[0], table, kRecordCount));
    for (size_t i = 0; i < kRecordCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kRecords[i].key, table[i].key);
        EXPECT_EQ(kRecords[i].value, table[i].value);
    }
    // Starts at 0 so that the expected version has to come from the file.
    u32 version = 0;
    EXPECT_EQ(SNS_SUCCESS, getVersion(&version));
    EXPECT_EQ(kVersion, version);
}

}  // namespace
