// The pair text of KeyVal lists: parsing (also bounded to a table) and printing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KeyValBounded.h"
#include "SensorKeyVal.h"

namespace {

// Checks the pair text functions against small tables on the stack. A case holds a text and the
// records expected from it, and toPairs copies a table into pairs that can be compared with them.
// The last test feeds printed text back into the parser.
struct PairCase {
    const char* text;
    std::vector<std::pair<u32, u32>> records;
};

std::vector<std::pair<u32, u32>> toPairs(const KeyVal* table, u32 count) {
    std::vector<std::pair<u32, u32>> out;
    for (u32 i = 0; i < count; ++i) out.emplace_back(table[i].key, table[i].value);
    return out;
}

TEST(KeyValText, ParsesPairTexts) {
    // A field that cannot be read keeps its number from the group before, or zero in the first
    // group: (34,50)(x) gives 34,50 twice, and (7,8)(9 ,x) gives 9 with the old 8. A group without
    // its closing bracket gives no record.
    const PairCase cases[] = {
        {"(34,50)(2304,1)", {{34, 50}, {2304, 1}}},
        {"x(34,50)y", {{34, 50}}},
        {"(34,50", {}},
        {"", {}},
        {"(", {}},
        {"(a,b)(34,50)", {{0, 0}, {34, 50}}},
        {"(34,50)(x)", {{34, 50}, {34, 50}}},
        {"(5)", {{5, 0}}},
        {"1)(2,3)", {{2, 3}}},
        {"( 1, 2)", {{1, 2}}},
        {"(1 ,2)", {{1, 0}}},
        {"(7,8)(9 ,x)", {{7, 8}, {9, 8}}},
        {"(144,-1)(-5,2147483647)", {{144, 0xFFFFFFFFu}, {0xFFFFFFFBu, 2147483647u}}},
    };
    for (const auto& c : cases) {
        KeyVal table[4] = {};
        // Starts away from zero, so the empty results pass only if the parser writes the count
        // itself.
        u32 count = 99;
        keyval_str2st(c.text, table, &count);
        EXPECT_EQ(toPairs(table, count), c.records) << c.text;
    }
}

TEST(KeyValText, BoundedParseStopsAtTableSize) {
    // A guard record after the table shows that nothing is written past it.
    KeyVal table[3] = {{0, 0}, {0, 0}, {0xAA, 0xBB}};
    u32 count = 0;
    // Four closed groups meet room for two, so two are dropped; the unclosed (5 is not counted.
    const u32 dropped = keyval_str2st_bounded("(1,1)(2,2)(3,3)(4,4)(5", table, 2, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(dropped, 2u);
    EXPECT_EQ(toPairs(table, 3), (std::vector<std::pair<u32, u32>>{{1, 1}, {2, 2}, {0xAA, 0xBB}}));

    EXPECT_EQ(keyval_str2st_bounded("(1,1)", table, 2, &count), 0u);
    EXPECT_EQ(count, 1u);
    // With no room the count must still be written, from 1 back to 0.
    EXPECT_EQ(keyval_str2st_bounded("(1,1)", table, 0, &count), 1u);
    EXPECT_EQ(count, 0u);
}

TEST(KeyValText, PrintsSignedGroupsAndAppends) {
    KeyVal table[] = {{34, 50}, {144, 4294967295u}};
    std::string text = "head";
    keyval_st2str(text, table, 2);
    EXPECT_EQ(text, "head(34,50)(144,-1)");
    keyval_st2str(text, table, 0);
    EXPECT_EQ(text, "head(34,50)(144,-1)");

    // What is printed reads back the same.
    KeyVal back[2] = {};
    u32 count = 0;
    keyval_str2st(text, back, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(toPairs(back, 2), toPairs(table, 2));
}

}  // namespace
