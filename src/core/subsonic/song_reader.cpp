#include "core/subsonic/song_reader.hpp"

#include <boost/json/parse.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/subsonic/songs.hpp"
#include "helper/bytes/id3_text.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/hex.hpp"
#include "helper/string/quoted_run.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::subsonic {

namespace {

using ScanKind = remote::json_fields::JsonScalar::Kind;

// What the scanner cannot read exactly as the document reader would: the
// reply goes to the full reader instead. Thrown only on the way out.
struct SongScanDeclined {};

// Deeper than this the scanner declines; the document reader refuses more
// than 32 levels, and a song's artist names lie at 7.
constexpr int kSongScanDepth = 24;

// Escapes and non-ASCII letters are read a byte at a time; the rest of a
// string in runs, up to its quote, backslash, control character or first
// byte of a multi-byte letter.
const char* plain_ascii_run(const char* p, const char* end) noexcept {
    return helper::string::quoted_text_run<false>(p, end);
}

// The length of the well-formed UTF-8 letter at p (a byte from 0x80 up), or
// 0 (overlong forms, surrogates, beyond U+10FFFF, cut short).
std::size_t utf8_letter_length(const char* p, const char* end) noexcept {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    const auto left = static_cast<std::size_t>(end - p);
    const auto follows = [&](std::size_t i, unsigned lo, unsigned hi) { return i < left && b(i) >= lo && b(i) <= hi; };
    const unsigned c = b(0);
    if (c >= 0xC2 && c <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = c == 0xED ? 0x9F : 0xBF;
        return follows(1, lo, hi) && follows(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
        return follows(1, lo, hi) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// One member of the song being scanned; its text is a view of the reply, or
// of `unescaped` when the string held escapes.
struct ScannedMember {
    remote::json_fields::JsonScalar value;
    std::string unescaped;
    std::string names;  // an artist list's joined names
    bool has_names = false;
};

class SongScanner {
public:
    SongScanner(std::string_view reply, std::string_view outer, std::string_view inner,
                std::vector<remote::RemoteSong>& out)
        : p_(reply.data()), end_(reply.data() + reply.size()), outer_(outer), inner_(inner), out_(out) {}

    void read_document() {
        skip_space();
        expect('{');
        bool seen_envelope = false;
        bool ok = false;
        read_members(1, [&](std::string_view key) {
            if (key != "subsonic-response") return false;
            if (seen_envelope) decline();
            seen_envelope = true;
            ok = read_envelope();
            return true;
        });
        skip_space();
        if (p_ != end_ || !ok) decline();
    }

private:
    [[noreturn]] static void decline() { throw SongScanDeclined{}; }

    void skip_space() noexcept {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    char peek() {
        if (p_ == end_) decline();
        return *p_;
    }
    void expect(char c) {
        if (peek() != c) decline();
        ++p_;
    }

    // The members of the object whose '{' was just read: `take(key)` reads
    // the value of a key it wants and answers true; the others are skipped.
    template <class Take>
    void read_members(int depth, Take&& take) {
        if (depth > kSongScanDepth) decline();
        skip_space();
        if (peek() == '}') {
            ++p_;
            return;
        }
        for (;;) {
            skip_space();
            const std::string_view key = read_key();
            skip_space();
            expect(':');
            skip_space();
            if (!take(key)) skip_value(depth);
            skip_space();
            const char c = peek();
            ++p_;
            if (c == '}') return;
            if (c != ',') decline();
        }
    }

    // The elements of the array whose '[' was just read, each handed to
    // `take(first byte)`, which reads it whole.
    template <class Take>
    void read_elements(int depth, Take&& take) {
        if (depth > kSongScanDepth) decline();
        skip_space();
        if (peek() == ']') {
            ++p_;
            return;
        }
        for (;;) {
            skip_space();
            take(peek());
            skip_space();
            const char c = peek();
            ++p_;
            if (c == ']') return;
            if (c != ',') decline();
        }
    }

    // A key holding an escape is declined: no key read has one.
    std::string_view read_key() {
        expect('"');
        const char* start = p_;
        const std::string_view text = read_string_body(nullptr);
        if (text.data() != start) decline();
        return text;
    }

    // The text of the string whose opening quote was just read, up to and
    // past its closing quote: a view of the reply when it holds no escape,
    // else its unescaped text in `unescaped` (nullptr: only checked).
    std::string_view read_string_body(std::string* unescaped) {
        const char* start = p_;
        for (;;) {
            p_ = plain_ascii_run(p_, end_);
            if (p_ == end_) decline();
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                const std::string_view text(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return text;
            }
            if (c == '\\') return read_escaped(start, unescaped);
            if (c < 0x20) decline();
            const std::size_t n = utf8_letter_length(p_, end_);
            if (n == 0) decline();
            p_ += n;
        }
    }

    std::string_view read_escaped(const char* start, std::string* unescaped) {
        std::string& text = unescaped ? *unescaped : discarded_;
        text.assign(start, static_cast<std::size_t>(p_ - start));
        for (;;) {
            const char* run = p_;
            p_ = plain_ascii_run(p_, end_);
            text.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) decline();
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return text;
            }
            if (c < 0x20) decline();
            if (c >= 0x80) {
                const std::size_t n = utf8_letter_length(p_, end_);
                if (n == 0) decline();
                text.append(p_, n);
                p_ += n;
                continue;
            }
            ++p_;  // the backslash
            switch (peek()) {
                case '"': text += '"'; break;
                case '\\': text += '\\'; break;
                case '/': text += '/'; break;
                case 'b': text += '\b'; break;
                case 'f': text += '\f'; break;
                case 'n': text += '\n'; break;
                case 'r': text += '\r'; break;
                case 't': text += '\t'; break;
                case 'u': {
                    ++p_;
                    std::uint32_t unit = read_hex4();
                    if (unit >= 0xDC00 && unit <= 0xDFFF) decline();
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') decline();
                        p_ += 2;
                        const std::uint32_t low = read_hex4();
                        if (low < 0xDC00 || low > 0xDFFF) decline();
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    helper::bytes::append_utf8_code_point(text, unit);
                    continue;  // read_hex4 went past the digits
                }
                default: decline();
            }
            ++p_;
        }
    }

    std::uint32_t read_hex4() {
        if (end_ - p_ < 4) decline();
        std::uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = helper::string::hex_value(p_[i]);
            if (d < 0) decline();
            unit = unit * 16 + static_cast<std::uint32_t>(d);
        }
        p_ += 4;
        return unit;
    }

    void read_literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            decline();
        p_ += word.size();
    }

    // A number's text checked against JSON's grammar. Answers its value when
    // it is a whole number of at most 18 digits (an int64 for the document
    // reader too); a member read with another number is declined by the
    // caller. Exponents of more than 4 digits are declined (the document
    // reader refuses some of them).
    std::optional<std::int64_t> read_number() {
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        const char* digits = p_;
        if (peek() == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            decline();
        }
        const auto length = static_cast<std::size_t>(p_ - digits);
        bool whole = true;
        if (p_ != end_ && *p_ == '.') {
            whole = false;
            ++p_;
            const char* fraction = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == fraction) decline();
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            whole = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* exponent = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == exponent || p_ - exponent > 4) decline();
        }
        if (!whole || length > 18) {
            // A mantissa this long may be read another way; only skip it.
            if (length > 300) decline();
            return std::nullopt;
        }
        std::int64_t value = 0;
        for (const char* d = digits; d != digits + length; ++d) value = value * 10 + (*d - '0');
        return negative ? -value : value;
    }

    void skip_value(int depth) {
        switch (peek()) {
            case '"':
                ++p_;
                read_string_body(nullptr);
                return;
            case '{':
                ++p_;
                read_members(depth + 1, [](std::string_view) { return false; });
                return;
            case '[':
                ++p_;
                read_elements(depth + 1, [&](char) { skip_value(depth + 1); });
                return;
            case 't': read_literal("true"); return;
            case 'f': read_literal("false"); return;
            case 'n': read_literal("null"); return;
            default: read_number(); return;
        }
    }

    // The envelope's value: answers whether its status is the string "ok".
    bool read_envelope() {
        expect('{');  // anything else is a failure, which the document reader words
        bool seen_status = false, seen_outer = false, ok = false;
        read_members(2, [&](std::string_view key) {
            if (key == "status") {
                if (seen_status) decline();
                seen_status = true;
                if (peek() != '"') return false;
                ++p_;
                ok = read_string_body(nullptr) == "ok";
                return true;
            }
            if (key == outer_) {
                if (seen_outer) decline();
                seen_outer = true;
                if (peek() != '{') return false;
                ++p_;
                read_outer();
                return true;
            }
            return false;
        });
        return ok;
    }

    void read_outer() {
        bool seen_list = false;
        read_members(3, [&](std::string_view key) {
            if (key != inner_) return false;
            if (seen_list) decline();
            seen_list = true;
            if (peek() != '[') return false;
            ++p_;
            read_elements(4, [&](char first) {
                if (first != '{') return skip_value(4);
                ++p_;
                read_song();
            });
            return true;
        });
    }

    ScannedMember& member(SongMember m) { return members_[static_cast<std::size_t>(m)]; }

    void read_song() {
        std::uint32_t seen = 0;
        static_assert(kSongMemberCount <= 32);
        for (auto& m : members_) {
            m.value = {};
            m.has_names = false;
        }
        read_members(5, [&](std::string_view key) {
            const auto which = song_member_of_key(key);
            if (!which) return false;
            const auto bit = std::uint32_t{1} << static_cast<unsigned>(*which);
            if (seen & bit) decline();
            seen |= bit;
            read_member(*which);
            return true;
        });
        SongFields fields;
        for (std::size_t i = 0; i < kSongMemberCount; ++i) fields.members[i] = members_[i].value;
        if (const auto& a = member(SongMember::artists); a.value.kind == ScanKind::composite && a.has_names)
            fields.artist_names = a.names;
        if (const auto& a = member(SongMember::album_artists); a.value.kind == ScanKind::composite && a.has_names)
            fields.album_artist_names = a.names;
        // Made in its place in the page; dropped when it is no song.
        if (!song_from_fields(fields, out_.emplace_back())) out_.pop_back();
    }

    void read_member(SongMember which) {
        auto& m = member(which);
        auto& v = m.value;
        switch (peek()) {
            case '"':
                ++p_;
                v.kind = ScanKind::string;
                v.text = read_string_body(&m.unescaped);
                return;
            case 't':
                read_literal("true");
                v.kind = ScanKind::boolean;
                v.flag = true;
                return;
            case 'f':
                read_literal("false");
                v.kind = ScanKind::boolean;
                v.flag = false;
                return;
            case 'n':
                read_literal("null");
                v.kind = ScanKind::null;
                return;
            case '{':
                v.kind = ScanKind::composite;
                skip_value(5);
                return;
            case '[':
                v.kind = ScanKind::composite;
                if (which == SongMember::artists || which == SongMember::album_artists) {
                    ++p_;
                    read_names(m);
                } else {
                    skip_value(5);
                }
                return;
            default:
                if (const auto whole = read_number()) {
                    v.kind = ScanKind::int64;
                    v.int64 = *whole;
                    return;
                }
                decline();
        }
    }

    // An artist list: the non-blank "name" strings of its objects, joined
    // by "; ".
    void read_names(ScannedMember& m) {
        m.names.clear();
        m.has_names = false;
        read_elements(6, [&](char first) {
            if (first != '{') return skip_value(6);
            ++p_;
            bool seen_name = false;
            std::optional<std::string_view> name;
            read_members(7, [&](std::string_view key) {
                if (key != "name") return false;
                if (seen_name) decline();
                seen_name = true;
                if (peek() != '"') return false;
                ++p_;
                name = read_string_body(&name_unescaped_);
                return true;
            });
            if (!name || helper::string::trim_white_space(*name).empty()) return;
            if (m.has_names) m.names += "; ";
            m.has_names = true;
            m.names += *name;
        });
    }

    const char* p_;
    const char* end_;
    std::string_view outer_;
    std::string_view inner_;
    std::vector<remote::RemoteSong>& out_;
    std::array<ScannedMember, kSongMemberCount> members_{};
    std::string name_unescaped_;
    std::string discarded_;
};

}  // namespace

bool scan_subsonic_songs(std::string_view reply, std::string_view outer, std::string_view inner,
                         std::vector<RemoteSong>& out) {
    const std::size_t before = out.size();
    try {
        SongScanner(reply, outer, inner, out).read_document();
        return true;
    } catch (const SongScanDeclined&) {
        // declined: the caller reads the reply with the general JSON reader instead
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
        return false;
    }
}

bool read_subsonic_songs(std::string_view reply, std::string_view outer, std::string_view inner,
                         std::vector<RemoteSong>& out) {
    if (scan_subsonic_songs(reply, outer, inner, out)) return true;
    boost::system::error_code ec;
    auto parsed = boost::json::parse(reply, ec);
    if (ec) return false;
    const auto content = parse_subsonic_response(std::move(parsed));
    const auto* o = content.if_contains(outer);
    const auto* list = o && o->is_object() ? o->get_object().if_contains(inner) : nullptr;
    auto songs = parse_subsonic_song_list(list);
    out.insert(out.end(), std::make_move_iterator(songs.begin()), std::make_move_iterator(songs.end()));
    return true;
}

void subsonic_get_songs(const helper::http::HttpClient& http, const remote::SubsonicClient& client,
                        std::string_view method, const QueryPairs& pairs, std::string_view outer,
                        std::string_view inner, std::vector<RemoteSong>& out, const std::atomic<bool>* cancel) {
    helper::http::Request request;
    request.url = subsonic_request_url(client, method, pairs);
    request.cancel = cancel;
    const auto result = helper::http::with_request_limit(http, std::chrono::seconds(30)).send(request);
    if (!result.ok()) throw remote::RemoteFailure("serveur injoignable : " + result.failure.message);
    if (!read_subsonic_songs(result.response->body, outer, inner, out)) {
        if (result.response->success()) throw remote::RemoteFailure("ce n'est pas un serveur Subsonic");
        throw remote::RemoteFailure("serveur : HTTP " + std::to_string(result.response->status));
    }
}

}  // namespace tavrelo::core::subsonic
