#pragma once
// The rename pattern language: "{albumartist|artist}/{album}/[{disc}-]{track:02} - {title}.{ext}".
// Literal text, fields with alternatives and an optional zero-padding
// width, and optional groups "[...]" that vanish when none of their fields
// has a value. Pure functions, safe on any thread; a parsed pattern is
// immutable and may be rendered from several threads at once.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrelo::core::tag_pattern {

// The ten field names, in the order the unknown-field message lists them.
inline constexpr std::array<std::string_view, 10> kFieldNames = {
    "artist", "albumartist", "album", "title", "year", "genre", "track", "disc", "composer", "ext"};
inline constexpr std::size_t kFieldCount = kFieldNames.size();

// One value per field, indexed like kFieldNames; empty when the file has none.
using FieldValues = std::array<std::string, kFieldCount>;

// Zero-padding is defined up to this width; a wider one is refused when the
// pattern is parsed, so that rendering never builds giant texts.
inline constexpr std::uint64_t kMaxWidth = 65535;

struct PatternField {
    std::vector<std::uint8_t> alternatives;  // indexes into kFieldNames, in written order
    std::uint64_t width = 0;                 // 0: no padding
};

struct PatternSegment;
struct OptionalGroup {
    std::vector<PatternSegment> children;
};

struct PatternSegment {
    std::variant<std::string, PatternField, OptionalGroup> value;
};

struct ParsedPattern {
    std::vector<PatternSegment> segments;
};

enum class PatternErrorKind {
    UnknownField,
    UnclosedBrace,
    UnclosedBracket,
    UnmatchedBracket,
    EmptyBraces,
    InvalidWidth,
    OptionalWithoutField,
};

// The first parse error; what() is the French message the page shows.
class PatternError : public std::runtime_error {
public:
    PatternError(PatternErrorKind kind, std::string payload);
    PatternErrorKind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }

private:
    PatternErrorKind kind_;
    std::string payload_;
};

std::string describe_pattern_error(PatternErrorKind kind, std::string_view payload);

// Throws PatternError on the first fault met.
ParsedPattern parse_pattern(std::string_view text);

// Every name of every field, alternatives and nested groups included, in
// written order, duplicates kept.
std::vector<std::string> pattern_fields(const ParsedPattern& pattern);

// The sorted, distinct field names: the answer of `check_pattern`.
std::vector<std::string> check_pattern(std::string_view text);

// The first alternative whose value is non-empty once trimmed of white
// space; empty when none has one.
std::string_view resolve_field(const PatternField& field, const FieldValues& values);

struct Rendered {
    std::string text;
    std::vector<std::string> missing;  // fields outside groups without value, "a|b", in met order
};

Rendered render_pattern(const ParsedPattern& pattern, const FieldValues& values);

// An optional "+" then decimal digits fitting in 64 bits.
bool parse_unsigned_decimal(std::string_view text, std::uint64_t& out) noexcept;

}  // namespace tavrelo::core::tag_pattern
