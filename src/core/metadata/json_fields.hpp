#pragma once
// Lenient reading of web-service answers: a missing key or a value of
// another type counts as absent. Whole numbers are told apart from reals:
// 3.0 is not a whole number, and neither is a negative number where a count
// is asked for.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::core::metadata {

// The member `key` of an object; nullptr for anything else.
inline const boost::json::value* json_member(const boost::json::value* v, std::string_view key) {
    if (v == nullptr || !v->is_object()) return nullptr;
    return v->get_object().if_contains(key);
}
inline const boost::json::value* json_member(const boost::json::value& v, std::string_view key) {
    return json_member(&v, key);
}

inline std::optional<std::string> json_text(const boost::json::value* v) {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
}
inline std::string json_text_or_empty(const boost::json::value* v) { return json_text(v).value_or(std::string()); }

// A non-negative whole number (written without a point or an exponent).
inline std::optional<std::uint64_t> json_count(const boost::json::value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_uint64()) return v->get_uint64();
    if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
    return std::nullopt;
}

// A whole number of the signed 64-bit range.
inline std::optional<std::int64_t> json_int64(const boost::json::value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v->get_uint64());
    return std::nullopt;
}

// The first four bytes of a text of at least four bytes whose fourth byte
// ends a character (the year of a date).
inline std::optional<std::string> json_year(const boost::json::value* v) {
    auto text = json_text(v);
    if (!text || text->size() < 4) return std::nullopt;
    if (text->size() > 4 && (static_cast<unsigned char>((*text)[4]) & 0xC0) == 0x80) return std::nullopt;
    return text->substr(0, 4);
}

}  // namespace tavrelo::core::metadata
