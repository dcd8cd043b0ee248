#pragma once
// Random (version 4) UUIDs from the operating system's random source.

#include <string>

namespace tavrelo::helper::uuid {

// 36 characters, lower-case hexadecimal in groups of 8-4-4-4-12, from 16
// bytes of OpenSSL's RAND_bytes. The hyphens matter beyond looks: such a
// text never reads as a number, so a column declared INTEGER keeps it as
// TEXT. Throws std::runtime_error when the random source fails.
std::string new_uuid_v4();

}  // namespace tavrelo::helper::uuid
