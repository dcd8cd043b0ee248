/*
 * Turns database cells and JSON values into plain C++ values for the record codecs, and builds the
 * key metadata and error texts that go with them. A reader tests which alternative the value
 * holds, answers it after any range check, and otherwise leaves through a throw helper: row faults
 * end in DatabaseError, JSON faults in RecordError by way of throw_record_error. JSON faults also
 * share a thread-local path, which is emptied when a fault is raised and then filled from the
 * inside out as the error passes its containers. Enumeration texts and the lines of the record
 * description are made here too.
 */
#include "entity/record/values.hpp"

#include <boost/json/value.hpp>

#include <fmt/format.h>

#include <cmath>

#include "entity/record/json_parse.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/string/ascii.hpp"
#include "entity/record/timestamp.hpp"

namespace tavrelo::entity::record::detail {

namespace db = helper::database;
namespace json = boost::json;

// ---- field metadata ---------------------------------------------------------

std::string camel_case(std::string_view snake) {
    std::string out;
    out.reserve(snake.size());
    bool upper = false;
    for (char c : snake) {
        if (c == '_') {
            // An underscore is dropped and arms the capital for the next character, so "album_id"
            // gives "albumId". At the start nothing is armed, as `out` is still empty: "_id" gives
            // "id".
            upper = !out.empty();
            continue;
        }
        // Only a to z are shifted; any other character stays as it is but still uses up the
        // capital, so "disc_2nd" gives "disc2nd".
        out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        upper = false;
    }
    return out;
}

// The record and field names are kept as views, so the caller's text must outlive the metadata.
// The JSON key is an owned string, since the key style may make it differ from the name.
RecordMeta build_meta(std::string_view record, std::span<const std::string_view> fields,
                      const RecordOptions& options) {
    RecordMeta meta;
    meta.name = record;
    meta.fields.reserve(fields.size());
    for (std::string_view name : fields) {
        FieldMeta f;
        f.name = name;
        f.key = options.keys == KeyStyle::camel_case ? camel_case(name) : std::string(name);
        append_json_string(f.quoted_key, f.key);
        f.member = "," + f.quoted_key + ":";
        // The option lists are matched against the field name, not the JSON key: with camel case
        // keys they still have to say "album_id".
        f.may_be_absent = list_has(options.may_be_absent, name);
        f.not_column = list_has(options.not_columns, name);
        f.omit_when_absent = list_has(options.omit_when_absent, name);
        f.defaulted = list_has(options.defaulted, name);
        meta.fields.push_back(std::move(f));
    }
    // Only the unbroken run of defaulted fields at the end is cut off. For a, b (defaulted), c, d
    // (defaulted) the length is 3: c must be given, and in an array that takes a place for b as
    // well. If all are defaulted it is 0.
    std::size_t required = meta.fields.size();
    while (required > 0 && meta.fields[required - 1].defaulted) --required;
    meta.required_array_length = required;
    // Counts the defaulted fields too, so the number in this text can be larger than
    // required_array_length.
    meta.expecting_array = fmt::format("struct {} with {} elements", record, meta.fields.size());
    return meta;
}

// ---- rows -------------------------------------------------------------------

namespace {
std::string_view storage_name(db::StorageClass c) {
    switch (c) {
        case db::StorageClass::Integer: return "INTEGER";
        case db::StorageClass::Real: return "REAL";
        case db::StorageClass::Text: return "TEXT";
        case db::StorageClass::Blob: return "BLOB";
        case db::StorageClass::Null: return "NULL";
    }
    return "?";
}
}  // namespace

// Walks from the back, so the first match is the last column of that name. Null means that there
// is none; whether that is a fault is left to the caller, who has throw_missing_column for it.
const Column* find_column(const Row& row, std::string_view name) noexcept {
    const auto& cols = row.columns();
    for (auto it = cols.rbegin(); it != cols.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

void throw_missing_column(std::string_view name) {
    throw db::DatabaseError(fmt::format("no column found for name: {}", name));
}

void throw_decode(std::string_view column, std::string_view reason) {
    throw db::DatabaseError(db::decode_error_text(column, reason));
}

void throw_mismatch(const Column& c, std::string_view wanted) {
    throw_decode(c.name, fmt::format("mismatched types; SQL type {} is not compatible with {}",
                                     storage_name(c.storage()), wanted));
}

void throw_unexpected_null(std::string_view column) {
    throw_decode(column, "unexpected null; try decoding as an `Option`");
}

void throw_out_of_range(std::string_view column) {
    throw_decode(column, "out of range integral type conversion attempted");
}

// The reference points into the column's own value and holds no longer than that does. Nothing is
// converted: an INTEGER cell is a mismatch, not its digits.
const std::string& column_text(const Column& c) {
    if (const auto* s = std::get_if<std::string>(&c.value)) return *s;
    throw_mismatch(c, "TEXT");
}

std::int64_t column_int(const Column& c) {
    if (const auto* v = std::get_if<std::int64_t>(&c.value)) return *v;
    throw_mismatch(c, "INTEGER");
}

// A whole number stored as INTEGER is refused here, unlike in json_real, which widens integers.
double column_real(const Column& c) {
    if (const auto* v = std::get_if<double>(&c.value)) return *v;
    throw_mismatch(c, "REAL");
}

// The storage class decides how the value is read, so the same moment can be stored in three ways:
// INTEGER 0, REAL 2440587.5 and the text "1970-01-01 00:00:00" all mean the start of 1970 in UTC.
// Whatever is none of the three, NULL included, is a mismatch.
Timestamp column_timestamp(const Column& c) {
    std::optional<Timestamp> t;
    if (const auto* s = std::get_if<std::string>(&c.value)) {
        t = parse_timestamp(*s);
        if (!t) throw_decode(c.name, fmt::format("invalid date-time text \"{}\"", *s));
    } else if (const auto* i = std::get_if<std::int64_t>(&c.value)) {
        t = timestamp_from_unix_seconds(*i);
        if (!t) throw_decode(c.name, "date-time out of range");
    } else if (const auto* r = std::get_if<double>(&c.value)) {
        t = timestamp_from_julian_day(*r);
        if (!t) throw_decode(c.name, "date-time out of range");
    } else {
        throw_mismatch(c, "DATETIME");
    }
    // Each branch above has either filled `t` or thrown, so it holds a value here.
    return *t;
}

// ---- JSON in ----------------------------------------------------------------

std::string describe_json(const json::value& v) {
    switch (v.kind()) {
        case json::kind::null: return "null";
        case json::kind::bool_: return fmt::format("boolean `{}`", v.get_bool());
        case json::kind::int64: return fmt::format("integer `{}`", v.get_int64());
        case json::kind::uint64: return fmt::format("integer `{}`", v.get_uint64());
        case json::kind::double_: return fmt::format("floating point `{}`", format_real(v.get_double()));
        // The text is written out in full as a JSON string, quotes included, while arrays and
        // objects are named by kind alone, however much they hold.
        case json::kind::string: {
            std::string out = "string ";
            append_json_string(out, v.get_string());
            return out;
        }
        case json::kind::array: return "sequence";
        case json::kind::object: return "map";
    }
    return "value";
}

void throw_invalid_type(const json::value& v, std::string_view expected) {
    throw_record_error(fmt::format("invalid type: {}, expected {}", describe_json(v), expected));
}

// One path for each thread, so that decoders running side by side do not mix their segments.
// Catching an error does not empty it: it has to be read before the next fault on the same thread
// clears it.
std::vector<std::string>& fault_path() noexcept {
    thread_local std::vector<std::string> path;
    return path;
}

void throw_record_error(std::string text) {
    // Without this, segments of an earlier fault that was caught would stay behind those of the
    // new one.
    fault_path().clear();
    throw RecordError(text);
}

// The innermost container calls first, so putting each segment in front gives the order from
// outside in: "title", then "2", then "tracks" ends as tracks, 2, title.
void enter_fault_path(std::string segment) {
    auto& path = fault_path();
    path.insert(path.begin(), std::move(segment));
}

void throw_missing_field(std::string_view key) { throw_record_error(fmt::format("missing field `{}`", key)); }

void throw_duplicate_field(std::string_view key) { throw_record_error(fmt::format("duplicate field `{}`", key)); }

void throw_invalid_length(std::size_t length, std::string_view expected) {
    throw_record_error(fmt::format("invalid length {}, expected {}", length, expected));
}

// Two texts read "`a` or `b`", three or more "one of `a`, `b`, `c`", and a single one stands
// alone.
void throw_unknown_variant(std::string_view text, std::span<const std::string> expected) {
    std::string list;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i > 0) list += expected.size() == 2 ? " or " : ", ";
        list += fmt::format("`{}`", expected[i]);
    }
    throw_record_error(fmt::format("unknown variant `{}`, expected {}{}", text,
                                  expected.size() > 2 ? "one of " : "", list));
}

std::string json_text(const json::value& v) {
    if (const auto* s = v.if_string()) return std::string(*s);
    throw_invalid_type(v, "a string");
}

bool json_bool(const json::value& v) {
    if (const auto* b = v.if_bool()) return *b;
    throw_invalid_type(v, "a boolean");
}

// A number with a fraction or an exponent arrives as a double: an integer
// field refuses it rather than guess a rounding.
std::int64_t json_signed(const json::value& v, std::int64_t min, std::int64_t max, std::string_view expected) {
    if (const auto* i = v.if_int64()) {
        if (*i < min || *i > max)
            throw_record_error(fmt::format("invalid value: integer `{}`, expected {}", *i, expected));
        return *i;
    }
    // The Boost.JSON parser uses uint64 only for whole numbers above the int64 maximum, such as
    // 9223372036854775808. No signed range reaches that far, so `max` need not be compared.
    if (const auto* u = v.if_uint64())
        throw_record_error(fmt::format("invalid value: integer `{}`, expected {}", *u, expected));
    throw_invalid_type(v, expected);
}

std::uint64_t json_unsigned(const json::value& v, std::uint64_t max, std::string_view expected) {
    if (const auto* i = v.if_int64()) {
        // The parser stores a small number like 5 as int64, so this is the usual branch for
        // unsigned fields too. The sign is tested before the cast, as -1 would turn into
        // 18446744073709551615 and pass where `max` is the full 64-bit range.
        if (*i < 0 || static_cast<std::uint64_t>(*i) > max)
            throw_record_error(fmt::format("invalid value: integer `{}`, expected {}", *i, expected));
        return static_cast<std::uint64_t>(*i);
    }
    if (const auto* u = v.if_uint64()) {
        if (*u > max) throw_record_error(fmt::format("invalid value: integer `{}`, expected {}", *u, expected));
        return *u;
    }
    throw_invalid_type(v, expected);
}

// Whole numbers are accepted, so 1 and 1.0 read the same. Above 2^53 the cast may round:
// 9007199254740993 becomes 9007199254740992.
double json_real(const json::value& v, std::string_view expected) {
    if (const auto* d = v.if_double()) return *d;
    if (const auto* i = v.if_int64()) return static_cast<double>(*i);
    if (const auto* u = v.if_uint64()) return static_cast<double>(*u);
    throw_invalid_type(v, expected);
}

// A value that is no string is an invalid type; a string that parse_timestamp refuses is an
// invalid value, quoted in the message.
Timestamp json_timestamp(const json::value& v) {
    constexpr std::string_view expected = "an RFC 3339 date and time string";
    const auto* s = v.if_string();
    if (s == nullptr) throw_invalid_type(v, expected);
    auto t = parse_timestamp(*s);
    if (!t) throw_record_error(fmt::format("invalid value: {}, expected {}", describe_json(v), expected));
    return *t;
}

void check_duplicates(const json::value& v, const RecordMeta& meta) {
    // `v` must already be known to be an object. Null from duplicate_keys means that no key came
    // twice; a repeated key that belongs to no field of the record passes the loop below without
    // an error.
    const json::array* repeated = duplicate_keys(v.get_object());
    if (repeated == nullptr) return;
    // Refused in the record's field order, as a streaming reader would meet them.
    for (const FieldMeta& f : meta.fields)
        for (const auto& k : *repeated)
            if (k.is_string() && k.get_string() == f.key) throw_duplicate_field(f.key);
}

// ---- enumerations -----------------------------------------------------------

std::vector<std::string> enum_texts(std::span<const std::string_view> names, const EnumOptions& options) {
    std::vector<std::string> out;
    // Given texts take precedence over the style and pair with the enumerators by position. Blanks
    // separate them, so a text cannot contain one.
    if (!options.texts.empty()) {
        std::size_t pos = 0;
        std::string_view list = options.texts;
        while (pos < list.size()) {
            while (pos < list.size() && list[pos] == ' ') ++pos;
            std::size_t end = pos;
            while (end < list.size() && list[end] != ' ') ++end;
            // Trailing blanks leave an empty slice, which is dropped here: "low  high " gives two
            // texts.
            if (end > pos) out.emplace_back(list.substr(pos, end - pos));
            pos = end;
        }
        // With a differing count the pairing by position would break. This is a mistake in the
        // enumeration's declaration, not in the data, hence a logic_error rather than a record or
        // database error.
        if (out.size() != names.size()) throw std::logic_error("enumeration texts do not match its enumerators");
        return out;
    }
    for (std::string_view name : names) {
        if (options.style == EnumTextStyle::as_named) {
            out.emplace_back(name);
            continue;
        }
        char sep = options.style == EnumTextStyle::kebab_case ? '-' : '_';
        std::string t;
        for (std::size_t i = 0; i < name.size(); ++i) {
            char c = name[i];
            if (c >= 'A' && c <= 'Z') {
                // Each capital after the first character starts a new word, even within a run of
                // capitals: "LastPlayed" gives "last_played", "ByID" gives "by_i_d".
                if (i > 0) t.push_back(sep);
                t.push_back(helper::string::ascii_lower_char(c));
            } else {
                t.push_back(c);
            }
        }
        out.push_back(std::move(t));
    }
    return out;
}

// Meant for TEXT cells: for another storage class column_text throws first, and the error is a
// type mismatch instead.
void throw_bad_enum_column(const Column& c, std::string_view enum_name) {
    throw_decode(c.name, fmt::format("invalid value \"{}\" for enum {}", column_text(c), enum_name));
}

}  // namespace tavrelo::entity::record::detail

namespace tavrelo::entity::record::detail {

// The order of the names follows the calls below, not the bit values: row and JSON output together
// give "row,json_out". With none of the three bits set the label is "-".
std::string forms_label(unsigned forms) {
    std::string out;
    auto add = [&](unsigned bit, std::string_view name) {
        if ((forms & bit) == 0) return;
        if (!out.empty()) out += ',';
        out += name;
    };
    add(kRow, "row");
    add(kJsonIn, "json_in");
    add(kJsonOut, "json_out");
    return out.empty() ? "-" : out;
}

// The arguments go in as they are, so none may hold a tab or a line break, which would split the
// line. Empty notes become "-".
void describe_line(std::string& out, std::string_view record, std::string_view forms, std::string_view field,
                   std::string_view key, std::string_view column, std::string_view type, std::string_view notes) {
    out += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\n", record, forms, field, key, column, type,
                       notes.empty() ? "-" : notes);
}

void describe_field(std::string& out, const RecordMeta& record, std::string_view forms, const FieldMeta& field,
                    bool json, bool row, std::string_view type) {
    std::string notes;
    auto note = [&](bool on, std::string_view text) {
        if (!on) return;
        if (!notes.empty()) notes += ',';
        notes += text;
    };
    // These two notes concern columns and are left out when the record has no row form; the two
    // after them are given either way.
    note(row && field.may_be_absent, "may_be_absent");
    note(row && field.not_column, "not_column");
    note(field.omit_when_absent, "omit_when_absent");
    note(field.defaulted, "defaulted");
    // A field without a column keeps its line but shows "-" in that cell: with both forms, a
    // not_column field "is_liked" under camel case has the key "isLiked" and the column "-".
    describe_line(out, record.name, forms, field.name, json ? std::string_view(field.key) : "-",
                  row && !field.not_column ? field.name : "-", type, notes);
}

}  // namespace tavrelo::entity::record::detail
