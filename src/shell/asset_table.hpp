#pragma once
// The compiled-in web interface: every file of the built front end as one
// Brotli stream, found by its path through a perfect-hash map, and the
// SHA-256 hashes the content-security policy needs to allow its scripts.
// All of it is constant program data written by the build (cmake/embed_assets.cpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/perfect_hash.hpp"

namespace tavrelo::shell {

// A complete policy source: "'sha256-<base64>'".
struct CspHash {
    enum class Kind : std::uint8_t { script, style };
    Kind kind;
    std::string_view source;
};

struct AssetEntry {
    std::string_view key;  // "/index.html", "/_app/version.json", …
    std::span<const unsigned char> brotli;
};

struct PageHashEntry {
    std::string_view key;              // the key of an HTML asset
    std::span<const CspHash> hashes;  // its inline scripts, in page order
};

template <class Entry>
struct PerfectHashMap {
    std::uint64_t seed = 0;
    std::span<const Displacement> displacements;
    std::span<const Entry> entries;

    // The entry of exactly `key` (same length, same bytes), or null.
    // Never allocates, never locks.
    const Entry* find(std::string_view key) const noexcept {
        auto index = perfect_hash_index(seed, displacements, entries.size(), key);
        if (!index) return nullptr;
        const Entry& entry = entries[*index];
        return entry.key == key ? &entry : nullptr;
    }
};

struct AssetTable {
    PerfectHashMap<AssetEntry> assets;
    std::span<const CspHash> global_hashes;  // one per script asset
    PerfectHashMap<PageHashEntry> page_hashes;
};

// The table of this build's front end (generated).
const AssetTable& embedded_asset_table() noexcept;

// The application's default window icon, a PNG (generated).
std::span<const unsigned char> embedded_icon_png() noexcept;

// The uncompressed bytes of `key`, or none when the key is missing or its
// stream does not decode. Each call answers a new buffer.
std::optional<std::vector<unsigned char>> lookup_asset(const AssetTable& table, std::string_view key);

// The global script hashes followed by the page's own, when `page_key` has
// an entry of its own.
std::vector<CspHash> asset_csp_hashes(const AssetTable& table, std::string_view page_key);

}  // namespace tavrelo::shell
