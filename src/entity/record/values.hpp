#pragma once
// The non-template half of the codecs: value rules and error texts shared by
// every record, so that each record's instantiation stays small.

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::entity::record::detail {

using helper::database::Column;
using helper::database::Row;

// ---- field metadata ---------------------------------------------------------

struct FieldMeta {
    std::string_view name;  // field name = column name
    std::string key;        // JSON key
    std::string quoted_key; // the key as JSON text, quotes included
    std::string member;     // the same as a member after another: `,"key":`
    bool may_be_absent = false;
    bool not_column = false;
    bool omit_when_absent = false;
    bool defaulted = false;
};

struct RecordMeta {
    std::string_view name;
    std::vector<FieldMeta> fields;
    std::size_t required_array_length = 0;  // fields before the trailing defaulted ones
    std::string expecting_array;            // "struct QueueTrack with 8 elements"
};

RecordMeta build_meta(std::string_view record, std::span<const std::string_view> fields,
                      const RecordOptions& options);

std::string camel_case(std::string_view snake);
// Whether the space-separated `list` holds `name`.
constexpr bool list_has(std::string_view list, std::string_view name) {
    std::size_t pos = 0;
    while (pos < list.size()) {
        while (pos < list.size() && list[pos] == ' ') ++pos;
        std::size_t end = pos;
        while (end < list.size() && list[end] != ' ') ++end;
        if (end > pos && list.substr(pos, end - pos) == name) return true;
        pos = end;
    }
    return false;
}

// ---- rows -------------------------------------------------------------------

// The column of that name; when a statement yields two, the later one (a
// listing that selects every stored column and then a computed one of the
// same name gets the computed value).
const Column* find_column(const Row& row, std::string_view name) noexcept;

[[noreturn]] void throw_missing_column(std::string_view name);
[[noreturn]] void throw_decode(std::string_view column, std::string_view reason);
[[noreturn]] void throw_mismatch(const Column& c, std::string_view wanted);
[[noreturn]] void throw_unexpected_null(std::string_view column);
[[noreturn]] void throw_out_of_range(std::string_view column);

const std::string& column_text(const Column& c);
std::int64_t column_int(const Column& c);
double column_real(const Column& c);
Timestamp column_timestamp(const Column& c);

template <class I>
I column_integer(const Column& c) {
    std::int64_t v = column_int(c);
    if constexpr (std::is_same_v<I, std::int64_t>) {
        return v;
    } else if constexpr (std::is_same_v<I, std::uint64_t>) {
        if (v < 0) throw_out_of_range(c.name);
        return static_cast<std::uint64_t>(v);
    } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
            throw_out_of_range(c.name);
        return static_cast<I>(v);
    }
}

// ---- JSON in ----------------------------------------------------------------

// How a reader names the value it was given: "integer `5`", "string \"x\"".
std::string describe_json(const boost::json::value& v);

// Every JSON decoding fault starts here: the thread's fault path is
// emptied, then each container the error leaves adds its key or index in
// front (enter_fault_path), so that a reader can tell where the fault lies.
[[noreturn]] void throw_record_error(std::string text);
void enter_fault_path(std::string segment);
std::vector<std::string>& fault_path() noexcept;
[[noreturn]] void throw_invalid_type(const boost::json::value& v, std::string_view expected);
[[noreturn]] void throw_missing_field(std::string_view key);
[[noreturn]] void throw_duplicate_field(std::string_view key);
[[noreturn]] void throw_invalid_length(std::size_t length, std::string_view expected);
[[noreturn]] void throw_unknown_variant(std::string_view text, std::span<const std::string> expected);

std::string json_text(const boost::json::value& v);
bool json_bool(const boost::json::value& v);
// A whole number within [min, max]; `expected` names the type ("i32").
std::int64_t json_signed(const boost::json::value& v, std::int64_t min, std::int64_t max, std::string_view expected);
std::uint64_t json_unsigned(const boost::json::value& v, std::uint64_t max, std::string_view expected);
double json_real(const boost::json::value& v, std::string_view expected);
Timestamp json_timestamp(const boost::json::value& v);

// A repeated key of the record in an object parsed by parse_json_args.
void check_duplicates(const boost::json::value& object, const RecordMeta& meta);

template <class I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
    else if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else return "u64";
}

// ---- enumerations -----------------------------------------------------------

std::vector<std::string> enum_texts(std::span<const std::string_view> names, const EnumOptions& options);
[[noreturn]] void throw_bad_enum_column(const Column& c, std::string_view enum_name);

}  // namespace tavrelo::entity::record::detail
