#pragma once
// Readers of single members of a server's JSON records, shared by the
// Subsonic and Jellyfin track readers: what cannot be read is absent. A
// member is seen as a JsonScalar, whether it comes from a parsed document or
// from a reply read as it arrives, so that both give the same track.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "helper/string/unicode.hpp"

namespace tavrelo::core::remote::json_fields {

// One member's value: its kind, and its text, flag or number. Arrays and
// objects are only `composite`.
struct JsonScalar {
    enum class Kind : std::uint8_t { absent, null, boolean, string, int64, uint64, real, composite };
    Kind kind = Kind::absent;
    bool flag = false;
    std::int64_t int64 = 0;
    std::uint64_t uint64 = 0;
    double real = 0;
    std::string_view text;

    bool is_number() const noexcept { return kind == Kind::int64 || kind == Kind::uint64 || kind == Kind::real; }
    double to_double() const noexcept {
        if (kind == Kind::int64) return static_cast<double>(int64);
        if (kind == Kind::uint64) return static_cast<double>(uint64);
        return real;
    }
};

// The view of a document's value (none: absent); it borrows the value's text.
inline JsonScalar scalar_of(const boost::json::value* v) noexcept {
    JsonScalar s;
    if (!v) return s;
    switch (v->kind()) {
        case boost::json::kind::null: s.kind = JsonScalar::Kind::null; break;
        case boost::json::kind::bool_:
            s.kind = JsonScalar::Kind::boolean;
            s.flag = v->get_bool();
            break;
        case boost::json::kind::int64:
            s.kind = JsonScalar::Kind::int64;
            s.int64 = v->get_int64();
            break;
        case boost::json::kind::uint64:
            s.kind = JsonScalar::Kind::uint64;
            s.uint64 = v->get_uint64();
            break;
        case boost::json::kind::double_:
            s.kind = JsonScalar::Kind::real;
            s.real = v->get_double();
            break;
        case boost::json::kind::string:
            s.kind = JsonScalar::Kind::string;
            s.text = v->get_string();
            break;
        default: s.kind = JsonScalar::Kind::composite; break;
    }
    return s;
}

// A string whose trimmed text is not empty: that trimmed text.
inline std::optional<std::string> trimmed_text(const JsonScalar& v) {
    if (v.kind != JsonScalar::Kind::string) return std::nullopt;
    const auto trimmed = helper::string::trim_white_space(v.text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}
inline std::optional<std::string> trimmed_text(const boost::json::value* v) { return trimmed_text(scalar_of(v)); }

// A non-empty string unchanged, or a number's JSON text.
inline std::optional<std::string> id_text(const JsonScalar& v) {
    switch (v.kind) {
        case JsonScalar::Kind::string:
            if (v.text.empty()) return std::nullopt;
            return std::string(v.text);
        case JsonScalar::Kind::int64: return std::to_string(v.int64);
        case JsonScalar::Kind::uint64: return std::to_string(v.uint64);
        case JsonScalar::Kind::real: return boost::json::serialize(boost::json::value(v.real));
        default: return std::nullopt;
    }
}
inline std::optional<std::string> id_text(const boost::json::value* v) { return id_text(scalar_of(v)); }

// A JSON number greater than 0, as a double.
inline std::optional<double> positive_number(const JsonScalar& v) {
    if (!v.is_number()) return std::nullopt;
    const double x = v.to_double();
    if (!(x > 0)) return std::nullopt;
    return x;
}
inline std::optional<double> positive_number(const boost::json::value* v) { return positive_number(scalar_of(v)); }

// `x` clamped to [0, max of T], then truncated toward zero.
template <class T>
T clamp_truncate(double x) {
    constexpr double top = static_cast<double>(std::numeric_limits<T>::max());
    if (!(x > 0)) return 0;
    if (x >= top) return std::numeric_limits<T>::max();
    return static_cast<T>(x);
}

template <class T>
std::optional<T> positive_as(const JsonScalar& v) {
    const auto x = positive_number(v);
    if (!x) return std::nullopt;
    return clamp_truncate<T>(*x);
}
template <class T>
std::optional<T> positive_as(const boost::json::value* v) {
    return positive_as<T>(scalar_of(v));
}

inline const boost::json::value* member(const boost::json::object& o, std::string_view key) {
    return o.if_contains(key);
}

}  // namespace tavrelo::core::remote::json_fields
