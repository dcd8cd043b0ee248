/*
 * Decodes JSON text into a Boost.JSON tree and turns faults into line and column text. Parsing
 * first replaces lone surrogate escapes, then runs a depth-limited parser whose events feed the
 * builder's stacks; bad text ends in a RecordError. An object with repeated keys keeps the last
 * value and gains a marker member listing the repeats, which the lookup at the end reads back. The
 * position functions rescan the text instead, because the tree holds no offsets: one reruns the
 * syntax check, the other walks to the value a path names.
 */
#include "entity/record/json_parse.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/record/values.hpp"

namespace tavrelo::entity::record {

namespace {

namespace json = boost::json;

// Builds the tree bottom-up like Boost's value_stack: finished values wait
// on one stack, keys on another, and a container is made when it closes.
class TreeBuilder {
public:
    // The parser forwards its storage argument here. Giving every container and value this same
    // storage lets them move into their parents by handing over memory; Boost.JSON copies when
    // storages differ.
    explicit TreeBuilder(json::storage_ptr sp) : sp_(std::move(sp)) {}

    // The parser reads these four limits from its handler. The largest size_t means no practical
    // cap on sizes, so only nesting depth is bounded, through the parse options.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    // Valid only after a successful parse, when the stack holds exactly one value, the root. It
    // moves that value out, so call it once.
    json::value take() { return std::move(values_.back()); }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) { return true; }

    // The top n values are the elements in source order. For [1,[2,3]] the inner close takes 2 and
    // 3 and pushes one array; the outer close then takes 1 and that array, again n = 2. With n = 0
    // nothing is removed and an empty array is pushed.
    bool on_array_end(std::size_t n, json::error_code&) {
        json::array arr(sp_);
        arr.reserve(n);
        auto first = values_.end() - static_cast<std::ptrdiff_t>(n);
        for (auto it = first; it != values_.end(); ++it) arr.push_back(std::move(*it));
        values_.erase(first, values_.end());
        values_.emplace_back(std::move(arr), sp_);
        return true;
    }

    // The parser counts repeated members in n too, so n matches the entries on both stacks even
    // when the object ends up smaller. {"a":1,"a":2,"a":3} arrives with n = 3 and becomes a = 3
    // with the repeats "a", "a": one entry for each occurrence after the first.
    bool on_object_end(std::size_t n, json::error_code&) {
        json::object obj(sp_);
        obj.reserve(n);
        json::array repeated(sp_);
        auto first = values_.end() - static_cast<std::ptrdiff_t>(n);
        auto key = keys_.end() - static_cast<std::ptrdiff_t>(n);
        for (auto it = first; it != values_.end(); ++it, ++key) {
            auto [pos, inserted] = obj.emplace(*key, std::move(*it));
            if (!inserted) {
                // A refused emplace leaves its argument unmoved, so the later value is still there
                // to overwrite the earlier one. The member keeps the place of its first
                // occurrence.
                pos->value() = std::move(*it);
                repeated.emplace_back(json::string_view(*key));
            }
        }
        values_.erase(first, values_.end());
        keys_.erase(keys_.end() - static_cast<std::ptrdiff_t>(n), keys_.end());
        // Added after the loop so that it comes last, where duplicate_keys looks. At least one
        // member was merged by then, so the reserved room for n still suffices.
        if (!repeated.empty()) obj.emplace(kDuplicateKeysMarker, std::move(repeated));
        values_.emplace_back(std::move(obj), sp_);
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        part_.append(s.data(), s.size());
        return true;
    }
    // A long or escaped string may come in pieces: earlier ones gather in the part buffer and the
    // last one arrives here. An empty buffer means the string came whole and can be built
    // directly.
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        if (part_.empty()) {
            values_.emplace_back(json::string(s, sp_), sp_);
        } else {
            part_.append(s.data(), s.size());
            values_.emplace_back(json::string(part_, sp_), sp_);
            part_.clear();
        }
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        part_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (part_.empty()) {
            keys_.emplace_back(s.data(), s.size());
        } else {
            part_.append(s.data(), s.size());
            keys_.push_back(std::move(part_));
            // A moved-from string has an unspecified value, so it is cleared explicitly; leftovers
            // would be glued to the front of the next key or string.
            part_.clear();
        }
        return true;
    }
    // Number text can be ignored because the parser passes the converted value to one of the three
    // handlers below.
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        values_.emplace_back(i, sp_);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        values_.emplace_back(u, sp_);
        return true;
    }
    bool on_double(double d, json::string_view, json::error_code&) {
        values_.emplace_back(d, sp_);
        return true;
    }
    bool on_bool(bool b, json::error_code&) {
        values_.emplace_back(b, sp_);
        return true;
    }
    bool on_null(json::error_code&) {
        values_.emplace_back(nullptr, sp_);
        return true;
    }
    // The parser needs these handlers to compile, but comments stay disabled in the default
    // options used here.
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    json::storage_ptr sp_;
    std::vector<json::value> values_;
    // Keys of objects still open. When an object closes, its nested containers have already shrunk
    // to one value each, so its top n keys line up with the top n values.
    std::vector<std::string> keys_;
    // Shared by keys and strings, which never overlap in the event stream. It must be empty
    // between them.
    std::string part_;
};

// Reads four hex digits as a number from 0 to 0xFFFF, or gives -1 when fewer than four characters
// remain or one is not a hex digit. "00e9" runs through 0, 0, 14 and ends at 14 * 16 + 9 = 233.
int json_args_hex_unit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return -1;
    int v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const char c = text[k];
        v *= 16;
        if (c >= '0' && c <= '9') v += c - '0';
        else if (c >= 'a' && c <= 'f') v += c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v += c - 'A' + 10;
        else return -1;
    }
    return v;
}

// The text with every unpaired surrogate escape ("\ud800" alone, which a
// page's JSON.stringify writes for a lone surrogate of a string) replaced by
// U+FFFD, which the parser refuses otherwise; nullopt when there is none.
// Backslashes occur only inside strings in valid JSON, so escapes are read
// from one backslash to the next.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
    std::optional<std::string> out;
    std::size_t copied = 0;
    for (std::size_t i = text.find('\\'); i != std::string_view::npos && i + 1 < text.size();
         i = text.find('\\', i)) {
        if (text[i + 1] != 'u') {
            i += 2;
            continue;
        }
        const int unit = json_args_hex_unit(text, i + 2);
        // A malformed escape gives -1 and passes here too, left unchanged for the parser to
        // refuse.
        if (unit < 0xD800 || unit > 0xDFFF) {
            i += 2;
            continue;
        }
        if (unit <= 0xDBFF && i + 8 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
            const int low = json_args_hex_unit(text, i + 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 12;
                continue;
            }
        }
        if (!out) out.emplace();
        out->append(text.substr(copied, i - copied));
        // Six characters replace six, so offsets in the mended text equal those in the original.
        out->append("\\ufffd");
        i += 6;
        copied = i;
    }
    if (out) out->append(text.substr(copied));
    return out;
}

}  // namespace

// An argument tree lives as long as its call and is dropped whole: one
// growing arena, kept alive by the values themselves, spares an allocation
// and a release per value (a third of the decoding time of a long payload).
json::value parse_json_args(std::string_view text) {
    return parse_json_args(text, json::make_shared_resource<json::monotonic_resource>());
}

// The returned tree lives in the given storage. Throws RecordError for any text that is not
// exactly one JSON value.
json::value parse_json_args(std::string_view text, const json::storage_ptr& storage) {
    // Must stay in scope until parsing ends, since the view is pointed at its buffer on the next
    // line.
    const auto mended = replace_lone_surrogates(text);
    if (mended) text = *mended;
    json::parse_options options;
    options.max_depth = kMaxJsonDepth;
    json::basic_parser<TreeBuilder> parser(options, storage);
    json::error_code ec;
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    // The parser stops after one complete value and the white space behind it, without an error.
    // Unused input therefore means something else follows, as in "1 2".
    if (!ec && used < text.size()) ec = json::error::extra_data;
    if (ec) {
        if (ec == json::error::too_deep) throw RecordError("recursion limit exceeded");
        throw RecordError(ec.message());
    }
    return parser.handler().take();
}

namespace {

std::string line_column_text(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Steps over a text already known to parse, to find where a value starts.
class ValueWalker {
public:
    explicit ValueWalker(std::string_view text) : t_(text) {}

    // Follows the path one segment at a time and returns the offset reached. In {"a":[1,2]} the
    // path "a", "1" goes from 0 to 5 and then to 8. The cursor starts at the top of the text, so a
    // walker serves one search.
    std::size_t find(const std::vector<std::string>& where) {
        skip_space();
        for (const std::string& segment : where) {
            if (i_ >= t_.size()) break;
            const std::size_t container = i_;
            const std::size_t found = t_[i_] == '{' ? member(segment) : t_[i_] == '[' ? element(segment) : kNone;
            if (found == kNone) {
                // A failed search has moved the cursor through the container, so it goes back: a
                // missing member or element is reported at the start of the container that lacks
                // it.
                i_ = container;
                break;
            }
            i_ = found;
        }
        return i_;
    }

private:
    static constexpr std::size_t kNone = std::size_t(-1);

    void skip_space() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    // At a quote: the decoded string, the cursor after its closing quote.
    std::string string() {
        const std::size_t start = i_++;
        bool escaped = false;
        while (i_ < t_.size() && t_[i_] != '"') {
            if (t_[i_] == '\\') {
                escaped = true;
                // Skips the backslash here and the escaped character below, so \" does not end the
                // string.
                ++i_;
            }
            ++i_;
        }
        ++i_;
        const std::string_view raw = t_.substr(start, i_ - start);
        if (!escaped) return std::string(raw.substr(1, raw.size() - 2));
        json::error_code ec;
        // The slice still has its quotes and is a JSON document of its own, so the library can
        // decode the escapes. A failed decode gives an empty string.
        json::value v = json::parse(raw, ec);
        return !ec && v.is_string() ? std::string(v.get_string()) : std::string();
    }
    void skip_value() {
        if (i_ >= t_.size()) return;
        if (t_[i_] == '"') {
            (void)string();
            return;
        }
        if (t_[i_] == '{' || t_[i_] == '[') {
            // One counter serves both bracket kinds because they are known to be balanced. Strings
            // are consumed whole above, so brackets inside them are not counted.
            int depth = 0;
            while (i_ < t_.size()) {
                const char c = t_[i_];
                if (c == '"') {
                    (void)string();
                    continue;
                }
                if (c == '{' || c == '[') ++depth;
                if (c == '}' || c == ']') --depth;
                ++i_;
                if (depth == 0) return;
            }
            return;
        }
        while (i_ < t_.size() && t_[i_] != ',' && t_[i_] != '}' && t_[i_] != ']' && t_[i_] != ' ' &&
               t_[i_] != '\t' && t_[i_] != '\n' && t_[i_] != '\r')
            ++i_;
    }
    // At "{": the start of the last member named `key`.
    std::size_t member(const std::string& key) {
        std::size_t found = kNone;
        ++i_;
        for (;;) {
            skip_space();
            if (i_ >= t_.size() || t_[i_] != '"') return found;
            const std::string name = string();
            skip_space();
            ++i_;  // ':'
            skip_space();
            // The scan goes on after a match, so a later duplicate wins, in line with the value
            // the builder keeps.
            if (name == key) found = i_;
            skip_value();
            skip_space();
            if (i_ >= t_.size() || t_[i_] != ',') return found;
            ++i_;
        }
    }
    // At "[": the start of element number `index`.
    std::size_t element(const std::string& index) {
        std::size_t n = 0;
        for (char c : index) {
            // A segment that is not a plain number cannot name an element, and the search ends at
            // the array.
            if (c < '0' || c > '9') return kNone;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        ++i_;
        for (std::size_t k = 0;; ++k) {
            skip_space();
            if (i_ >= t_.size() || t_[i_] == ']') return kNone;
            if (k == n) return i_;
            skip_value();
            skip_space();
            if (i_ >= t_.size() || t_[i_] != ',') return kNone;
            ++i_;
        }
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

}  // namespace

// Gives the place of the first syntax fault, or an empty string when the text parses under the
// same depth limit as parse_json_args.
std::string json_syntax_position(std::string_view text) {
    json::parse_options options;
    options.max_depth = kMaxJsonDepth;
    json::stream_parser parser({}, options);
    json::error_code ec;
    std::size_t consumed = parser.write_some(text.data(), text.size(), ec);
    if (!ec && consumed < text.size()) {
        // A whole value followed by more than white space: the fault is
        // the first character after it.
        while (consumed < text.size() && std::string_view(" \t\r\n").find(text[consumed]) != std::string_view::npos)
            ++consumed;
        if (consumed < text.size()) return line_column_text(text, consumed);
    }
    if (!ec) {
        parser.finish(ec);
        consumed = text.size();
        if (!ec) return {};
    }
    return line_column_text(text, consumed);
}

const std::vector<std::string>& last_fault_path() noexcept { return detail::fault_path(); }

std::string json_value_position(std::string_view text, const std::vector<std::string>& where) {
    return line_column_text(text, ValueWalker(text).find(where));
}

// The builder appends the marker after every other member, so only the last
// member needs a look.
const json::array* duplicate_keys(const json::object& object) noexcept {
    // Needed before stepping back from end(), which has no member before it in an empty object.
    if (object.empty()) return nullptr;
    const auto& last = *(object.end() - 1);
    // The pointer refers into the object and lasts only while that member does. It is null when
    // the last key differs or its value is not an array.
    return last.key() == kDuplicateKeysMarker ? last.value().if_array() : nullptr;
}

namespace detail {
bool is_json_null(const json::value& value) noexcept { return value.is_null(); }
// Uses the overload without storage, so each call gets an arena of its own, and bad text throws
// RecordError.
json::value parse_for_record(std::string_view text) { return parse_json_args(text); }
}  // namespace detail

}  // namespace tavrelo::entity::record
