/*
 * Reads podcast chapters from three sources (JSON documents, Podlove elements of a feed item and
 * ID3v2 tags) and brings them to one list type. For JSON, Boost.JSON's parser drives
 * ChaptersHandler event by event. The handler keeps a stack of open containers and asks next_slot
 * what a value means, so a value must claim its slot exactly once. Finished entries then become
 * chapters in chapters_from_json. The JSON and ID3 paths end in normalize_chapters, while
 * parse_psc_chapters returns its list in document order without that step.
 */
#include "core/podcast/chapters.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "core/podcast/download_registry.hpp"
#include "helper/files/byte_source.hpp"
#include "helper/sort/real_order.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::podcast {

namespace {

namespace json = boost::json;

// A streaming reader of the chapters document. Boost.JSON's value tree keeps
// only the last of repeated keys, and a repeated key must fail the
// document, so the document is read from the parser's events instead; this
// also skips the keys it does not read without building them.
class ChaptersHandler {
public:
    // basic_parser takes these limits from its handler. The cast of -1 gives the largest size_t,
    // so no object, array, key or string is refused for its size; nesting is limited separately,
    // by the parse options.
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

    // Completed entries in document order; read_chapters_document moves them out after a
    // successful parse.
    std::vector<ChapterFileEntry> entries;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    // The frame passed here fits only an entry; begin_container replaces it when the container
    // turns out to be the document or the entries list.
    bool on_object_begin(json::error_code& ec) { return begin_container(Frame::EntryObject, ec); }
    bool on_object_end(std::size_t, json::error_code& ec) { return end_container(ec); }
    bool on_array_begin(json::error_code& ec) { return begin_container(Frame::EntryArray, ec); }
    bool on_array_end(std::size_t, json::error_code& ec) { return end_container(ec); }

    bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
        // A key can arrive in several parts, which gather in key_ until on_key brings the last
        // one. Keys inside a skipped container are not gathered, so key_ is still empty when
        // reading resumes.
        if (skip_depth_ == 0)
            key_.append(part.data(), part.size());
        return true;
    }

    bool on_key(json::string_view part, std::size_t, json::error_code& ec) {
        if (skip_depth_ > 0)
            return true;
        key_.append(part.data(), part.size());
        const bool ok = take_key(ec);
        // Cleared whether or not the key was accepted, since the next key appends to the same
        // buffer.
        key_.clear();
        return ok;
    }

    bool on_string_part(json::string_view part, std::size_t, json::error_code& ec) {
        if (skip_depth_ > 0)
            return true;
        // The slot is claimed on the first part only. Claiming it again for a later part would
        // advance the positional counters and make one long string count as several values.
        if (!in_string_) {
            in_string_ = true;
            string_slot_ = next_slot(ec);
            if (string_slot_ == Slot::Invalid)
                return false;
        }
        if (string_slot_ == Slot::Title || string_slot_ == Slot::Url)
            text_.append(part.data(), part.size());
        return true;
    }

    bool on_string(json::string_view part, std::size_t n, json::error_code& ec) {
        if (skip_depth_ > 0)
            return true;
        // The last part takes the same path as earlier ones, so a string that arrives in one piece
        // claims its slot here too.
        if (!on_string_part(part, n, ec))
            return false;
        in_string_ = false;
        switch (string_slot_) {
        case Slot::Title:
            entry_.title = std::move(text_);
            break;
        case Slot::Url:
            entry_.url = std::move(text_);
            break;
        case Slot::Skip:
            break;
        // Text where a start time, a toc flag, an entry, the entries list or the document itself
        // is due fails.
        default:
            return fail(ec);
        }
        // A moved-from string has no guaranteed content, so it is emptied before the next string
        // appends to it.
        text_.clear();
        return true;
    }

    bool on_number_part(json::string_view, json::error_code&) { return true; }
    // The three number forms all become a double, so a startTime of 90 and one of 90.0 give the
    // same entry.
    bool on_int64(std::int64_t i, json::string_view, json::error_code& ec) { return number(static_cast<double>(i), ec); }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code& ec) { return number(static_cast<double>(u), ec); }
    bool on_double(double d, json::string_view, json::error_code& ec) { return number(d, ec); }

    bool on_bool(bool b, json::error_code& ec) {
        if (skip_depth_ > 0)
            return true;
        const Slot slot = next_slot(ec);
        if (slot == Slot::Toc) {
            entry_.toc = b;
            return true;
        }
        // An unknown key accepts a boolean like any other value; in the remaining slots fail sets
        // the error and yields the false that stops the parser.
        return slot == Slot::Skip || fail(ec);
    }

    bool on_null(json::error_code& ec) {
        if (skip_depth_ > 0)
            return true;
        const Slot slot = next_slot(ec);
        // Null means absent for the optional fields; the entry starts with
        // all of them absent.
        return slot == Slot::Title || slot == Slot::Url || slot == Slot::Toc || slot == Slot::Skip || fail(ec);
    }

    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    // The containers the reader is inside of, outermost first.
    enum class Frame : std::uint8_t { DocumentObject, DocumentArray, Entries, EntryObject, EntryArray };
    // What the next value is read as.
    enum class Slot : std::uint8_t { Document, Chapters, Entry, StartTime, Title, Url, Toc, Skip, Invalid };

    // Bits of the entry keys already seen.
    static constexpr unsigned seen_start = 1, seen_title = 2, seen_url = 4, seen_toc = 8;

    static bool fail(json::error_code& ec) {
        ec = json::error::syntax;
        return false;
    }

    // Decides what the value that begins now is, and counts it.
    Slot next_slot(json::error_code& ec) {
        // With no open container the value is the document itself. Only begin_container accepts
        // that slot, so a bare number, string, boolean or null fails.
        if (frames_.empty())
            return Slot::Document;
        switch (frames_.back()) {
        case Frame::DocumentObject:
        case Frame::EntryObject:
            // The slot is used up by the one value that follows its key, and Invalid stays behind
            // until take_key names another.
            return std::exchange(pending_, Slot::Invalid);
        case Frame::DocumentArray:
            // In the positional form [[...]] the first element is the entries list and a second
            // one fails. An empty outer array never gets here, so it reads as a document without
            // entries.
            if (document_values_++ == 0)
                return Slot::Chapters;
            fail(ec);
            return Slot::Invalid;
        case Frame::Entries:
            return Slot::Entry;
        case Frame::EntryArray:
            // Position stands in for the key: [12.5, "Intro", null, false] yields StartTime,
            // Title, Url and Toc in turn, and a fifth value fails.
            switch (positional_count_++) {
            case 0:
                return Slot::StartTime;
            case 1:
                return Slot::Title;
            case 2:
                return Slot::Url;
            case 3:
                return Slot::Toc;
            default:
                fail(ec);
                return Slot::Invalid;
            }
        }
        return Slot::Invalid;
    }

    // Sets pending_ for the value after the key. It is called only while nothing is being skipped,
    // so frames_ is not empty and its innermost frame is the document object or an entry object.
    bool take_key(json::error_code& ec) {
        if (frames_.back() == Frame::DocumentObject) {
            if (key_ != "chapters") {
                pending_ = Slot::Skip;
                return true;
            }
            if (seen_chapters_)
                return fail(ec);
            seen_chapters_ = true;
            pending_ = Slot::Chapters;
            return true;
        }
        unsigned bit = 0;
        if (key_ == "startTime") {
            bit = seen_start;
            pending_ = Slot::StartTime;
        } else if (key_ == "title") {
            bit = seen_title;
            pending_ = Slot::Title;
        } else if (key_ == "url") {
            bit = seen_url;
            pending_ = Slot::Url;
        } else if (key_ == "toc") {
            bit = seen_toc;
            pending_ = Slot::Toc;
        } else {
            // Unknown keys return before the duplicate test, so they may repeat.
            pending_ = Slot::Skip;
            return true;
        }
        // Each known key owns one bit. With startTime and url read, seen_ is 1 | 4 = 5; a second
        // url finds 5 & 4 nonzero and fails.
        if (seen_ & bit)
            return fail(ec);
        seen_ |= bit;
        return true;
    }

    bool number(double value, json::error_code& ec) {
        if (skip_depth_ > 0)
            return true;
        const Slot slot = next_slot(ec);
        if (slot == Slot::StartTime) {
            entry_.startTime = value;
            // A positional entry has no key to set this bit, so the value sets it; end_container
            // relies on it for both forms.
            seen_ |= seen_start;
            return true;
        }
        return slot == Slot::Skip || fail(ec);
    }

    // `as` is the frame an entry would open; the slot decides the rest.
    bool begin_container(Frame as, json::error_code& ec) {
        if (skip_depth_ > 0) {
            // Containers inside a skipped one are only counted. For a skipped [[1], 2] the depth
            // goes 1, 2, 1, 0, and reading resumes once the outer bracket closes.
            ++skip_depth_;
            return true;
        }
        const bool is_object = as == Frame::EntryObject;
        switch (next_slot(ec)) {
        case Slot::Document:
            frames_.push_back(is_object ? Frame::DocumentObject : Frame::DocumentArray);
            return true;
        case Slot::Chapters:
            if (is_object)
                return fail(ec);
            frames_.push_back(Frame::Entries);
            return true;
        case Slot::Entry:
            frames_.push_back(as);
            // One entry_ is enough because entries cannot nest: a container in a known field fails
            // and one under an unknown key is skipped. Values, key bits and position all restart
            // here, or the previous entry would show through in this one.
            entry_ = ChapterFileEntry{};
            seen_ = 0;
            positional_count_ = 0;
            return true;
        case Slot::Skip:
            // A skipped container gets no frame, so end_container must lower the depth for it
            // instead of popping.
            skip_depth_ = 1;
            return true;
        default:
            return fail(ec);
        }
    }

    bool end_container(json::error_code& ec) {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (frame == Frame::EntryObject || frame == Frame::EntryArray) {
            // An entry without a start time, such as {"title": "a"} or [], fails the document
            // instead of being dropped.
            if (!(seen_ & seen_start))
                return fail(ec);
            entries.push_back(std::move(entry_));
        }
        return true;
    }

    std::vector<Frame> frames_;
    std::size_t skip_depth_ = 0;   // inside a skipped container when not 0
    Slot pending_ = Slot::Invalid;  // the slot named by the last key
    std::size_t document_values_ = 0;   // values so far in a positional document
    std::size_t positional_count_ = 0;  // values so far in a positional entry
    bool seen_chapters_ = false;
    unsigned seen_ = 0;
    ChapterFileEntry entry_;
    std::string key_;
    // Shared by title and url, since only one string is open at a time.
    std::string text_;
    // True between the first and last part of a string, while string_slot_ holds the slot it
    // claimed.
    bool in_string_ = false;
    Slot string_slot_ = Slot::Invalid;
};

bool starts_with_http_scheme(std::string_view text) noexcept {
    return text.starts_with("https://") || text.starts_with("http://");
}

}  // namespace

std::optional<std::vector<ChapterFileEntry>> read_chapters_document(std::string_view bytes) {
    json::parse_options options;
    options.max_depth = chapters_document_max_depth;
    json::basic_parser<ChaptersHandler> parser(options);
    json::error_code ec;
    // The false says that no more input follows, so a truncated document ends in an error. The
    // count of consumed bytes leaves trailing text to the check below.
    const std::size_t consumed = parser.write_some(false, bytes.data(), bytes.size(), ec);
    if (ec || !parser.done())
        return std::nullopt;
    // The parser stops after the document; what follows must be white space.
    const std::string_view rest = bytes.substr(consumed);
    if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos)
        return std::nullopt;
    return std::move(parser.handler().entries);
}

std::optional<std::string> http_url_or_none(const std::optional<std::string>& url) {
    if (!url)
        return std::nullopt;
    // trimmed is a view into *url, so the result is returned as a copy that does not depend on the
    // argument.
    const std::string_view trimmed = helper::string::trim_white_space(*url);
    if (!starts_with_http_scheme(trimmed))
        return std::nullopt;
    return std::string(trimmed);
}

std::vector<Chapter> normalize_chapters(std::vector<Chapter> chapters) {
    // Runs before the sort and the spacing test, so the subtraction below never meets NaN or
    // infinity. -0.0 < 0.0 is false, so a negative zero stays.
    std::erase_if(chapters, [](const Chapter& chapter) {
        return !std::isfinite(chapter.start) || chapter.start < 0.0;
    });
    std::stable_sort(chapters.begin(), chapters.end(), [](const Chapter& a, const Chapter& b) {
        return helper::sort::total_compare(a.start, b.start) < 0;
    });
    std::vector<Chapter> kept;
    kept.reserve(chapters.size());
    for (auto& chapter : chapters) {
        // The distance is measured from the last kept chapter, not from the previous input one.
        // Starts 0, 0.3 and 0.6 keep 0 and 0.6: 0.3 is too close to 0, and 0.6 is then compared
        // with 0 as well.
        if (!kept.empty() && chapter.start - kept.back().start < 0.5)
            continue;
        kept.push_back(std::move(chapter));
    }
    if (kept.size() < 2)
        kept.clear();
    return kept;
}

std::vector<Chapter> chapters_from_json(std::string_view bytes) {
    auto entries = read_chapters_document(bytes);
    if (!entries)
        return {};
    std::vector<Chapter> chapters;
    chapters.reserve(entries->size());
    for (auto& entry : *entries) {
        // An absent toc compares unequal to false, so only an explicit false drops the entry.
        if (entry.toc == false)
            continue;
        Chapter chapter;
        chapter.start = entry.startTime;
        if (entry.title)
            chapter.title = std::string(helper::string::trim_white_space(*entry.title));
        chapter.url = http_url_or_none(entry.url);
        chapters.push_back(std::move(chapter));
    }
    return normalize_chapters(std::move(chapters));
}

namespace {

// "start" of a simple chapter: pieces between ":" folded from the left as
// minutes and seconds; none when a piece is not a decimal number.
std::optional<double> psc_start_seconds(std::string_view value) {
    value = helper::string::trim_white_space(value);
    double total = 0.0;
    while (true) {
        const std::size_t colon = value.find(':');
        // Without a colon, substr gets npos as its length and returns the whole remainder, which
        // is the last piece.
        std::string_view piece = helper::string::trim_white_space(value.substr(0, colon));
        // std::from_chars does not accept a leading plus, so it is removed first.
        if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
        // An empty piece, as in "2:" or ":30", makes the whole value unreadable.
        if (piece.empty()) return std::nullopt;
        double number = 0.0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        // The end test refuses leftover characters: in "30s" the number stops at the s.
        if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        // For "1:02:03.5" total goes 1, then 1 * 60 + 2 = 62, then 62 * 60 + 3.5 = 3723.5.
        total = total * 60.0 + number;
        if (colon == std::string_view::npos) return total;
        value.remove_prefix(colon + 1);
    }
}

}  // namespace

std::vector<Chapter> parse_psc_chapters(std::span<const helper::xml::XmlElementSlice> chapters) {
    std::vector<Chapter> out;
    for (const auto& element : chapters) {
        if (helper::xml::xml_tag_prefix(element.start_tag) != std::optional<std::string_view>("psc")) continue;
        const auto start_text = helper::xml::xml_attribute(element.start_tag, "start");
        if (!start_text) continue;
        const auto start = psc_start_seconds(*start_text);
        // std::from_chars also reads "nan" and "inf", so NaN needs its own test. Infinity passes
        // here and goes only when the list is put through normalize_chapters.
        if (!start || std::isnan(*start) || *start < 0.0) continue;
        Chapter chapter;
        chapter.start = *start;
        if (auto title = helper::xml::xml_attribute(element.start_tag, "title"))
            chapter.title = std::string(helper::string::trim_white_space(*title));
        chapter.url = http_url_or_none(helper::xml::xml_attribute(element.start_tag, "href"));
        out.push_back(std::move(chapter));
    }
    return out;
}

}  // namespace tavrelo::core::podcast

namespace tavrelo::core::podcast {

namespace {

namespace tf = audio_metadata::tag_format;

// Reads until `out` is full; false at an early end of the stream.
bool read_exactly(helper::files::ByteSource& source, std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // A read may deliver fewer bytes than asked for, so the span shrinks by what arrived until
        // nothing is left to fill.
        const std::size_t n = source.read(out);
        if (n == 0) return false;
        out = out.subspan(n);
    }
    return true;
}

}  // namespace

std::vector<tf::Id3ChapterMark> collect_id3_chapters(const tf::Id3v2Tag& tag) {
    std::vector<tf::Id3ChapterMark> marks;
    for (const auto& frame : tag.frames) {
        if (frame.id != "CHAP") continue;
        if (auto mark = tf::read_chapter_frame(tag, frame)) marks.push_back(std::move(*mark));
    }
    std::stable_sort(marks.begin(), marks.end(),
                     [](const tf::Id3ChapterMark& a, const tf::Id3ChapterMark& b) { return a.start_ms < b.start_ms; });
    return marks;
}

std::optional<std::vector<Chapter>> read_id3_chapters(const std::string& path) {
    try {
        std::unique_ptr<helper::files::ByteSource> source;
        // A file still being downloaded may be incomplete on disk, so the registry is asked for a
        // reader before the path is opened directly.
        if (auto opened = open_active_download(path))
            source = std::move(opened->reader);
        else
            source = std::make_unique<helper::files::FileByteSource>(path);

        // An ID3v2 header is ten bytes: marker, version, flags and size. A shorter file answers
        // none, while ten bytes without the marker answer an empty list.
        std::vector<std::uint8_t> bytes(10);
        if (!read_exactly(*source, bytes)) return std::nullopt;
        if (bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return std::vector<Chapter>{};
        // Synchsafe bytes carry seven bits each, so 0, 0, 2, 1 means 2 * 128 + 1 = 257. The size
        // leaves out the header, hence the 10 subtracted in the loop.
        const std::uint64_t size = tf::read_synchsafe_u32(bytes.data() + 6);
        // The buffer grows with the bytes that arrive: a size that runs past
        // the end of the file costs no more than the file itself.
        constexpr std::size_t kStep = 65'536;
        // For a size of 100,000 the loop reads 65,536 and then 34,464 bytes. The buffer never
        // holds fewer than 10 bytes, so the unsigned subtraction cannot wrap.
        while (bytes.size() - 10 < size) {
            const std::size_t had = bytes.size();
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, size - (had - 10)));
            bytes.resize(had + want);
            if (!read_exactly(*source, std::span<std::uint8_t>(bytes).subspan(had))) return std::nullopt;
        }
        const tf::Id3v2Tag tag = tf::read_id3v2_tag(bytes);
        std::vector<Chapter> chapters;
        // Marks count milliseconds and chapters count seconds: 1500 becomes 1.5, and dividing by
        // 1000.0 keeps the fraction.
        for (auto& mark : collect_id3_chapters(tag))
            chapters.push_back(Chapter{static_cast<double>(mark.start_ms) / 1000.0, std::move(mark.title), std::nullopt});
        return normalize_chapters(std::move(chapters));
    } catch (const std::exception&) {
        // a broken ID3 tag has no chapters
        return std::nullopt;
    }
}

}  // namespace tavrelo::core::podcast
