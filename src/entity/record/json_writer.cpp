#include "entity/record/json_writer.hpp"

#include <boost/json/value.hpp>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "entity/record/json_parse.hpp"
#include "entity/record/timestamp.hpp"
#include "helper/string/hex.hpp"

namespace tavrelo::entity::record {

namespace {

// The shortest digits and decimal exponent of a finite real, laid out the
// way JSON readers and people expect: plain notation while the point falls
// within `max_point` digits, else d.ddde±x without a plus sign.
template <class F>
std::size_t format_shortest(F v, char* out, int max_point, int min_point) {
    char sci[64];
    auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    std::string_view text(sci, static_cast<std::size_t>(res.ptr - sci));
    char* p = out;
    if (text.front() == '-') {
        *p++ = '-';
        text.remove_prefix(1);
    }
    std::size_t e_pos = text.find('e');
    std::string_view mantissa = text.substr(0, e_pos);
    // The exponent as to_chars wrote it ("e+02", "e-300"); the buffer has no
    // terminating NUL, so it is read within its bounds.
    std::string_view exp_text = text.substr(e_pos + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    int exp10 = 0;
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
    char digits[32];
    int length = 0;
    for (char c : mantissa)
        if (c != '.') digits[length++] = c;
    // value = digits × 10^k, and 10^(point-1) <= value < 10^point.
    int k = exp10 - (length - 1);
    int point = length + k;
    if (k >= 0 && point <= max_point) {
        for (int i = 0; i < length; ++i) *p++ = digits[i];
        for (int i = length; i < point; ++i) *p++ = '0';
        *p++ = '.';
        *p++ = '0';
    } else if (point > 0 && point <= max_point) {
        for (int i = 0; i < length; ++i) {
            if (i == point) *p++ = '.';
            *p++ = digits[i];
        }
    } else if (point > min_point && point <= 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = point; i < 0; ++i) *p++ = '0';
        for (int i = 0; i < length; ++i) *p++ = digits[i];
    } else {
        *p++ = digits[0];
        if (length > 1) {
            *p++ = '.';
            for (int i = 1; i < length; ++i) *p++ = digits[i];
        }
        *p++ = 'e';
        auto r = std::to_chars(p, p + 8, point - 1);
        p = r.ptr;
    }
    return static_cast<std::size_t>(p - out);
}

void write_tree(JsonWriter& w, const boost::json::value& v) {
    switch (v.kind()) {
        case boost::json::kind::null:
            w.null();
            break;
        case boost::json::kind::bool_:
            w.boolean(v.get_bool());
            break;
        case boost::json::kind::int64:
            w.integer(v.get_int64());
            break;
        case boost::json::kind::uint64:
            w.unsigned_integer(v.get_uint64());
            break;
        case boost::json::kind::double_:
            w.real(v.get_double());
            break;
        case boost::json::kind::string:
            w.string(v.get_string());
            break;
        case boost::json::kind::array:
            w.begin_array();
            for (const auto& e : v.get_array()) write_tree(w, e);
            w.end_array();
            break;
        case boost::json::kind::object:
            w.begin_object();
            for (const auto& m : v.get_object()) {
                if (m.key() == kDuplicateKeysMarker) continue;
                w.key(m.key());
                write_tree(w, m.value());
            }
            w.end_object();
            break;
    }
}

}  // namespace

std::string format_real(double v) {
    char buf[kRealTextRoom];
    return std::string(buf, write_json_real(buf, v));
}

std::string format_real(float v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    return std::string(buf, format_shortest(v, buf, 13, -6));
}

double widen_shortest(float v) {
    if (!std::isfinite(v)) return static_cast<double>(v);
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    std::from_chars(buf, res.ptr, d);
    return d;
}

namespace {

// What each byte adds to a text's length once escaped: 1 for a quote or a
// backslash and the five short escapes, 5 for the other control bytes.
constexpr std::array<unsigned char, 256> kJsonEscapeExtra = [] {
    std::array<unsigned char, 256> extra{};
    for (int c = 0; c < 0x20; ++c) extra[static_cast<std::size_t>(c)] = 5;
    for (unsigned char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) extra[c] = 1;
    return extra;
}();

// Eight bytes at a time: whether any of them is a control byte, a quote or
// a backslash (the bytes the table above makes longer). Exact: each test
// finds a byte below 0x20, or a zero byte of the word against the quote or
// the backslash, whenever one is there.
inline bool json_block_needs_escape(const char* at) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::uint64_t x;
    std::memcpy(&x, at, sizeof x);
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t control = (x - kOnes * 0x20) & ~x & kHighs;
    return (control | has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\'))) != 0;
}

constexpr std::ptrdiff_t kJsonBlock = 8;

// The quotes and backslashes of a block of eight bytes that holds no
// control byte: the high bit of each of those bytes, in the order of the
// bytes (exact masks; the test above may mark a byte beside a match).
// False when a control byte is there, which the table handles byte by byte.
inline bool json_block_quote_mask(const char* at, std::uint64_t& mask) noexcept {
    if constexpr (std::endian::native != std::endian::little) return false;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;
    std::uint64_t x;
    std::memcpy(&x, at, sizeof x);
    // High bit of each byte below 0x20, and of each zero byte.
    const std::uint64_t control = ~(((x & kLows) + kOnes * 0x60) | x | kLows);
    if (control != 0) return false;
    const auto zero = [](std::uint64_t v) { return ~(((v & kLows) + kLows) | v | kLows); };
    mask = zero(x ^ (kOnes * '"')) | zero(x ^ (kOnes * '\\'));
    return true;
}

}  // namespace

// These two loops run over every byte of answers of many megabytes: runs of
// eight bytes with nothing to escape (most of a path or a title) are passed
// over whole, and the table is read through a plain pointer, which stays a
// plain load in every build.
std::size_t quoted_json_size(std::string_view text) noexcept {
    const unsigned char* const extra = kJsonEscapeExtra.data();
    std::size_t size = text.size() + 2;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (end - p >= kJsonBlock) {
        if (!json_block_needs_escape(p)) {
            p += kJsonBlock;
        } else if (std::uint64_t quotes = 0; json_block_quote_mask(p, quotes)) {
            // A stored JSON document (the tags) has a quote every few bytes.
            size += static_cast<std::size_t>(std::popcount(quotes));
            p += kJsonBlock;
        } else {
            for (const char* block_end = p + kJsonBlock; p != block_end; ++p) size += extra[static_cast<unsigned char>(*p)];
        }
    }
    for (; p != end; ++p) size += extra[static_cast<unsigned char>(*p)];
    return size;
}

char* write_quoted_json(char* out, std::string_view text) noexcept {
    const unsigned char* const extra = kJsonEscapeExtra.data();
    *out++ = '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* run = p;
    for (; p != end; ++p) {
        while (end - p >= kJsonBlock && !json_block_needs_escape(p)) p += kJsonBlock;
        if (p == end) break;
        if (std::uint64_t quotes = 0; end - p >= kJsonBlock && json_block_quote_mask(p, quotes)) {
            // Only quotes and backslashes: each found from the mask.
            for (; quotes != 0; quotes &= quotes - 1) {
                const char* const q = p + std::countr_zero(quotes) / 8;
                std::memcpy(out, run, static_cast<std::size_t>(q - run));
                out += q - run;
                run = q + 1;
                *out++ = '\\';
                *out++ = *q;
            }
            p += kJsonBlock - 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(*p);
        if (extra[c] == 0) continue;
        std::memcpy(out, run, static_cast<std::size_t>(p - run));
        out += p - run;
        run = p + 1;
        *out++ = '\\';
        switch (c) {
            case '"': *out++ = '"'; break;
            case '\\': *out++ = '\\'; break;
            case '\b': *out++ = 'b'; break;
            case '\f': *out++ = 'f'; break;
            case '\n': *out++ = 'n'; break;
            case '\r': *out++ = 'r'; break;
            case '\t': *out++ = 't'; break;
            default:
                std::memcpy(out, "u00", 3);
                out += 3;
                *out++ = helper::string::hex_digit(c >> 4);
                *out++ = helper::string::hex_digit(c);
        }
    }
    std::memcpy(out, run, static_cast<std::size_t>(end - run));
    out += end - run;
    *out++ = '"';
    return out;
}

char* write_json_real(char* out, double v) noexcept {
    if (!std::isfinite(v)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    // A whole number below 2^53 (a duration, a count stored as a real) is
    // its own shortest text: its digits and ".0", without the scientific
    // print and its layout again.
    if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0 && (v != 0 || !std::signbit(v))) {
        const auto r = std::to_chars(out, out + kRealTextRoom - 2, static_cast<std::int64_t>(v));
        r.ptr[0] = '.';
        r.ptr[1] = '0';
        return r.ptr + 2;
    }
    return out + format_shortest(v, out, 16, -5);
}

void append_json_string(std::string& out, std::string_view text) {
    // The escaped size is counted first, then the text is written into room
    // made once: answers of many megabytes go through here, and texts of
    // stored JSON (the tags) need an escape every few characters, which cost
    // two appends each when written piece by piece.
    const std::size_t at = out.size();
    out.resize(at + quoted_json_size(text));
    write_quoted_json(out.data() + at, text);
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (open_.empty()) return;
    if (open_.back() != '\0') out_.push_back(',');
    open_.back() = '\1';
    if (pretty_) {
        out_.push_back('\n');
        out_.append(open_.size() * 2, ' ');
    }
}

void JsonWriter::close(char c) {
    bool had = open_.back() != '\0';
    open_.pop_back();
    if (pretty_ && had) {
        out_.push_back('\n');
        out_.append(open_.size() * 2, ' ');
    }
    out_.push_back(c);
}

void JsonWriter::begin_object() {
    before_value();
    out_.push_back('{');
    open_.push_back('\0');
}
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    open_.push_back('\0');
}
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(out_, name);
    out_.push_back(':');
    if (pretty_) out_.push_back(' ');
    after_key_ = true;
}

void JsonWriter::quoted_key(std::string_view quoted) {
    before_value();
    out_.append(quoted);
    out_.push_back(':');
    if (pretty_) out_.push_back(' ');
    after_key_ = true;
}

void JsonWriter::member(std::string_view comma_key_colon) {
    if (pretty_ || open_.empty()) {
        quoted_key(comma_key_colon.substr(1, comma_key_colon.size() - 2));
        return;
    }
    if (open_.back() != '\0') {
        out_.append(comma_key_colon);
    } else {
        out_.append(comma_key_colon.substr(1));
        open_.back() = '\1';
    }
    after_key_ = true;
}

void JsonWriter::null() {
    before_value();
    out_.append("null");
}
void JsonWriter::boolean(bool b) {
    before_value();
    out_.append(b ? "true" : "false");
}
void JsonWriter::integer(std::int64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}
void JsonWriter::unsigned_integer(std::uint64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}
void JsonWriter::real(double v) {
    before_value();
    char buf[kRealTextRoom];
    out_.append(buf, write_json_real(buf, v));
}
void JsonWriter::real(float v) {
    before_value();
    if (!std::isfinite(v)) {
        out_.append("null");
        return;
    }
    char buf[64];
    out_.append(buf, format_shortest(v, buf, 13, -6));
}
void JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
}
void JsonWriter::timestamp(Timestamp t) {
    before_value();
    // Digits, '-', ':', '.', 'T' and 'Z' only: nothing to escape.
    char text[kTimestampTextMax];
    const std::size_t n = format_timestamp_to(t, text);
    out_ += '"';
    out_.append(text, n);
    out_ += '"';
}
void JsonWriter::value(const boost::json::value& v) { write_tree(*this, v); }

std::string to_json_text(const boost::json::value& v) {
    std::string out;
    JsonWriter w(out);
    w.value(v);
    return out;
}

std::string to_json_pretty_text(const boost::json::value& v) {
    std::string out;
    JsonWriter w(out, true);
    w.value(v);
    return out;
}

namespace detail {
void begin_json_array(JsonWriter& w) { w.begin_array(); }
void end_json_array(JsonWriter& w) { w.end_array(); }

std::string write_text(void (*write)(JsonWriter&, const void*), const void* value, bool pretty, std::size_t reserve) {
    std::string out;
    out.reserve(reserve);
    JsonWriter w(out, pretty);
    write(w, value);
    return out;
}
}  // namespace detail

}  // namespace tavrelo::entity::record
