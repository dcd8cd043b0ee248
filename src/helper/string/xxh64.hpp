#pragma once
// XXH64, the 64-bit xxHash of bytes, computed in one call: a fast hash whose
// value is fixed by its published definition (the same on every machine and
// in every version of the program), for digests that are stored and compared
// on a later run. Not a cryptographic hash: only for telling whether
// something changed, never for deciding whom to trust.

#include <cstdint>
#include <string_view>

namespace tavrelo::helper::string {

std::uint64_t xxh64(std::string_view bytes, std::uint64_t seed = 0) noexcept;

}  // namespace tavrelo::helper::string
