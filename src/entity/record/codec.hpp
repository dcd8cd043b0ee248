/*
 * Converts described structs, enumerations and tagged variants between C++ values, database rows
 * and JSON by walking their Boost.Describe members. meta<T>() caches a type's names and options,
 * and the readers and writers step through its field entries in parallel with the member list. The
 * C++ type of a field then selects a branch in read_column for rows, read_json for input,
 * write_value for streamed text or tree_value for a boost::json tree. Nested records go back
 * through Codec, so the recursion follows the types. A RecordError raised while reading JSON
 * collects its location as it unwinds.
 */
#pragma once
// The codec templates behind record.hpp. Include this only where records are
// instantiated (TAVRELO_RECORD_CODEC in the families' .cpp files) or where a
// reader needs the enumeration texts; everyone else includes the families'
// headers and links against those instantiations.

#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "entity/record/json_parse.hpp"
#include "entity/record/json_writer.hpp"
#include "entity/record/record.hpp"
#include "entity/record/timestamp.hpp"
#include "entity/record/values.hpp"

namespace tavrelo::entity::record {

namespace detail {

namespace json = boost::json;
namespace describe = boost::describe;

// The public members of T in the order BOOST_DESCRIBE_STRUCT lists them, which need not be the
// declaration order. That order is a contract: it gives the index into RecordMeta::fields, the
// order of written keys and the positions in the array form, so moving a name in the list changes
// what array senders must send.
template <class T>
using Members = describe::describe_members<T, describe::mod_public>;

// Pairs are recognised with two std::string members, and maps with a std::string key and the
// default ordering. Another pair or map type falls through the chains below to their
// static_assert, so an unsupported field stops the build.
template <class T>
inline constexpr bool is_pair = false;
template <>
inline constexpr bool is_pair<std::pair<std::string, std::string>> = true;
template <class T>
inline constexpr bool is_map = false;
template <class V>
inline constexpr bool is_map<std::map<std::string, V>> = true;
template <class T>
inline constexpr bool is_variant = false;
template <class... A>
inline constexpr bool is_variant<std::variant<A...>> = true;

// bool and char are integral in C++ but are not numbers here. std::uint8_t is an unsigned char, a
// distinct type, so a field such as RuleOperator::arity still counts as an integer.
template <class T>
inline constexpr bool is_integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

// Field lists of the options name real fields (checked when instantiated).
template <class T>
consteval bool list_names_fields(std::string_view list) {
    // Walks the list as names separated by spaces: in "size url", pos 0 and end 4 give "size",
    // then pos skips to 5 and end 8 gives "url". An empty list or trailing spaces produce no name
    // to check and pass.
    std::size_t pos = 0;
    while (pos < list.size()) {
        while (pos < list.size() && list[pos] == ' ') ++pos;
        std::size_t end = pos;
        while (end < list.size() && list[end] != ' ') ++end;
        if (end > pos) {
            bool found = false;
            std::string_view name = list.substr(pos, end - pos);
            boost::mp11::mp_for_each<Members<T>>([&](auto D) {
                if (std::string_view(D.name) == name) found = true;
            });
            if (!found) return false;
        }
        pos = end;
    }
    return true;
}

template <class T>
const RecordMeta& meta() {
    // Built once per type on first use, and the language guards that initialisation against
    // concurrent callers. The views in names point at the descriptors' static strings, so they
    // outlive this lambda.
    static const RecordMeta m = [] {
        std::vector<std::string_view> names;
        boost::mp11::mp_for_each<Members<T>>([&](auto D) { names.emplace_back(D.name); });
        return build_meta(name_of<T>(), names, options_of<T>());
    }();
    return m;
}

template <class T>
constexpr bool check_options() {
    // The option lists are plain strings, which the compiler would not check by itself. A misspelt
    // name in .not_columns would leave the real field being looked up as a column; the assertions
    // turn that into a build error.
    constexpr RecordOptions o = options_of<T>();
    static_assert(list_names_fields<T>(o.may_be_absent), "may_be_absent names a field the record does not have");
    static_assert(list_names_fields<T>(o.not_columns), "not_columns names a field the record does not have");
    static_assert(list_names_fields<T>(o.omit_when_absent), "omit_when_absent names a field the record does not have");
    static_assert(list_names_fields<T>(o.defaulted), "defaulted names a field the record does not have");
    return true;
}

// ---- enumerations -------------------------------------------------------------

template <TextEnum E>
struct EnumTable {
    // values[i] and texts[i] belong to the same enumerator; lookups in both directions depend on
    // the two vectors having the same length and order.
    std::vector<E> values;
    std::vector<std::string> texts;
};

template <TextEnum E>
const EnumTable<E>& enum_table() {
    static const EnumTable<E> table = [] {
        EnumTable<E> t;
        std::vector<std::string_view> names;
        boost::mp11::mp_for_each<describe::describe_enumerators<E>>([&](auto D) {
            t.values.push_back(D.value);
            names.emplace_back(D.name);
        });
        // The null pointer carries just the enumeration's type, so that overload resolution finds
        // the options declared for E. For ProfilRole the texts are "user", "admin" and "guest", in
        // the described order.
        t.texts = enum_texts(names, tavrelo_enum_options(static_cast<const E*>(nullptr)));
        return t;
    }();
    return table;
}

template <TextEnum E>
constexpr std::string_view enum_name() {
    return tavrelo_enum_name(static_cast<const E*>(nullptr));
}

template <TextEnum E>
std::optional<E> enum_lookup(std::string_view text) {
    // Comparison is exact, so case and spaces count. An unmatched text is left to the caller, who
    // knows whether a column or a JSON value held it and raises the fitting error.
    const auto& t = enum_table<E>();
    for (std::size_t i = 0; i < t.texts.size(); ++i)
        if (t.texts[i] == text) return t.values[i];
    return std::nullopt;
}

template <TextEnum E>
E enum_from_json(const json::value& v) {
    const auto& t = enum_table<E>();
    std::string_view text;
    if (const auto* s = v.if_string()) {
        text = *s;
    } else if (const auto* o = v.if_object();
               o != nullptr && tavrelo_enum_options(static_cast<const E*>(nullptr)).object_form) {
        // {"playing": null}: the one-key object form of a unit value.
        const json::key_value_pair* only = nullptr;
        // Counts the members left after the marker entry is passed over: {} gives 0 and an object
        // with two keys gives 2, and both are refused. When the count is 1, only has been set, so
        // it can be dereferenced after the check.
        std::size_t members = 0;
        for (const auto& m : *o) {
            if (m.key() == kDuplicateKeysMarker) continue;
            only = &m;
            ++members;
        }
        if (members != 1) throw_record_error("invalid value: map, expected map with a single key");
        if (!only->value().is_null()) throw_invalid_type(only->value(), "unit variant");
        text = only->key();
    } else {
        throw_invalid_type(v, fmt::format("enum {}", enum_name<E>()));
    }
    if (auto e = enum_lookup<E>(text)) return *e;
    throw_unknown_variant(text, t.texts);
}

}  // namespace detail

template <TextEnum E>
std::string_view enum_text(E value) {
    // A value without a described enumerator, such as one cast from an out-of-range integer,
    // yields an empty view. The other views point into the static table, so a caller may keep
    // them.
    const auto& t = detail::enum_table<E>();
    for (std::size_t i = 0; i < t.values.size(); ++i)
        if (t.values[i] == value) return t.texts[i];
    return {};
}
template <TextEnum E>
std::optional<E> enum_from_text(std::string_view text) {
    return detail::enum_lookup<E>(text);
}
template <TextEnum E>
E enum_from_json(const boost::json::value& value) {
    return detail::enum_from_json<E>(value);
}

namespace detail {

// ---- rows ---------------------------------------------------------------------

template <class F>
constexpr bool permissive_null_ok() {
    // Text, numbers and bool have an obvious empty value. Timestamps and enumerations do not, so
    // NULL in a required one is an error even under NullRule::permissive.
    return std::is_same_v<F, std::string> || std::is_arithmetic_v<F>;
}

template <class F>
void read_column(const Column& c, F& out, NullRule nulls) {
    if constexpr (is_optional<F>) {
        // Tested before the NULL rule applies, so an optional field keeps NULL apart from "" or 0
        // even in a permissive record.
        if (c.storage() == helper::database::StorageClass::Null) {
            out.reset();
        } else {
            typename F::value_type v{};
            read_column(c, v, nulls);
            out = std::move(v);
        }
    } else {
        if (c.storage() == helper::database::StorageClass::Null) {
            if constexpr (permissive_null_ok<F>()) {
                if (nulls == NullRule::permissive) {
                    // This is the type's own zero, not the initialiser written in the struct: a
                    // field declared with another default still becomes "", 0 or false here.
                    out = F{};
                    return;
                }
            }
            throw_unexpected_null(c.name);
        }
        if constexpr (std::is_same_v<F, std::string>) {
            out = column_text(c);
        } else if constexpr (std::is_same_v<F, bool>) {
            // A nonzero integer counts as true, so 2 reads the same as 1.
            out = column_int(c) != 0;
        } else if constexpr (is_integer<F>) {
            out = column_integer<F>(c);
        } else if constexpr (std::is_floating_point_v<F>) {
            out = static_cast<F>(column_real(c));
        } else if constexpr (std::is_same_v<F, Timestamp>) {
            out = column_timestamp(c);
        } else if constexpr (TextEnum<F>) {
            auto e = enum_lookup<F>(column_text(c));
            if (!e) throw_bad_enum_column(c, enum_name<F>());
            out = *e;
        } else {
            // The condition depends on F, so it fails when this branch is instantiated for an
            // unsupported type, not as soon as the template is parsed.
            static_assert(sizeof(F) == 0, "this field type cannot be read from a row");
        }
    }
}

// `hints`: column positions found in an earlier row of the same statement.
template <class T>
void decode_row(const Row& row, T& out, std::vector<int>* hints) {
    const RecordMeta& m = meta<T>();
    constexpr NullRule nulls = options_of<T>().nulls;
    const auto& cols = row.columns();
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto D) {
        const FieldMeta& f = m.fields[i];
        // Advanced before the returns below, because a skipped field still occupies its place in
        // m.fields and in hints.
        std::size_t index = i++;
        // Returning here leaves the member untouched: DownloadedEpisode::size keeps its initial 0
        // until fill_download_sizes sets it.
        if constexpr (list_has(options_of<T>().not_columns, decltype(D)::name)) {
            return;
        } else {
        const Column* c = nullptr;
        // A hint is a guess to verify: it is used if the position exists in this row and carries
        // the right name, otherwise the column is searched for again. For 500 Podcast rows of one
        // statement, the 16 columns are searched by name in the first row and then found by
        // position.
        if (hints != nullptr && (*hints)[index] >= 0) {
            auto h = static_cast<std::size_t>((*hints)[index]);
            if (h < cols.size() && cols[h].name == f.name) c = &cols[h];
        }
        if (c == nullptr) {
            c = find_column(row, f.name);
            // The subtraction needs find_column to return a pointer into this row's own columns.
            // An absent column stores -1, so the next row searches for it again.
            if (hints != nullptr) (*hints)[index] = c ? static_cast<int>(c - cols.data()) : -1;
        }
        if (c == nullptr) {
            // An absent column is not a NULL: with may_be_absent the field keeps its initial
            // value, and without it decoding fails whatever the NULL rule says.
            if (f.may_be_absent) return;
            throw_missing_column(f.name);
        }
        read_column(*c, out.*D.pointer, nulls);
        }
    });
}

// ---- JSON in ------------------------------------------------------------------

template <class T>
T read_record_object(const json::value& v);

template <class F>
void read_json(const json::value& v, F& out) {
    if constexpr (is_optional<F>) {
        if (v.is_null()) {
            out.reset();
        } else {
            typename F::value_type inner{};
            read_json(v, inner);
            out = std::move(inner);
        }
    } else if constexpr (std::is_same_v<F, std::string>) {
        out = json_text(v);
    } else if constexpr (std::is_same_v<F, bool>) {
        out = json_bool(v);
    } else if constexpr (is_integer<F> && std::is_signed_v<F>) {
        // The field's own limits go along because the cast relies on the value fitting: for the
        // 32-bit QueueTrack::position they are -2147483648 and 2147483647.
        out = static_cast<F>(json_signed(v, std::numeric_limits<F>::min(), std::numeric_limits<F>::max(),
                                         integer_name<F>()));
    } else if constexpr (is_integer<F>) {
        out = static_cast<F>(json_unsigned(v, std::numeric_limits<F>::max(), integer_name<F>()));
    } else if constexpr (std::is_same_v<F, double>) {
        out = json_real(v, "f64");
    } else if constexpr (std::is_same_v<F, float>) {
        out = static_cast<float>(json_real(v, "f32"));
    } else if constexpr (std::is_same_v<F, Timestamp>) {
        out = json_timestamp(v);
    } else if constexpr (is_vector<F>) {
        const auto* arr = v.if_array();
        if (arr == nullptr) throw_invalid_type(v, "a sequence");
        out.clear();
        out.reserve(arr->size());
        for (const auto& e : *arr) {
            try {
                // The element is created first and filled in place, so when reading it fails the
                // vector already counts it and size() - 1 is its index: the third element gives 2.
                read_json(e, out.emplace_back());
            } catch (const RecordError&) {
                // Steps are added while the exception unwinds, innermost first. A bad bitrate in
                // the third variant of a RadioResult enters "bitrate", then "2", then "variants".
                // The bare throw passes on the same exception.
                enter_fault_path(std::to_string(out.size() - 1));
                throw;
            }
        }
    } else if constexpr (is_pair<F>) {
        const auto* arr = v.if_array();
        if (arr == nullptr) throw_invalid_type(v, "a tuple of size 2");
        if (arr->size() != 2) throw_invalid_length(arr->size(), "a tuple of size 2");
        out.first = json_text((*arr)[0]);
        out.second = json_text((*arr)[1]);
    } else if constexpr (is_map<F>) {
        const auto* obj = v.if_object();
        if (obj == nullptr) throw_invalid_type(v, "a map");
        out.clear();
        for (const auto& m : *obj) {
            // The marker is not data from the sender; without this test it would become an
            // ordinary entry, since a map accepts whatever key it meets.
            if (m.key() == kDuplicateKeysMarker) continue;
            try {
                read_json(m.value(), out[std::string(m.key())]);
            } catch (const RecordError&) {
                enter_fault_path(std::string(m.key()));
                throw;
            }
        }
    } else if constexpr (TextEnum<F>) {
        out = enum_from_json<F>(v);
    } else if constexpr (Record<F>) {
        out = Codec<F>::from_json(v);
    } else {
        static_assert(sizeof(F) == 0, "this field type cannot be read from JSON");
    }
}

// An object with the record's keys, in any order.
template <class T>
void read_fields(const json::object& obj, T& out) {
    const RecordMeta& m = meta<T>();
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto D) {
        using F = std::remove_cvref_t<decltype(out.*D.pointer)>;
        const FieldMeta& f = m.fields[i];
        // Senders usually write the keys in field order: look there first.
        const json::value* member = nullptr;
        if (i < obj.size() && (obj.begin() + i)->key() == f.key)
            member = &(obj.begin() + i)->value();
        else
            member = obj.if_contains(f.key);
        // Advanced before the return for an absent key, otherwise the following members would be
        // paired with the wrong field entries.
        ++i;
        if (member == nullptr) {
            // Absent and null differ for a defaulted field: a missing key leaves the initial
            // value, while null goes on to read_json and is refused if the type does not take it,
            // as with RadioResult::variants. Keys that match no field are passed over, since the
            // lookup runs from fields to keys.
            if (is_optional<F> || f.defaulted) return;
            throw_missing_field(f.key);
        }
        try {
            read_json(*member, out.*D.pointer);
        } catch (const RecordError&) {
            enter_fault_path(std::string(f.key));
            throw;
        }
    });
}

template <class T>
T read_record(const json::value& v) {
    const RecordMeta& m = meta<T>();
    // Value-initialised, so fields the input leaves out hold the defaults declared in the struct.
    T out{};
    if (const auto* obj = v.if_object()) {
        // Runs before the fields are read, because the lookup by key yields a single value and
        // gives no sign that the key was repeated.
        check_duplicates(v, m);
        read_fields(*obj, out);
        return out;
    }
    if (const auto* arr = v.if_array()) {
        // The values in field order; trailing defaulted fields may be left out.
        if (arr->size() < m.required_array_length || arr->size() > m.fields.size())
            throw_invalid_length(arr->size(), m.expecting_array);
        std::size_t i = 0;
        boost::mp11::mp_for_each<Members<T>>([&](auto D) {
            std::size_t index = i++;
            // Positions past the end belong to trailing fields that the length check allowed to be
            // missing. RadioResult has 11 fields, so with 10 values index 10 returns here and
            // variants stays empty.
            if (index >= arr->size()) return;
            try {
                read_json((*arr)[index], out.*D.pointer);
            } catch (const RecordError&) {
                enter_fault_path(std::to_string(index));
                throw;
            }
        });
        return out;
    }
    // Reached for null, strings, numbers and booleans, as the object and array forms have returned
    // or thrown above.
    throw_invalid_type(v, fmt::format("struct {}", m.name));
}

// ["tag", field, ...]: the chosen alternative read from the rest, in field order.
template <class V>
V read_variant_array(const json::array& arr) {
    constexpr std::string_view tag_key = options_of<V>().tag_key;
    if (arr.empty()) throw_missing_field(tag_key);
    if (!arr[0].is_string()) throw_invalid_type(arr[0], "variant identifier");
    std::string_view text = arr[0].get_string();
    std::optional<V> out;
    std::vector<std::string> tags;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<std::variant_size_v<V>>>([&](auto I) {
        using Alt = std::variant_alternative_t<I, V>;
        constexpr std::string_view alt_tag = options_of<Alt>().tag;
        tags.emplace_back(alt_tag);
        // Tags are collected ahead of this return because the error for an unknown tag lists all
        // of them. mp_for_each cannot be left early, so once out is set the remaining alternatives
        // just return; if two shared a tag, the first would win.
        if (out || alt_tag != text) return;
        // The tail is copied into a value of its own so that read_record can apply its array rules
        // to it: ["tag", a, b] becomes [a, b], whose index 0 is the alternative's first field.
        const json::value rest(json::array(arr.begin() + 1, arr.end()));
        out.emplace(std::in_place_index<I>, read_record<Alt>(rest));
    });
    if (!out) throw_unknown_variant(text, tags);
    return std::move(*out);
}

template <class V>
V read_variant(const json::value& v) {
    constexpr std::string_view tag_key = options_of<V>().tag_key;
    const std::string expecting = fmt::format("internally tagged enum {}", name_of<V>());
    const auto* obj = v.if_object();
    if (obj == nullptr) {
        // Whether arrays are accepted is an option of the variant. Without tagged_arrays an array
        // gets the same type error as a scalar.
        if constexpr (options_of<V>().tagged_arrays)
            if (const auto* arr = v.if_array()) return read_variant_array<V>(*arr);
        throw_invalid_type(v, expecting);
    }
    // A repeated tag is refused as the first thing a streaming reader meets.
    if (const json::array* repeated = duplicate_keys(*obj))
        for (const auto& k : *repeated)
            if (k.is_string() && k.get_string() == tag_key) throw_duplicate_field(tag_key);
    const json::value* tag = obj->if_contains(tag_key);
    if (tag == nullptr) throw_missing_field(tag_key);
    if (!tag->is_string()) throw_invalid_type(*tag, "variant identifier");
    std::string_view text = tag->get_string();
    std::optional<V> out;
    std::vector<std::string> tags;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<std::variant_size_v<V>>>([&](auto I) {
        using Alt = std::variant_alternative_t<I, V>;
        constexpr std::string_view alt_tag = options_of<Alt>().tag;
        tags.emplace_back(alt_tag);
        if (out || alt_tag != text) return;
        // The check needs the field list of the chosen alternative, so it has to wait until the
        // tag has matched.
        check_duplicates(v, meta<Alt>());
        Alt alt{};
        // The tag is still in the object, and read_fields passes over it like other unknown keys.
        // When the tag comes first, a field's key sits one place after its index, so it is found
        // through if_contains and not by position.
        read_fields(*obj, alt);
        out.emplace(std::in_place_index<I>, std::move(alt));
    });
    if (!out) throw_unknown_variant(text, tags);
    return std::move(*out);
}

// ---- JSON out -----------------------------------------------------------------

template <class T>
void write_fields(JsonWriter& w, const T& r);

template <class F>
void write_value(JsonWriter& w, const F& v) {
    if constexpr (is_optional<F>) {
        if (v)
            write_value(w, *v);
        else
            w.null();
    } else if constexpr (std::is_same_v<F, std::string> || std::is_same_v<F, std::string_view>) {
        w.string(v);
    } else if constexpr (std::is_same_v<F, bool>) {
        w.boolean(v);
    } else if constexpr (is_integer<F> && std::is_signed_v<F>) {
        w.integer(v);
    } else if constexpr (is_integer<F>) {
        w.unsigned_integer(v);
    } else if constexpr (std::is_floating_point_v<F>) {
        w.real(v);
    } else if constexpr (std::is_same_v<F, Timestamp>) {
        w.timestamp(v);
    } else if constexpr (is_vector<F>) {
        w.begin_array();
        for (const auto& e : v) write_value(w, e);
        w.end_array();
    } else if constexpr (is_pair<F>) {
        w.begin_array();
        w.string(v.first);
        w.string(v.second);
        w.end_array();
    } else if constexpr (is_map<F>) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            write_value(w, e);
        }
        w.end_object();
    } else if constexpr (TextEnum<F>) {
        w.string(enum_text(v));
    } else if constexpr (Record<F>) {
        Codec<F>::write(w, v);
    } else {
        static_assert(sizeof(F) == 0, "this field type cannot be written as JSON");
    }
}

template <class T>
void write_fields(JsonWriter& w, const T& r) {
    const RecordMeta& m = meta<T>();
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto D) {
        using F = std::remove_cvref_t<decltype(r.*D.pointer)>;
        // The counter moves in the same expression that fetches the entry, so the return for an
        // omitted field cannot shift the pairing.
        const FieldMeta& f = m.fields[i++];
        if constexpr (is_optional<F>) {
            // Applies to an empty optional that the record's options name; other empty optionals
            // are written as null.
            if (f.omit_when_absent && !(r.*D.pointer)) return;
        }
        w.member(f.member);
        write_value(w, r.*D.pointer);
    });
}

// Mirrors write_value branch by branch but builds a boost::json value. A field type added to one
// chain has to be added to the other, or a record that streams will not build as a tree.
template <class F>
json::value tree_value(const F& v) {
    if constexpr (is_optional<F>) {
        return v ? tree_value(*v) : json::value(nullptr);
    } else if constexpr (std::is_same_v<F, std::string> || std::is_same_v<F, std::string_view>) {
        return json::value(json::string_view(v.data(), v.size()));
    } else if constexpr (std::is_same_v<F, bool>) {
        return json::value(v);
    } else if constexpr (is_integer<F> && std::is_signed_v<F>) {
        return json::value(static_cast<std::int64_t>(v));
    } else if constexpr (is_integer<F>) {
        // Kept unsigned, since a value above 9223372036854775807 does not fit the signed kind and
        // would turn negative there.
        return json::value(static_cast<std::uint64_t>(v));
    } else if constexpr (std::is_same_v<F, float>) {
        // JSON has no NaN or infinity, so these become null. A plain cast of 0.1f to double gives
        // 0.10000000149011612, which is why a finite float goes through widen_shortest.
        return std::isfinite(v) ? json::value(widen_shortest(v)) : json::value(nullptr);
    } else if constexpr (std::is_same_v<F, double>) {
        return std::isfinite(v) ? json::value(v) : json::value(nullptr);
    } else if constexpr (std::is_same_v<F, Timestamp>) {
        std::string text = format_timestamp(v);
        return json::value(json::string_view(text.data(), text.size()));
    } else if constexpr (is_vector<F>) {
        json::array arr;
        arr.reserve(v.size());
        for (const auto& e : v) arr.push_back(tree_value(e));
        return arr;
    } else if constexpr (is_pair<F>) {
        return json::array{json::value(v.first), json::value(v.second)};
    } else if constexpr (is_map<F>) {
        json::object obj;
        for (const auto& [k, e] : v) obj.emplace(k, tree_value(e));
        return obj;
    } else if constexpr (TextEnum<F>) {
        auto t = enum_text(v);
        return json::value(json::string_view(t.data(), t.size()));
    } else if constexpr (Record<F>) {
        return Codec<F>::to_tree(v);
    } else {
        static_assert(sizeof(F) == 0, "this field type cannot be written as JSON");
    }
}

template <class T>
void tree_fields(json::object& obj, const T& r) {
    const RecordMeta& m = meta<T>();
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto D) {
        using F = std::remove_cvref_t<decltype(r.*D.pointer)>;
        const FieldMeta& f = m.fields[i++];
        if constexpr (is_optional<F>) {
            if (f.omit_when_absent && !(r.*D.pointer)) return;
        }
        obj.emplace(f.key, tree_value(r.*D.pointer));
    });
}

}  // namespace detail

// ---- Codec members ----------------------------------------------------------------

template <class T>
T Codec<T>::from_row(const helper::database::Row& row)
    requires(has_form<T>(kRow))
{
    static_assert(detail::check_options<T>());
    T out{};
    detail::decode_row(row, out, nullptr);
    return out;
}

template <class T>
std::vector<T> Codec<T>::from_rows(const std::vector<helper::database::Row>& rows)
    requires(has_form<T>(kRow))
{
    std::vector<T> out;
    out.reserve(rows.size());
    // One slot per field, shared by the rows of this call; -1 means no position is known.
    // decode_row indexes it without a bounds check, so the length must equal the field count.
    std::vector<int> hints(detail::meta<T>().fields.size(), -1);
    // Each row is decoded straight into the new last element. If one throws, the local list is
    // dropped and the caller gets no partial result.
    for (const auto& row : rows) detail::decode_row(row, out.emplace_back(), &hints);
    return out;
}

template <class T>
T Codec<T>::from_json(const boost::json::value& value)
    requires(has_form<T>(kJsonIn))
{
    if constexpr (detail::is_variant<T>) {
        // A variant has no fields of its own to compare with its options, so check_options is
        // asserted in the record branch.
        return detail::read_variant<T>(value);
    } else {
        static_assert(detail::check_options<T>());
        return detail::read_record<T>(value);
    }
}

template <class T>
std::vector<T> Codec<T>::list_from_json(const boost::json::value& value)
    requires(has_form<T>(kJsonIn))
{
    const auto* arr = value.if_array();
    if (arr == nullptr) detail::throw_invalid_type(value, "a sequence");
    std::vector<T> out;
    out.reserve(arr->size());
    // An empty array gives an empty list, and the first bad element ends the reading with its
    // error.
    for (const auto& e : *arr) out.push_back(from_json(e));
    return out;
}

template <class T>
void Codec<T>::write(JsonWriter& w, const T& record)
    requires(has_form<T>(kJsonOut))
{
    if constexpr (detail::is_variant<T>) {
        std::visit(
            [&](const auto& alt) {
                using Alt = std::remove_cvref_t<decltype(alt)>;
                // Tag and fields share one object, the internally tagged form that read_variant
                // takes apart again.
                w.begin_object();
                w.key(options_of<T>().tag_key);
                w.string(options_of<Alt>().tag);
                detail::write_fields(w, alt);
                w.end_object();
            },
            record);
    } else {
        static_assert(detail::check_options<T>());
        w.begin_object();
        detail::write_fields(w, record);
        w.end_object();
    }
}

template <class T>
void Codec<T>::write_list(JsonWriter& w, const std::vector<T>& records)
    requires(has_form<T>(kJsonOut))
{
    w.begin_array();
    for (const auto& r : records) write(w, r);
    w.end_array();
}

template <class T>
boost::json::value Codec<T>::to_tree(const T& record)
    requires(has_form<T>(kJsonOut))
{
    namespace json = boost::json;
    json::object obj;
    if constexpr (detail::is_variant<T>) {
        std::visit(
            [&](const auto& alt) {
                using Alt = std::remove_cvref_t<decltype(alt)>;
                constexpr std::string_view tag = options_of<Alt>().tag;
                // The tag goes in before the fields, and emplace leaves an existing key unchanged.
                // An alternative must therefore not have a field whose key equals tag_key, as its
                // value would not enter the tree.
                obj.emplace(options_of<T>().tag_key, json::string_view(tag.data(), tag.size()));
                detail::tree_fields(obj, alt);
            },
            record);
    } else {
        // Room for one entry per field avoids regrowth while filling; omitted optionals leave part
        // of it unused.
        obj.reserve(detail::meta<T>().fields.size());
        detail::tree_fields(obj, record);
    }
    return obj;
}

template <class T>
boost::json::value Codec<T>::list_to_tree(const std::vector<T>& records)
    requires(has_form<T>(kJsonOut))
{
    boost::json::array arr;
    arr.reserve(records.size());
    for (const auto& r : records) arr.push_back(to_tree(r));
    return arr;
}

// ---- description ------------------------------------------------------------------

namespace detail {

// Declared ahead because the label functions call each other in a circle: make_type_label,
// one_of_label, one_of_label_of, then make_type_label again for the alternatives.
template <class F>
std::string one_of_label();

// Builds the label from the outside in: std::optional<std::int64_t> gives "opt " and then "int64",
// from 8 bytes times 8. A variant that is itself a Record matches that branch first and shows its
// name; one that is not is spelled out as a choice.
template <class F>
std::string make_type_label() {
    if constexpr (is_optional<F>) return "opt " + make_type_label<typename F::value_type>();
    else if constexpr (std::is_same_v<F, std::string> || std::is_same_v<F, std::string_view>) return "text";
    else if constexpr (std::is_same_v<F, bool>) return "bool";
    else if constexpr (is_integer<F> && std::is_signed_v<F>) return "int" + std::to_string(sizeof(F) * 8);
    else if constexpr (is_integer<F>) return "uint" + std::to_string(sizeof(F) * 8);
    else if constexpr (std::is_same_v<F, double>) return "real";
    else if constexpr (std::is_same_v<F, float>) return "real32";
    else if constexpr (std::is_same_v<F, Timestamp>) return "timestamp";
    else if constexpr (is_vector<F>) return "list of " + make_type_label<typename F::value_type>();
    else if constexpr (is_pair<F>) return "pair of text";
    else if constexpr (is_map<F>) return "map of text to " + make_type_label<typename F::mapped_type>();
    else if constexpr (TextEnum<F>) return std::string(enum_name<F>());
    else if constexpr (Record<F>) return std::string(name_of<F>());
    else if constexpr (is_variant<F>) return one_of_label<F>();
    else static_assert(sizeof(F) == 0, "no label for this field type");
}

// An untagged choice of forms, each read as it stands (a rule tree's node is
// a group or a rule): "one of SmartRule or SmartRuleGroup". Described only:
// the record that holds one is written by a writer of its own.
template <class... A>
std::string one_of_label_of(std::variant<A...>*) {
    std::string out = "one of ";
    // The comma fold below runs left to right and clears first after the first label, so a variant
    // of bool and double gives "one of bool or real".
    bool first = true;
    ((out += (first ? "" : " or ") + make_type_label<A>(), first = false), ...);
    return out;
}
template <class F>
std::string one_of_label() {
    // The pointer serves to deduce the list of alternatives and is not dereferenced.
    return one_of_label_of(static_cast<F*>(nullptr));
}

// One label per field type, not per field: the description of every record
// is instantiated in one file, and per-field string building there cost
// more compile time than the rest of the framework.
template <class F>
const std::string& type_label() {
    // Made on the first call for F and kept for the rest of the run, so the returned reference
    // stays valid.
    static const std::string label = make_type_label<F>();
    return label;
}

std::string forms_label(unsigned forms);
void describe_line(std::string& out, std::string_view record, std::string_view forms, std::string_view field,
                   std::string_view key, std::string_view column, std::string_view type, std::string_view notes);
void describe_field(std::string& out, const RecordMeta& record, std::string_view forms, const FieldMeta& field,
                    bool json, bool row, std::string_view type);

}  // namespace detail

// Appends one TSV line per field of `T`: record, forms, field, JSON key ("-"
// without JSON), row column ("-" without a row form or for a field that is
// not a column), type, notes. A tagged variant lists its alternatives.
template <Record T>
void describe_record(std::string& out) {
    constexpr RecordOptions o = options_of<T>();
    const std::string forms = detail::forms_label(o.forms);
    if constexpr (detail::is_variant<T>) {
        std::string alts;
        boost::mp11::mp_for_each<boost::mp11::mp_iota_c<std::variant_size_v<T>>>([&](auto I) {
            using Alt = std::variant_alternative_t<I, T>;
            // Entries take the form tag=Record with one space between them, on a single line. The
            // alternatives' own fields are not listed by this call.
            if (!alts.empty()) alts += ' ';
            alts += std::string(options_of<Alt>().tag) + "=" + std::string(name_of<Alt>());
        });
        detail::describe_line(out, name_of<T>(), forms, o.tag_key, o.tag_key, "-", "tag", alts);
    } else {
        const detail::RecordMeta& m = detail::meta<T>();
        // Either JSON direction is enough, so a record that is just read or just written still
        // shows its keys.
        const bool json = (o.forms & (kJsonIn | kJsonOut)) != 0;
        const bool row = (o.forms & kRow) != 0;
        std::size_t i = 0;
        // No T is built here: declval supplies an expression for naming the field's type, which is
        // all the label needs, and i keeps m.fields in step with the members.
        boost::mp11::mp_for_each<detail::Members<T>>([&](auto D) {
            using F = std::remove_cvref_t<decltype(std::declval<const T&>().*D.pointer)>;
            detail::describe_field(out, m, forms, m.fields[i++], json, row, detail::type_label<F>());
        });
    }
}

}  // namespace tavrelo::entity::record
