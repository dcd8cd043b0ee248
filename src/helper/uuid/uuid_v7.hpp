#pragma once
// Time-ordered (version 7) UUIDs for the catalogue's new rows.

#include <string>

namespace tavrelo::helper::uuid {

// The same 36-character text as new_uuid_v4() (lower-case hexadecimal in
// groups of 8-4-4-4-12, version and variant bits set), but the first 48
// bits are the Unix time in milliseconds and the next 12 a counter within
// the millisecond, so that the ids one process makes sort in the order it
// made them; the last 62 bits are random. Rows keyed by such ids are
// appended at the end of their indexes instead of dirtying a page anywhere
// in them. Throws std::runtime_error when the random source fails.
std::string new_uuid_v7();

// The same id as 32 hexadecimal characters without hyphens, the text form
// of the ids SQLite's `lower(hex(randomblob(16)))` defaults make.
std::string new_uuid_v7_hex();

}  // namespace tavrelo::helper::uuid
