// The set of spent tokens holds every key put in it and no other, through
// its growth, with keys that share their home slot and the all-zero key.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

#include "NonceSet.h"

namespace {

using Pair = std::pair<uint64_t, uint64_t>;

TEST(NonceSet, HoldsWhatWasPutInAndNothingElse) {
    std::mt19937_64 rng(7);
    NonceSet set;
    std::set<Pair> model;
    // Random keys, some small (they share home slots), some twice; none is
    // the one the all-zero key is kept as.
    std::vector<NonceKey> keys;
    for (int i = 0; i < 200000; ++i) {
        const bool small = i % 5 == 0;
        keys.push_back(small ? NonceKey{1 + rng() % 64, rng() % 4} : NonceKey{rng(), rng()});
        if (i % 7 == 0) {
            keys.push_back(keys[static_cast<size_t>(rng() % keys.size())]);
        }
    }
    keys.push_back({0, 0});
    for (const NonceKey& k : keys) {
        EXPECT_EQ(set.contains(k), model.count({k.a, k.b}) != 0);
        EXPECT_EQ(set.insert(k), model.insert({k.a, k.b}).second);
        ASSERT_TRUE(set.contains(k));
    }
    EXPECT_EQ(set.size(), model.size());
    EXPECT_LE(4 * set.size(), 3 * set.capacity());
    for (int i = 0; i < 100000; ++i) {
        const NonceKey k{rng(), rng()};
        EXPECT_EQ(set.contains(k), model.count({k.a, k.b}) != 0);
    }
    for (const Pair& p : model) {
        ASSERT_TRUE(set.contains({p.first, p.second}));
    }
    set.clear();
    EXPECT_EQ(set.size(), 0U);
    EXPECT_FALSE(set.contains(keys.front()));
    EXPECT_TRUE(set.insert(keys.front()));
}

}  // namespace
