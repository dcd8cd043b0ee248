#pragma once
// The perfect-hash maps of the compiled-in asset table. The build tool lays a
// map out once from its final key set; the program then finds any key with
// one hash, one bucket read and one comparison.
//
// Hashing: SipHash-1-3 in its 128-bit form over the key's bytes only (no
// length prefix), with the key words k0 = 0 and k1 = the map's seed. Of the
// result, g (the bucket) is the high half of the first word, f1 its low half
// and f2 the low half of the second word. An entry's index is
// (d2 + f1 * d1 + f2) mod n in wrapping 32-bit arithmetic, where (d1, d2) are
// the displacements of its bucket.
//
// Header-only and free of the program's other headers: the build tool that
// writes the table includes it too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::shell {

struct SipHash128 {
    std::uint64_t h1;
    std::uint64_t h2;
};

namespace detail {

constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    constexpr void round() noexcept {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

constexpr std::uint64_t load_le(const unsigned char* p, std::size_t n) noexcept {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return m;
}

}  // namespace detail

// SipHash-1-3, 128-bit output. Never allocates.
constexpr SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::span<const unsigned char> data) noexcept {
    detail::SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull ^ 0xee, k0 ^ 0x6c7967656e657261ull,
                       k1 ^ 0x7465646279746573ull};
    const std::size_t n = data.size();
    const std::size_t whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = detail::load_le(data.data() + i, 8);
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    std::uint64_t last = (static_cast<std::uint64_t>(n) << 56) | detail::load_le(data.data() + whole, n - whole);
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    s.v2 ^= 0xee;
    s.round();
    s.round();
    s.round();
    std::uint64_t h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    s.v1 ^= 0xdd;
    s.round();
    s.round();
    s.round();
    std::uint64_t h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    return {h1, h2};
}

inline SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view text) noexcept {
    return siphash13_128(k0, k1,
                         std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

struct Displacement {
    std::uint32_t d1;
    std::uint32_t d2;
};

struct KeyHashes {
    std::uint32_t g;
    std::uint32_t f1;
    std::uint32_t f2;
};

inline KeyHashes key_hashes(std::uint64_t seed, std::string_view key) noexcept {
    SipHash128 h = siphash13_128(0, seed, key);
    return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
            static_cast<std::uint32_t>(h.h2)};
}

constexpr std::uint32_t displaced_index(const KeyHashes& h, Displacement d, std::uint32_t entries) noexcept {
    return (d.d2 + h.f1 * d.d1 + h.f2) % entries;
}

// The index a key would have in a map of `entries` entries; none when the map
// is empty. The caller still compares the key stored there. Never allocates.
inline std::optional<std::uint32_t> perfect_hash_index(std::uint64_t seed, std::span<const Displacement> displacements,
                                                       std::size_t entries, std::string_view key) noexcept {
    if (displacements.empty() || entries == 0) return std::nullopt;
    KeyHashes h = key_hashes(seed, key);
    Displacement d = displacements[h.g % displacements.size()];
    return displaced_index(h, d, static_cast<std::uint32_t>(entries));
}

// A layout found for a key set: `order[i]` is the position, in the given
// key list, of the key that belongs at index i.
struct PerfectHashLayout {
    std::uint64_t seed = 0;
    std::vector<Displacement> displacements;
    std::vector<std::size_t> order;
};

// Lays out a map for distinct `keys`: one bucket per five keys rounded up;
// the largest buckets are placed first, each with the first displacement pair
// whose indexes are all free. Tries the seeds first_seed, first_seed + 1, …
// so that a given key set always yields the same table. None for duplicate
// keys (no layout exists) or when `attempts` seeds all fail.
inline std::optional<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys,
                                                           std::uint64_t first_seed = 0x7461767265'6c6f00ull,
                                                           unsigned attempts = 64) {
    const std::size_t n = keys.size();
    {
        std::vector<std::string_view> sorted(keys.begin(), keys.end());
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
    }
    if (n == 0) return PerfectHashLayout{first_seed, {}, {}};
    const std::size_t buckets_count = (n + 4) / 5;
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        const std::uint64_t seed = first_seed + attempt;
        std::vector<KeyHashes> hashes(n);
        for (std::size_t i = 0; i < n; ++i) hashes[i] = key_hashes(seed, keys[i]);
        std::vector<std::vector<std::size_t>> buckets(buckets_count);
        for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % buckets_count].push_back(i);
        std::vector<std::size_t> bucket_order(buckets_count);
        std::iota(bucket_order.begin(), bucket_order.end(), 0);
        std::stable_sort(bucket_order.begin(), bucket_order.end(),
                         [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

        std::vector<Displacement> displacements(buckets_count, Displacement{0, 0});
        std::vector<std::size_t> slot_owner(n, n);  // n: free
        std::vector<std::uint32_t> trial(n);
        bool placed_all = true;
        for (std::size_t b : bucket_order) {
            const auto& members = buckets[b];
            if (members.empty()) continue;
            bool placed = false;
            for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
                for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                    Displacement d{d1, d2};
                    bool ok = true;
                    for (std::size_t m = 0; m < members.size() && ok; ++m) {
                        std::uint32_t idx = displaced_index(hashes[members[m]], d, static_cast<std::uint32_t>(n));
                        if (slot_owner[idx] != n) ok = false;
                        for (std::size_t p = 0; p < m && ok; ++p)
                            if (trial[p] == idx) ok = false;
                        trial[m] = idx;
                    }
                    if (!ok) continue;
                    for (std::size_t m = 0; m < members.size(); ++m) slot_owner[trial[m]] = members[m];
                    displacements[b] = d;
                    placed = true;
                }
            }
            if (!placed) {
                placed_all = false;
                break;
            }
        }
        if (!placed_all) continue;
        return PerfectHashLayout{seed, std::move(displacements), std::move(slot_owner)};
    }
    return std::nullopt;
}

}  // namespace tavrelo::shell
