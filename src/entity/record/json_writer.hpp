#pragma once
// Our JSON writer. Boost.JSON 1.81 prints 1.0 as "1E0" and a float's 0.85 as
// "8.500000238418579E-1", which the interface would show as such; this writer
// prints every real in its shortest round-trip form with a fraction or an
// exponent ("1.0", "0.85", "1e21"), single precision in its own shortest form,
// and a non-finite real as null. Texts use the standard escapes only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "entity/record/record.hpp"

namespace tavrelo::entity::record {

class JsonWriter {
public:
    // Appends to `out`. Pretty: every member and element on its own line,
    // two spaces per level, ": " between key and value.
    explicit JsonWriter(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next value, inside an object.
    void key(std::string_view name);
    // The same for a key already quoted and escaped ("\"queueId\"").
    void quoted_key(std::string_view quoted);
    // The same from a member's whole text, `,"key":` (FieldMeta::member):
    // one append where the key is written compact, the comma left off
    // before an object's first member.
    void member(std::string_view comma_key_colon);
    // Where the value after member() or quoted_key() is appended as JSON
    // text already made (a scalar: a number, a literal, a quoted text).
    std::string& value_text() noexcept {
        after_key_ = false;
        return out_;
    }

    void null();
    void boolean(bool b);
    void integer(std::int64_t v);
    void unsigned_integer(std::uint64_t v);
    void real(double v);
    void real(float v);
    void string(std::string_view text);
    void timestamp(Timestamp t);
    // A whole tree (keys in their stored order).
    void value(const boost::json::value& v);

    std::string& out() noexcept { return out_; }

private:
    void before_value();
    void close(char c);

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    // One entry per open container: whether it has an element yet (a
    // string, whose inline room holds the depth of any answer we write
    // without the allocation a vector made for each one-row answer).
    std::string open_;
};

// Shortest round-trip text of a real, as the writer prints it; "null" for a
// non-finite value.
std::string format_real(double v);
std::string format_real(float v);

// The double whose shortest text is that of `v` (0.85f → 0.85).
double widen_shortest(float v);

// A tree as compact (or pretty) JSON text; the dispatch writes its answers
// with it.
std::string to_json_text(const boost::json::value& v);
std::string to_json_pretty_text(const boost::json::value& v);

// Appends `text` quoted and escaped.
void append_json_string(std::string& out, std::string_view text);

// For writers that size their buffer first: the bytes that `text` takes
// quoted and escaped, and the same text written at `out` (which has that
// room), answering its end; byte for byte what append_json_string appends.
std::size_t quoted_json_size(std::string_view text) noexcept;
char* write_quoted_json(char* out, std::string_view text) noexcept;

// A real as JsonWriter::real prints it ("null" when not finite), written at
// `out`, which has room for kRealTextRoom bytes; answers its end.
inline constexpr std::size_t kRealTextRoom = 64;
char* write_json_real(char* out, double v) noexcept;

}  // namespace tavrelo::entity::record
