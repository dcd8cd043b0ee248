#pragma once
// Readers of single members of a server's JSON records, shared by the
// Subsonic and Jellyfin track readers: what cannot be read is absent.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "helper/string/unicode.hpp"

namespace tavrelo::core::remote::json_fields {

// A string whose trimmed text is not empty: that trimmed text.
inline std::optional<std::string> trimmed_text(const boost::json::value* v) {
    if (!v || !v->is_string()) return std::nullopt;
    const auto trimmed = helper::string::trim_white_space(v->get_string());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// A non-empty string unchanged, or a number's JSON text.
inline std::optional<std::string> id_text(const boost::json::value* v) {
    if (!v) return std::nullopt;
    if (v->is_string()) {
        if (v->get_string().empty()) return std::nullopt;
        return std::string(v->get_string());
    }
    if (v->is_number()) return boost::json::serialize(*v);
    return std::nullopt;
}

// A JSON number greater than 0, as a double.
inline std::optional<double> positive_number(const boost::json::value* v) {
    if (!v || !v->is_number()) return std::nullopt;
    const double x = v->to_number<double>();
    if (!(x > 0)) return std::nullopt;
    return x;
}

// `x` clamped to [0, max of T], then truncated toward zero.
template <class T>
T clamp_truncate(double x) {
    constexpr double top = static_cast<double>(std::numeric_limits<T>::max());
    if (!(x > 0)) return 0;
    if (x >= top) return std::numeric_limits<T>::max();
    return static_cast<T>(x);
}

template <class T>
std::optional<T> positive_as(const boost::json::value* v) {
    const auto x = positive_number(v);
    if (!x) return std::nullopt;
    return clamp_truncate<T>(*x);
}

inline const boost::json::value* member(const boost::json::object& o, std::string_view key) {
    return o.if_contains(key);
}

}  // namespace tavrelo::core::remote::json_fields
