// The perfect-hash maps of the asset table: the hash itself against the
// published SipHash-1-3 128-bit vector, and layouts built for key sets.

#include "shell/perfect_hash.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tavrelo::shell {
namespace {

TEST(SipHash13, MatchesTheReferenceVectorForTheEmptyInput) {
    // Keys 00 01 … 0f, empty message: e7 7e bc b2 27 88 a5 be fd 62 db 6a dd 30 30 01.
    SipHash128 h = siphash13_128(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, std::string_view{});
    EXPECT_EQ(h.h1, 0xbea58827b2bc7ee7ull);
    EXPECT_EQ(h.h2, 0x013030dd6adb62fdull);
}

TEST(SipHash13, EveryByteAndTheLengthChangeTheHash) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::string text;
    for (int len = 0; len < 40; ++len) {
        SipHash128 h = siphash13_128(0, 42, text);
        EXPECT_TRUE(seen.insert({h.h1, h.h2}).second) << len;
        text.push_back('\0');  // same bytes, longer: only the length differs
    }
    EXPECT_NE(siphash13_128(0, 1, "abcdefgh").h1, siphash13_128(0, 1, "abcdefgi").h1);
    EXPECT_NE(siphash13_128(0, 1, "abc").h1, siphash13_128(0, 2, "abc").h1);
    // The key's bytes only: no length prefix, so a hash is a pure function of them.
    EXPECT_EQ(siphash13_128(0, 7, "/index.html").h2, siphash13_128(0, 7, std::string("/index.html")).h2);
}

std::vector<std::string> asset_like_keys(std::size_t n) {
    std::vector<std::string> keys{"/index.html", "/_app/version.json", "/favicon.png"};
    for (std::size_t i = 0; keys.size() < n; ++i)
        keys.push_back("/_app/immutable/chunks/" + std::to_string(i * 7919 % 100003) + ".js");
    keys.resize(n);
    return keys;
}

TEST(PerfectHash, EveryKeyFindsItsOwnIndexAndOthersMiss) {
    for (std::size_t n : {1u, 2u, 5u, 6u, 244u, 1000u}) {
        auto keys = asset_like_keys(n);
        auto layout = build_perfect_hash(keys);
        ASSERT_TRUE(layout) << n;
        EXPECT_EQ(layout->displacements.size(), (n + 4) / 5) << n;
        ASSERT_EQ(layout->order.size(), n);
        std::vector<std::string> stored(n);
        for (std::size_t i = 0; i < n; ++i) stored[i] = keys[layout->order[i]];
        for (std::size_t i = 0; i < n; ++i) {
            auto index = perfect_hash_index(layout->seed, layout->displacements, n, stored[i]);
            ASSERT_TRUE(index);
            EXPECT_EQ(*index, i) << stored[i];
        }
        // A key differing in case or by a trailing byte lands on an entry
        // whose key differs: the caller's comparison refuses it.
        for (const std::string& probe : {std::string("/INDEX.html"), std::string("/index.html\0", 12),
                                         std::string("/index.htm")}) {
            auto index = perfect_hash_index(layout->seed, layout->displacements, n, probe);
            ASSERT_TRUE(index);
            EXPECT_NE(stored[*index], probe);
        }
    }
}

TEST(PerfectHash, SameKeysGiveTheSameLayout) {
    auto keys = asset_like_keys(244);
    auto a = build_perfect_hash(keys);
    auto b = build_perfect_hash(keys);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->seed, b->seed);
    EXPECT_EQ(a->order, b->order);
}

TEST(PerfectHash, EmptyMapsAndDuplicateKeys) {
    auto empty = build_perfect_hash(std::vector<std::string>{});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(perfect_hash_index(empty->seed, empty->displacements, 0, "/index.html"));
    EXPECT_FALSE(build_perfect_hash(std::vector<std::string>{"/a", "/b", "/a"}));
}

}  // namespace
}  // namespace tavrelo::shell
