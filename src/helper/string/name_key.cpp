#include "helper/string/name_key.hpp"

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>
#include <unordered_map>

#include "helper/string/unicode.hpp"

namespace tavrelo::helper::string {

namespace {

constexpr std::array<std::string_view, 16> kArticles = {
    "the ", "a ", "an ", "le ", "la ", "les ", "l'", "el ", "los ", "las ", "der ", "die ", "das ", "il ", "lo ", "i ",
};

// Cyrillic small letters а…я and ѐ…џ. ICU romanises Cyrillic after ISO 9
// (ж → z, й → j, х → h), which merges letters that the keys must keep apart;
// these are the usual English romanisations instead.
constexpr std::array<std::string_view, 32> kCyrillicA = {
    "a", "b", "v", "g", "d",  "e", "zh", "z",  "i",    "i", "k",  "l",  "m",  "n",  "o",  "p",
    "r", "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "'", "y", "'", "e", "iu", "ia",
};
constexpr std::array<std::string_view, 16> kCyrillicE = {
    "ie", "io", "dj", "gj", "ie", "dz", "i", "yi", "j", "lj", "nj", "tsh", "kj", "i", "u", "dzh",
};

class Table {
public:
    Table() {
        UErrorCode status = U_ZERO_ERROR;
        latin_.reset(icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) latin_.reset();
    }

    // The ASCII text of one code point, computed once per thread.
    const std::string& entry(UChar32 c) {
        auto [it, inserted] = cache_.try_emplace(c);
        if (inserted) it->second = compute(c);
        return it->second;
    }

private:
    std::string compute(UChar32 c) {
        if (c > 0xFFFE) return {};
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return " ";
        if (c >= 0x0430 && c <= 0x044F) return std::string(kCyrillicA[static_cast<std::size_t>(c - 0x0430)]);
        if (c >= 0x0450 && c <= 0x045F) return std::string(kCyrillicE[static_cast<std::size_t>(c - 0x0450)]);
        if (c == 0x00BD) return "1/2";
        if (u_getCombiningClass(c) != 0 || u_charType(c) == U_NON_SPACING_MARK) return {};
        std::string out;
        if (latin_) {
            icu::UnicodeString text(c);
            latin_->transliterate(text);
            // Only the ASCII part is kept, and in UTF-16 that is the code
            // units below 0x80; reading them directly also keeps ICU's
            // ByteSink class, whose type information lives in the library,
            // out of the program (ICU is opened on first use).
            for (int32_t i = 0; i < text.length(); ++i)
                if (const char16_t unit = text.charAt(i); unit < 0x80) out.push_back(static_cast<char>(unit));
        }
        // An ideograph reads as its syllable, capitalised, followed by a space,
        // so that a name in ideographs keeps its syllables apart.
        if (u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC) && !out.empty()) {
            if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
            out.push_back(' ');
        }
        return out;
    }

    std::unique_ptr<icu::Transliterator> latin_;
    std::unordered_map<UChar32, std::string> cache_;
};

// One table per thread: ICU transliterators are not thread-safe.
Table& thread_table() {
    thread_local Table table;
    return table;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string transliterate_ascii(std::string_view text) {
    Table& table = thread_table();
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) continue;
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else
            out += table.entry(c);
    }
    return out;
}

namespace {

// The folding shared by the name key and the search text: each code point
// through the transliteration table, only ASCII letters, digits and single
// spaces kept (none at either end).
std::string name_key_fold(std::string_view rest) {
    Table& table = thread_table();
    std::string key;
    key.reserve(rest.size());
    bool pending_space = false;
    auto append = [&](char ch) {
        if (is_ascii_space(ch)) {
            pending_space = !key.empty();
            return;
        }
        if (!is_ascii_alnum(ch)) return;
        if (pending_space) key.push_back(' ');
        pending_space = false;
        key.push_back(ch);
    };

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(rest.data());
    const auto length = static_cast<std::int32_t>(rest.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) continue;  // ill-formed bytes map to nothing
        if (c < 0x80) {
            append(static_cast<char>(c));
            continue;
        }
        for (char ch : table.entry(c)) append(ch);
    }
    return key;
}

}  // namespace

std::string normalize_name(std::string_view name) {
    std::string lowered = to_lower_full(trim_white_space(name));
    std::string_view rest = lowered;
    for (auto article : kArticles)
        if (rest.starts_with(article)) {
            rest.remove_prefix(article.size());
            break;
        }
    return name_key_fold(rest);
}

std::string fold_for_search(std::string_view text) { return name_key_fold(to_lower_full(text)); }

}  // namespace tavrelo::helper::string
