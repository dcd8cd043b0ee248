/*
 * Turns a key into the uncompressed bytes of its asset, and gathers the policy hashes that go with
 * a page. Both functions only read the table and build a new vector on each call, so they share no
 * state. Decoding is all or nothing: a stream that fails part way yields nullopt, not the bytes
 * decoded so far.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace tavrelo::shell {

namespace {

constexpr std::size_t kPiece = 4096;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<unsigned char>> lookup_asset(const AssetTable& table, std::string_view key) {
    const AssetEntry* entry = table.assets.find(key);
    if (entry == nullptr) return std::nullopt;

    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(entry->brotli.size());
    unsigned char piece[kPiece];
    const unsigned char* next_in = entry->brotli.data();
    std::size_t remaining = entry->brotli.size();
    for (;;) {
        std::size_t avail_in = std::min(remaining, kPiece);
        const unsigned char* in = next_in;
        std::size_t avail_out = kPiece;
        unsigned char* next_out = piece;
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(decoder.get(), &avail_in, &in, &avail_out, &next_out, nullptr);
        // The decoder may stop before the end of the slice when the output piece is full. Counting
        // what it really took lets the next turn offer the rest again.
        std::size_t consumed = static_cast<std::size_t>(in - next_in);
        next_in = in;
        remaining -= consumed;
        out.insert(out.end(), piece, next_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean the entry is not one stream.
            if (remaining != 0) return std::nullopt;
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        // With input left, this result only means that the slice ran out: a 5000-byte stream goes
        // in as 4096, then 904. An empty entry also ends here.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && remaining == 0) return std::nullopt;  // truncated
    }
}

std::vector<CspHash> asset_csp_hashes(const AssetTable& table, std::string_view page_key) {
    std::vector<CspHash> hashes(table.global_hashes.begin(), table.global_hashes.end());
    if (const PageHashEntry* page = table.page_hashes.find(page_key))
        hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
    return hashes;
}

}  // namespace tavrelo::shell
