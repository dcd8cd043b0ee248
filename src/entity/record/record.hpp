#pragma once
// The record framework: one plain struct, one Boost.Describe description and
// one line of options give a record its row reader, its JSON reader and its
// JSON writer. No record has hand-written encoding code.
//
// Declaring a record (in the family's header, namespace tavrelo::entity):
//
//     struct QueueTrack {
//         std::string queue_id;
//         std::int64_t profil_id = 0;
//         std::int32_t position = 0;
//         std::string path;
//         std::string title;
//         std::optional<std::string> artist;
//         std::optional<double> duration;
//         std::optional<std::string> cover;
//     };
//     BOOST_DESCRIBE_STRUCT(QueueTrack, (), (queue_id, profil_id, position, path, title, artist, duration, cover))
//     TAVRELO_RECORD(QueueTrack, .forms = kRow | kJsonIn | kJsonOut, .keys = kCamelCase)
//
// and once, in the family's .cpp, after including "entity/record/codec.hpp":
//
//     TAVRELO_RECORD_CODEC(QueueTrack)
//
// An enumeration carried as text (default: the snake_case of its names):
//
//     enum class ProfilRole { User, Admin, Guest };
//     BOOST_DESCRIBE_ENUM(ProfilRole, User, Admin, Guest)
//     TAVRELO_ENUM(ProfilRole)                  // "user", "admin", "guest"
//     TAVRELO_ENUM(AmpBrand, .object_form = true)
//     TAVRELO_ENUM(ImageType, .style = kAsNamed) // "CoverFront"
//     TAVRELO_ENUM(RenderMode, .style = kKebabCaseTexts)
//     TAVRELO_ENUM_CODEC(ProfilRole)           // once, in the .cpp
//
// A tagged variant, read and written as one object whose "type" member
// names the alternative; the alternatives are records of no form of their own:
//
//     TAVRELO_RECORD(AmpPower, .forms = 0, .tag = "power")
//     using AmpCommand = std::variant<AmpPower, AmpVolume, ...>;
//     TAVRELO_VARIANT(AmpCommand, .forms = kJsonIn, .tag_key = "type")
//     TAVRELO_RECORD_CODEC(AmpCommand)         // once, in the .cpp
//
// The options (all optional, designated-initialiser order of RecordOptions):
//   .forms             kRow, kJsonIn, kJsonOut (default: kJsonOut only). A form
//                      not listed does not exist: calling it does not compile.
//   .keys              kSnakeCase (default: the field names) or kCamelCase.
//   .nulls             kStrict (default: NULL only in optional fields) or
//                      kPermissive (NULL gives "", 0, 0.0 or false; a date-time
//                      or an enumeration still fails).
//   .may_be_absent     fields whose column may be missing from the row; they
//                      then keep their empty value (null, false).
//   .not_columns       fields never read from a row (filled by the caller).
//   .omit_when_absent  optional fields whose key is left out, not null.
//   .defaulted         fields that JSON input may leave out (the struct's own
//                      default applies); in the array form only trailing ones.
//   .tag               the "type" text of an alternative of a tagged variant.
//   .tag_key           for a tagged variant: the key naming the alternative.
// Field lists are space-separated field names, checked at compile time.
//
// Field types: std::string, std::string_view (written only), bool, int32,
// int64, uint8/16/32/64, double, float, Timestamp, described enumerations
// (TAVRELO_ENUM), other records, std::optional, std::vector, std::pair of two
// texts (a two-element array), std::map<std::string, T> (an object) and
// tagged variants (TAVRELO_VARIANT). A plain std::variant of these is only
// described ("one of A or B"), for a record that a writer of its own writes.
//
// Using records (this header is light: no Boost.JSON, no Describe internals):
//   from_row<T>(row), from_rows<T>(rows)            rows of helper/database
//   from_json<T>(value), from_json_text<T>(text)    also std::vector<T>, std::optional<T>
//   to_json_text(record), to_json_pretty_text(record), to_json(record)
//   write_json(writer, record)                      inside a larger answer
// Row errors are DatabaseError (the access layer's texts); JSON errors are
// RecordError, whose text is the reason that the command channel wraps.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

namespace boost::json {
class value;
}
namespace tavrelo::helper::database {
class Row;
}

namespace tavrelo::entity::record {

// A UTC date-time, to the nanosecond.
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// A value that JSON input cannot be read as; the text is the reason alone
// ("missing field `queueId`"), without the argument or command around it.
class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum Forms : unsigned { kRow = 1, kJsonIn = 2, kJsonOut = 4 };
enum class KeyStyle { snake_case, camel_case };
enum class NullRule { strict, permissive };
enum class EnumTextStyle { snake_case, kebab_case, as_named };

struct RecordOptions {
    unsigned forms = kJsonOut;
    KeyStyle keys = KeyStyle::snake_case;
    NullRule nulls = NullRule::strict;
    std::string_view may_be_absent;
    std::string_view not_columns;
    std::string_view omit_when_absent;
    std::string_view defaulted;
    std::string_view tag;
    std::string_view tag_key = "type";
    // A variant that also reads a JSON array: the tag, then the chosen
    // alternative's fields in declaration order.
    bool tagged_arrays = false;
};

struct EnumOptions {
    EnumTextStyle style = EnumTextStyle::snake_case;
    // Space-separated texts in enumerator order; overrides `style`.
    std::string_view texts;
    // JSON input also accepts {"text": null}, the one-key object form.
    bool object_form = false;
};

// The short names that the option macros see.
namespace option_names {
inline constexpr Forms kRow = Forms::kRow;
inline constexpr Forms kJsonIn = Forms::kJsonIn;
inline constexpr Forms kJsonOut = Forms::kJsonOut;
inline constexpr KeyStyle kSnakeCase = KeyStyle::snake_case;
inline constexpr KeyStyle kCamelCase = KeyStyle::camel_case;
inline constexpr NullRule kStrict = NullRule::strict;
inline constexpr NullRule kPermissive = NullRule::permissive;
inline constexpr EnumTextStyle kSnakeCaseTexts = EnumTextStyle::snake_case;
inline constexpr EnumTextStyle kKebabCaseTexts = EnumTextStyle::kebab_case;
inline constexpr EnumTextStyle kAsNamed = EnumTextStyle::as_named;
}  // namespace option_names

// A type declared with TAVRELO_RECORD or TAVRELO_VARIANT.
template <class T>
concept Record = requires(const T* p) {
    { tavrelo_record_options(p) } -> std::same_as<RecordOptions>;
};

// An enumeration declared with TAVRELO_ENUM.
template <class E>
concept TextEnum = std::is_enum_v<E> && requires(const E* p) {
    { tavrelo_enum_options(p) } -> std::same_as<EnumOptions>;
};

template <Record T>
constexpr RecordOptions options_of() {
    return tavrelo_record_options(static_cast<const T*>(nullptr));
}
template <Record T>
constexpr std::string_view name_of() {
    return tavrelo_record_name(static_cast<const T*>(nullptr));
}
template <Record T>
constexpr bool has_form(Forms form) {
    return (options_of<T>().forms & form) != 0;
}

// The fixed text of an enumerator, the enumerator of a text, and the JSON
// reading of an enumeration (its text; with `object_form` also {"text": null}).
// Instantiated by TAVRELO_ENUM_CODEC.
template <TextEnum E>
std::string_view enum_text(E value);
template <TextEnum E>
std::optional<E> enum_from_text(std::string_view text);
template <TextEnum E>
E enum_from_json(const boost::json::value& value);

class JsonWriter;

// The encoders of one record. Declared here, defined in codec.hpp and
// instantiated once per record by TAVRELO_RECORD_CODEC; a member whose form
// the record does not have is never instantiated.
template <class T>
struct Codec {
    static T from_row(const helper::database::Row& row)
        requires(has_form<T>(kRow));
    static std::vector<T> from_rows(const std::vector<helper::database::Row>& rows)
        requires(has_form<T>(kRow));

    static T from_json(const boost::json::value& value)
        requires(has_form<T>(kJsonIn));
    static std::vector<T> list_from_json(const boost::json::value& value)
        requires(has_form<T>(kJsonIn));

    static void write(JsonWriter& writer, const T& record)
        requires(has_form<T>(kJsonOut));
    static void write_list(JsonWriter& writer, const std::vector<T>& records)
        requires(has_form<T>(kJsonOut));
    static boost::json::value to_tree(const T& record)
        requires(has_form<T>(kJsonOut));
    static boost::json::value list_to_tree(const std::vector<T>& records)
        requires(has_form<T>(kJsonOut));
};

// ---- free functions -----------------------------------------------------------

namespace detail {
template <class T>
struct Top {
    using Item = T;
};
template <class T>
struct Top<std::vector<T>> {
    using Item = T;
};
template <class T>
struct Top<std::optional<T>> {
    using Item = T;
};
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

bool is_json_null(const boost::json::value& value) noexcept;
boost::json::value parse_for_record(std::string_view text);
// The brackets of a list written element by element, for the writers here
// that see the writer only declared.
void begin_json_array(JsonWriter& w);
void end_json_array(JsonWriter& w);
std::string write_text(void (*write)(JsonWriter&, const void*), const void* value, bool pretty,
                       std::size_t reserve = 0);
}  // namespace detail

// Records of each form; a call for a form the record lacks does not compile.
template <class T>
concept RowRecord = Record<T> && has_form<T>(kRow);
template <class T>
concept JsonInRecord = Record<T> && has_form<T>(kJsonIn);
template <class T>
concept JsonOutRecord = Record<T> && has_form<T>(kJsonOut);

// A record, a list of records, or an optional record that JSON input reads.
template <class T>
concept JsonInValue = JsonInRecord<typename detail::Top<T>::Item>;
// A record or a list of records that JSON output writes.
template <class T>
concept JsonOutValue = JsonOutRecord<T> || (detail::is_vector<T> && JsonOutRecord<typename detail::Top<T>::Item>);

template <class T>
    requires RowRecord<T>
T from_row(const helper::database::Row& row) {
    return Codec<T>::from_row(row);
}

template <class T>
    requires RowRecord<T>
std::vector<T> from_rows(const std::vector<helper::database::Row>& rows) {
    return Codec<T>::from_rows(rows);
}

// std::optional<T>: null gives no value. std::vector<T>: a JSON array.
template <class T>
    requires JsonInValue<T>
T from_json(const boost::json::value& value) {
    using Item = typename detail::Top<T>::Item;
    if constexpr (detail::is_vector<T>) {
        return Codec<Item>::list_from_json(value);
    } else if constexpr (detail::is_optional<T>) {
        if (detail::is_json_null(value)) return std::nullopt;
        return Codec<Item>::from_json(value);
    } else {
        return Codec<T>::from_json(value);
    }
}

// Reads stored JSON text (or argument text) with the duplicate-key and depth
// rules of parse_json_args; a syntax error is a RecordError too.
template <class T>
    requires JsonInValue<T>
T from_json_text(std::string_view text) {
    return from_json<T>(detail::parse_for_record(text));
}

template <class T>
    requires JsonOutValue<T>
void write_json(JsonWriter& writer, const T& value) {
    if constexpr (detail::is_vector<T>)
        Codec<typename T::value_type>::write_list(writer, value);
    else
        Codec<T>::write(writer, value);
}

template <class T>
    requires JsonOutValue<T>
std::string to_json_text(const T& value) {
    return detail::write_text([](JsonWriter& w, const void* v) { write_json(w, *static_cast<const T*>(v)); }, &value, false);
}

// The same text for a long list, its room reserved once at twice the first
// element's text for each element (pages never written cost nothing), so
// that a text of hundreds of megabytes is not copied as it grows.
template <class T>
    requires JsonOutValue<std::vector<T>>
std::string to_json_list_text(const std::vector<T>& list) {
    const std::size_t room = list.empty() ? 2 : 2 * to_json_text(list.front()).size() * list.size() + 2;
    return detail::write_text([](JsonWriter& w, const void* v) { write_json(w, *static_cast<const std::vector<T>*>(v)); },
                              &list, false, room);
}

// The same text from a list that is not needed after: each element is
// freed once written, and `after_chunk` (when given) is called after every
// `chunk` elements, so that a caller may give the freed memory back to the
// system while the text grows: the list and its whole text are then never
// held side by side. The list is left empty.
template <class T>
    requires JsonOutValue<std::vector<T>>
std::string to_json_list_text_consuming(std::vector<T>&& list, std::size_t chunk = 0, void (*after_chunk)() = nullptr) {
    struct Consumed {
        std::vector<T>* items;
        std::size_t chunk;
        void (*after_chunk)();
    } consumed{&list, chunk, after_chunk};
    const std::size_t room = list.empty() ? 2 : 2 * to_json_text(list.front()).size() * list.size() + 2;
    std::string text = detail::write_text(
        [](JsonWriter& w, const void* v) {
            const auto& c = *static_cast<const Consumed*>(v);
            detail::begin_json_array(w);
            for (std::size_t i = 0; i < c.items->size(); ++i) {
                write_json(w, (*c.items)[i]);
                // Moved out and destroyed: assigning an empty element would
                // leave each string member its buffer.
                { [[maybe_unused]] const T freed(std::move((*c.items)[i])); }
                if (c.after_chunk && c.chunk > 0 && (i + 1) % c.chunk == 0) c.after_chunk();
            }
            detail::end_json_array(w);
        },
        &consumed, false, room);
    list.clear();
    list.shrink_to_fit();
    return text;
}

// Two spaces per level, every member and element on its own line.
template <class T>
    requires JsonOutValue<T>
std::string to_json_pretty_text(const T& value) {
    return detail::write_text([](JsonWriter& w, const void* v) { write_json(w, *static_cast<const T*>(v)); }, &value, true);
}

// The tree form, for answers built as boost::json values. Reals of single
// precision become the double of their own shortest text (0.85f → 0.85), so
// the tree writes as the record does.
template <class T>
    requires JsonOutRecord<T>
auto to_json(const T& value) -> decltype(Codec<T>::to_tree(value)) {
    return Codec<T>::to_tree(value);
}
template <class T>
    requires JsonOutRecord<T>
auto to_json(const std::vector<T>& value) -> decltype(Codec<T>::list_to_tree(value)) {
    return Codec<T>::list_to_tree(value);
}

}  // namespace tavrelo::entity::record

// ---- declaration macros ---------------------------------------------------------

// GCC 12 warns about the members that designated initialisers leave to their
// defaults, which is the point of the options.
#define TAVRELO_RECORD_OPTIONS_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmissing-field-initializers\"")
#define TAVRELO_RECORD_OPTIONS_END _Pragma("GCC diagnostic pop")

// The options and the name of a described struct (or of a tagged variant),
// in the namespace of the struct.
#define TAVRELO_RECORD_DESCRIPTION(T, ...)                                                                    \
    [[maybe_unused]] constexpr ::tavrelo::entity::record::RecordOptions tavrelo_record_options(const T*) {    \
        using namespace ::tavrelo::entity::record::option_names;                                              \
        TAVRELO_RECORD_OPTIONS_BEGIN                                                                          \
        return ::tavrelo::entity::record::RecordOptions{__VA_ARGS__};                                         \
        TAVRELO_RECORD_OPTIONS_END                                                                            \
    }                                                                                                         \
    [[maybe_unused]] constexpr std::string_view tavrelo_record_name(const T*) { return #T; }

// A record of tavrelo::entity: its encoders are built once, by the
// TAVRELO_RECORD_CODEC of its own .cpp, and never again where they are used
// (a unit that includes the codec's definitions would otherwise compile
// them once more for every record it reads or writes).
#define TAVRELO_RECORD(T, ...)                \
    TAVRELO_RECORD_DESCRIPTION(T, __VA_ARGS__) \
    extern template struct ::tavrelo::entity::record::Codec<T>;

// A record outside tavrelo::entity (a module's own, a test's), where the
// declaration above cannot stand: its encoders are compiled where they are
// used, or by a TAVRELO_RECORD_CODEC.
#define TAVRELO_LOCAL_RECORD(T, ...) TAVRELO_RECORD_DESCRIPTION(T, __VA_ARGS__)

// A std::variant of records written as one object whose `tag_key` member
// names the alternative (each alternative carries `.tag`).
#define TAVRELO_VARIANT(T, ...) TAVRELO_RECORD(T, __VA_ARGS__)
#define TAVRELO_LOCAL_VARIANT(T, ...) TAVRELO_LOCAL_RECORD(T, __VA_ARGS__)

// The texts of a described enumeration.
#define TAVRELO_ENUM(E, ...)                                                                               \
    [[maybe_unused]] constexpr ::tavrelo::entity::record::EnumOptions tavrelo_enum_options(const E*) {     \
        using namespace ::tavrelo::entity::record::option_names;                                           \
        TAVRELO_RECORD_OPTIONS_BEGIN                                                                       \
        return ::tavrelo::entity::record::EnumOptions{__VA_ARGS__};                                        \
        TAVRELO_RECORD_OPTIONS_END                                                                         \
    }                                                                                                      \
    [[maybe_unused]] constexpr std::string_view tavrelo_enum_name(const E*) { return #E; }

// In one .cpp per record, after "entity/record/codec.hpp": the encoders.
#define TAVRELO_RECORD_CODEC(T) template struct ::tavrelo::entity::record::Codec<T>;

// In one .cpp per enumeration, after "entity/record/codec.hpp".
#define TAVRELO_ENUM_CODEC(E)                                                                  \
    template std::string_view tavrelo::entity::record::enum_text<E>(E);                        \
    template std::optional<E> tavrelo::entity::record::enum_from_text<E>(std::string_view);    \
    template E tavrelo::entity::record::enum_from_json<E>(const ::boost::json::value&);
