#pragma once
// Parsing JSON text for the record readers.
//
// Boost.JSON 1.81 keeps only the last of two equal keys in an object, so a
// payload such as {"queueId":"a","queueId":"b"} would read as valid. Our
// parser keeps the last value too, but records in the object which keys
// came more than once, under a marker member whose key ("\xFF") no parsed
// text can contain (the parser refuses invalid UTF-8). The record readers
// refuse such an object when a repeated key is one of the record's; other
// readers ignore the marker, and our writer never prints it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "entity/record/record.hpp"

namespace boost::json {
class array;
class object;
class storage_ptr;
}  // namespace boost::json

namespace tavrelo::entity::record {

// The marker member's key; its value is the array of repeated keys.
inline constexpr std::string_view kDuplicateKeysMarker = "\xFF";

// Deeper nesting than this is refused with an error, never a crash.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Command arguments (or stored JSON) as a tree with repeated keys marked, its
// values in one arena that lives as long as any of them.
// Throws RecordError: "recursion limit exceeded" past kMaxJsonDepth, else the
// parser's own message ("syntax error", "incomplete JSON"…).
boost::json::value parse_json_args(std::string_view text);
// The same with the tree's values in `storage`.
boost::json::value parse_json_args(std::string_view text, const boost::json::storage_ptr& storage);

// " at line L column C" (both from 1, columns in bytes) of the byte where
// the parser stops in `text`; empty when the whole text parses.
std::string json_syntax_position(std::string_view text);
// Where the last RecordError a record reader threw on this thread lies,
// outermost first: the object keys and array indexes (in decimal) leading
// to the value that did not read, or to the object that misses or repeats
// a key. Read it right after catching the error.
const std::vector<std::string>& last_fault_path() noexcept;
// " at line L column C" of the value that `where` (last_fault_path())
// leads to in `text`, which must parse: the deepest value the path reaches
// (for a key given twice, its last occurrence, the one a reader keeps).
std::string json_value_position(std::string_view text, const std::vector<std::string>& where);

// The keys given more than once in `object`; nullptr when there are none.
const boost::json::array* duplicate_keys(const boost::json::object& object) noexcept;

}  // namespace tavrelo::entity::record
