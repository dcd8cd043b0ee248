/*
 * Checks how a podcast's chapters are read from a JSON document, from the psc elements of a feed
 * item and from the CHAP frames of an ID3 tag. The JSON tests cover the whole way from text to
 * list, then the reading, the normalising and the link rule alone. A normalised list is sorted by
 * start, drops a chapter less than 0.5 s after the one before it and is empty rather than one
 * chapter long. JSON that cannot be read gives an empty list, while an unusable tag gives no value
 * at all.
 */
#include "core/podcast/chapters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "core/podcast/download_registry.hpp"
#include "entity/record/record.hpp"
#include "support/chapter_files.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::podcast {
namespace {

using Chapters = std::vector<Chapter>;

Chapter chapter(double start, std::string title, std::optional<std::string> url = std::nullopt) {
    return Chapter{start, std::move(title), std::move(url)};
}

TEST(ChaptersFromJson, ReadsDocumentsIntoNormalisedChapters) {
    struct Case {
        const char* name;
        std::string document;
        Chapters expected;
    };
    // Two rules meet in several cases: close or unlisted chapters go first, then a list of fewer
    // than two is emptied. Starts 0 and 0.3 leave only 0 and so give nothing, while 0 and 0.5 are
    // both kept. A positional entry holds start, title, link and the toc flag in that order, so
    // the one at 90 is left out like an object with toc false.
    const Case cases[] = {
        {"the usual form", R"({"version": "1.2.0", "chapters": [
            {"startTime": 0, "title": "Intro", "img": "https://x/i.png"},
            {"startTime": 90, "title": "  Main\u00a0 ", "url": " https://example.com/a ", "endTime": 300}]})",
         {chapter(0, "Intro"), chapter(90, "Main", "https://example.com/a")}},
        {"out of order, a negative start removed", R"({"chapters": [
            {"startTime": 60.5, "title": "b"}, {"startTime": -1, "title": "neg"}, {"startTime": 10, "title": "a"}]})",
         {chapter(10, "a"), chapter(60.5, "b")}},
        {"0.3 s after the previous: dropped, one left", R"({"chapters": [{"startTime": 0}, {"startTime": 0.3}]})", {}},
        {"0.5 s after the previous: kept", R"({"chapters": [{"startTime": 0}, {"startTime": 0.5}]})",
         {chapter(0, ""), chapter(0.5, "")}},
        {"toc false dropped before normalising", R"({"chapters": [
            {"startTime": 0, "toc": true}, {"startTime": 5, "toc": false}]})", {}},
        {"toc null or true kept", R"({"chapters": [{"startTime": 0, "toc": null}, {"startTime": 5, "toc": true}]})",
         {chapter(0, ""), chapter(5, "")}},
        {"links: other schemes and upper case dropped, chapter kept", R"({"chapters": [
            {"startTime": 1, "url": "ftp://x"}, {"startTime": 2, "url": "HTTPS://x"},
            {"startTime": 3, "url": "http://ok"}, {"startTime": 4, "url": "https:/x"}]})",
         {chapter(1, ""), chapter(2, ""), chapter(3, "", "http://ok"), chapter(4, "")}},
        {"only one usable chapter", R"({"chapters": [{"startTime": 12, "title": "x"}]})", {}},
        {"empty chapters", R"({"chapters": []})", {}},
        {"no chapters key", R"({"version": "1.2.0", "author": {"name": "x", "nested": [[[1]]]}})", {}},
        {"positional document and entries", R"([[[0, "a"], [30, null, "https://u", null], [60, "c", null, true], [90, "d", "x", false]]])",
         {chapter(0, "a"), chapter(30, "", "https://u"), chapter(60, "c")}},
        {"positional entry with only a start", R"({"chapters": [[0], {"startTime": 7}]})", {chapter(0, ""), chapter(7, "")}},
        {"empty positional document", "[]", {}},
        {"escaped keys are decoded", R"({"chap\u0074ers": [{"st\u0061rtTime": 0}, {"startTime": 1, "t\u0069tle": "é"}]})",
         {chapter(0, ""), chapter(1, "é")}},
        {"keys in any order, white space around", " \n{\"chapters\": [{\"title\": \"t\", \"startTime\": 2}, {\"startTime\": 1}]} \r\n\t",
         {chapter(1, ""), chapter(2, "t")}},
        {"-0.0 sorts before 0.0", R"({"chapters": [{"startTime": 0.0, "title": "pos"}, {"startTime": -0.0, "title": "neg"}, {"startTime": 9}]})",
         {chapter(-0.0, "neg"), chapter(9, "")}},
        {"huge integers and reals are numbers", R"({"chapters": [{"startTime": 0}, {"startTime": 123456789012345678901234567890}, {"startTime": 18446744073709551615}]})",
         {chapter(0, ""), chapter(18446744073709551615.0, ""), chapter(123456789012345678901234567890.0, "")}},
    };
    for (const auto& c : cases) {
        const Chapters got = chapters_from_json(c.document);
        EXPECT_EQ(got, c.expected) << c.name;
        // EXPECT_EQ does not stop the test, so lists of different lengths must be skipped before
        // both are read with one index.
        if (c.expected.size() != got.size())
            continue;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // -0.0 == 0.0 holds, so the comparison above cannot see a lost sign; the sign bit can.
            EXPECT_EQ(std::signbit(got[i].start), std::signbit(c.expected[i].start)) << c.name;
        }
    }
}

TEST(ChaptersFromJson, EveryReadingFailureGivesNoChapters) {
    // Two entries that make a valid list on their own. Where a case uses them, an empty result
    // comes from the fault beside them, not from the rule against single chapters.
    const std::string two = R"({"startTime": 0}, {"startTime": 10})";
    struct Case {
        const char* name;
        std::string document;
    };
    // One bad entry fails the whole document: with starts 0 and 10 readable and a third entry of
    // 5, the answer is no chapters, not two. A repeated key or a value of the wrong type fails it
    // too, unlike a link of another scheme, which costs only the link.
    const Case cases[] = {
        {"not JSON", "chapters: 0, 10"},
        {"empty text", ""},
        {"cut short", R"({"chapters": [{"startTime": 0}, {"startTime": 10})"},
        {"top level is a string", R"("chapters")"},
        {"top level is a number", "5"},
        {"repeated chapters", R"({"chapters": [)" + two + R"(], "chapters": [)" + two + "]}"},
        {"chapters is null", R"({"chapters": null})"},
        {"chapters is an object", R"({"chapters": {"a": 1}})"},
        {"positional document of two elements", "[[" + two + "], []]"},
        {"positional document of a non-array", "[{}]"},
        {"positional document of null", "[null]"},
        {"entry is a number", R"({"chapters": [)" + two + ", 5]}"},
        {"entry array without value", R"({"chapters": [)" + two + ", []]}"},
        {"entry array of five values", R"({"chapters": [)" + two + R"(, [1, "a", "b", true, 0]]})"},
        {"entry without startTime", R"({"chapters": [)" + two + R"(, {"title": "x"}]})"},
        {"capital StartTime is another key", R"({"chapters": [)" + two + R"(, {"StartTime": 20}]})"},
        {"repeated startTime", R"({"chapters": [{"startTime": 0, "startTime": 10}, {"startTime": 20}]})"},
        {"repeated title", R"({"chapters": [{"startTime": 0, "title": "a", "title": null}, {"startTime": 20}]})"},
        {"startTime as text", R"({"chapters": [{"startTime": "0"}, {"startTime": 10}]})"},
        {"startTime null", R"({"chapters": [{"startTime": null}, {"startTime": 10}]})"},
        {"title as number", R"({"chapters": [{"startTime": 0, "title": 5}, {"startTime": 10}]})"},
        {"url as object", R"({"chapters": [{"startTime": 0, "url": {}}, {"startTime": 10}]})"},
        {"toc as text", R"({"chapters": [{"startTime": 0, "toc": "false"}, {"startTime": 10}]})"},
        {"toc as number", R"({"chapters": [{"startTime": 0, "toc": 0}, {"startTime": 10}]})"},
        {"positional start as text", R"({"chapters": [["0"], [10]]})"},
        {"positional title as number", R"({"chapters": [[0, 1], [10]]})"},
        {"trailing data", R"({"chapters": [)" + two + "]} x"},
        {"two documents", R"({"chapters": [)" + two + "]} {}"},
        {"comments", R"({"chapters": [)" + two + "]} // c"},
        {"trailing comma", R"({"chapters": [)" + two + ",]}"},
        {"invalid UTF-8 in a title", "{\"chapters\": [{\"startTime\": 0, \"title\": \"\xFF\"}, {\"startTime\": 10}]}"},
        {"exponent beyond any real", R"({"chapters": [{"startTime": 0}, {"startTime": 1e999999999999999999999}]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chapters_from_json(c.document), Chapters{}) << c.name;
}

TEST(ChaptersFromJson, DeepNestingIsRefusedWithoutCrashing) {
    // Puts the brackets under a key that gives no chapter data, so only the skipping of values is
    // tried. The object around them takes one level itself: limit - 1 arrays just fit, and limit
    // arrays are one too many.
    const auto nested = [](std::size_t depth) {
        return R"({"chapters": [{"startTime": 0}, {"startTime": 10}], "x": )" + std::string(depth, '[') +
               std::string(depth, ']') + "}";
    };
    // Skipped values may nest up to the limit; one more level fails the document.
    EXPECT_EQ(chapters_from_json(nested(chapters_document_max_depth - 1)).size(), 2u);
    EXPECT_TRUE(chapters_from_json(nested(chapters_document_max_depth)).empty());
    // A million levels would exhaust the stack of a reader that called itself for each one without
    // a limit.
    EXPECT_TRUE(chapters_from_json(nested(1'000'000)).empty());
}

TEST(ChaptersDocument, KeepsEveryEntryWithItsOptionalFields) {
    // The raw reading applies none of the later rules: the entry with toc false, the link "u" and
    // the order 5, 1.5 all survive. A null title equals a missing one.
    const auto entries = read_chapters_document(
        R"({"chapters": [{"startTime": 5, "toc": false, "title": null, "url": "u"}, [1.5, "t"]]})");
    ASSERT_TRUE(entries);
    const std::vector<ChapterFileEntry> expected = {
        {5.0, std::nullopt, "u", false},
        {1.5, "t", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(*entries, expected);
    EXPECT_FALSE(read_chapters_document("[1]"));
}

TEST(NormalizeChapters, DropsBadStartsAndSortsStably) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Traced by start: nan and both infinities go, and the rest sorts to 0, 30, 30, 30.4, 31. c2
    // and close lie 0 s and 0.4 s after c and are dropped; d lies 1 s after it and stays. That c
    // wins over c2 needs a stable sort.
    const Chapters input = {chapter(30, "c"), chapter(nan, "nan"), chapter(0, "a"), chapter(inf, "inf"),
                            chapter(30, "c2"), chapter(30.4, "close"), chapter(-inf, "-inf"), chapter(31, "d")};
    EXPECT_EQ(normalize_chapters(input), (Chapters{chapter(0, "a"), chapter(30, "c"), chapter(31, "d")}));
    EXPECT_EQ(normalize_chapters({chapter(nan, "x"), chapter(2, "y")}), Chapters{});
    EXPECT_EQ(normalize_chapters({}), Chapters{});
}

// The list is what the episode stores in its `chapters` column: the
// chapter records' own JSON form, links that are not web links left out.
TEST(ChaptersFromJson, GivesTheStoredChapterRecords) {
    const auto chapters = chapters_from_json(
        R"({"chapters":[{"startTime":0,"title":" Intro ","url":"ftp://x"},[62.5,"News","https://n"]]})");
    // The refused ftp link leaves no url key at all, rather than a null one, and a whole start is
    // still written as a real, 0.0.
    EXPECT_EQ(entity::record::to_json_text(chapters),
              R"([{"start":0.0,"title":"Intro"},{"start":62.5,"title":"News","url":"https://n"}])");
}

TEST(HttpUrlOrNone, KeepsTrimmedHttpLinksOnly) {
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> expected;
    };
    // The scheme is compared as written after trimming, so Http is refused while a link behind the
    // wide space U+2003 is accepted and comes back trimmed.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"https://a", "https://a"},
        {"\u2003http://a\n", "http://a"},
        {"Http://a", std::nullopt},
        {"mailto:x", std::nullopt},
        {"", std::nullopt},
        {"http:/", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_url_or_none(c.url), c.expected) << c.url.value_or("(absent)");
}

TEST(PscChapters, ReadsPrefixedChaptersWithTheirTimes) {
    // Starts are seconds, minutes:seconds or hours:minutes:seconds, with blanks allowed around the
    // parts: " 2 : 30 " is 2 * 60 + 30 = 150 and "1:02:03.5" is 3600 + 120 + 3.5 = 3723.5. An
    // element with an unusable start is left out alone, unlike a JSON entry, which fails its
    // document.
    const std::string_view item =
        "<item><psc:chapters>"
        "<psc:chapter start=\"00:00:10.5\" href=\"ftp://x\"/>"
        "<psc:chapter start=\" 2 : 30 \" title=\"  Two &amp; a half \" href=\" https://e.org/2 \"/>"
        "<psc:chapter start=\"90\" title=\"Ninety\" href=\"http://e.org/9\"></psc:chapter>"
        "<psc:chapter start=\"1:02:03.5\" title=\"Hour\"/>"
        "<chapter start=\"5\" title=\"no prefix\"/><podcast:chapter start=\"6\"/>"
        "<psc:chapter start=\"abc\"/><psc:chapter start=\"-3\"/><psc:chapter start=\"\"/>"
        "<psc:chapter start=\"1::2\"/><psc:chapter start=\"nan\"/><psc:chapter title=\"no start\"/>"
        "</psc:chapters></item>";
    const auto elements = helper::xml::xml_element_slices(item, "chapter");
    // 150 stands before 90: the elements keep the order of the feed, as sorting is no part of this
    // step.
    EXPECT_EQ(parse_psc_chapters(elements),
              (Chapters{chapter(10.5, ""), chapter(150, "Two & a half", "https://e.org/2"),
                        chapter(90, "Ninety", "http://e.org/9"), chapter(3723.5, "Hour")}));
    EXPECT_TRUE(parse_psc_chapters({}).empty());
}


namespace tf = audio_metadata::tag_format;

std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(Id3Chapters, ReadsChapFramesInTimeOrderForBothTagVersions) {
    test::TempDir dir;
    for (int version : {3, 4}) {
        const auto file = dir / ("v" + std::to_string(version) + ".mp3");
        // Each item is a start in milliseconds, a colon and a title, here out of time order: 30500
        // without a title must come back second, as 30.5 s with an empty one.
        ASSERT_TRUE(test::make_chaptered_mp3(file, version, {"90000:Fin", "0:Début", "30500:"}));
        // The fixture as an independent reader sees it.
        const auto probe = test::run_process({"ffprobe", "-v", "error", "-show_chapters", "-of", "csv", file.string()});
        EXPECT_EQ(std::count(probe.out.begin(), probe.out.end(), '\n'), 3) << probe.out;

        EXPECT_EQ(read_id3_chapters(file.string()),
                  (Chapters{chapter(0, "Début"), chapter(30.5, ""), chapter(90, "Fin")}))
            << version;
    }
}

// Two answers are kept apart: an empty list for a file that was read but has no chapter list, and
// no value for one that is missing or whose tag cannot be used.
TEST(Id3Chapters, FilesWithoutAUsableTag) {
    test::TempDir dir;
    ASSERT_TRUE(test::make_chaptered_mp3(dir / "one.mp3", 4, {"1000:Seul"}));
    const std::string tagged = file_bytes(dir / "one.mp3");
    ASSERT_TRUE(test::make_chaptered_mp3(dir / "none.mp3", 4, {}));
    // A tag whose declared size runs far past the end of the file.
    std::string oversized = tagged.substr(0, 1024);
    // Bytes 6 to 9 of the header hold the size, seven bits in each. 0x7f in the first two declares
    // at least 127 * 2^21 + 127 * 2^14 = 268419072 bytes, in a file of 1024 at most.
    oversized[6] = 0x7f, oversized[7] = 0x7f;
    write_file(dir / "oversized.mp3", oversized);
    write_file(dir / "short.mp3", "ID3\x04");
    // The length 12 is given because the text begins with zero bytes and would otherwise end
    // there. The literal is split because the f of ftyp is a hex digit and would be taken into the
    // escape before it.
    write_file(dir / "plain.m4a", std::string("\0\0\0\x20" "ftypM4A ", 12) + std::string(500, 'x'));
    // The tag is complete, declaring 0x10 = 16 bytes with 16 following, so its length gives no
    // reason to refuse it; its version byte is 2.
    write_file(dir / "v2.mp3", std::string("ID3\x02\0\0\0\0\0\x10", 10) + std::string(16, '\0'));

    struct Case {
        const char* name;
        std::optional<Chapters> expected;
    } cases[] = {
        {"one.mp3", Chapters{}},  // a single chapter is no chapter list
        {"none.mp3", Chapters{}},
        {"plain.m4a", Chapters{}},
        {"oversized.mp3", std::nullopt},
        {"short.mp3", std::nullopt},
        {"v2.mp3", std::nullopt},
        {"missing.mp3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_id3_chapters((dir / c.name).string()), c.expected) << c.name;
}

TEST(Id3Chapters, CollectSkipsUnreadableFramesAndKeepsTheOrderOfEqualStarts) {
    // A CHAP frame body of a version 4 tag, with a TIT2 sub-frame.
    auto chap = [](char title, std::uint32_t ms) {
        std::vector<std::uint8_t> b{'c', 0};
        for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<std::uint8_t>(ms >> shift));
        // Fills the end time and the two byte offsets, four bytes each, without which the
        // sub-frame would begin at the wrong place.
        b.resize(b.size() + 12, 0xff);
        const std::uint8_t sub[] = {'T', 'I', 'T', '2', 0, 0, 0, 2, 0, 0, 3, static_cast<std::uint8_t>(title)};
        b.insert(b.end(), std::begin(sub), std::end(sub));
        return tf::TagFrame{"CHAP", tf::RawContent{b}};
    };
    tf::Id3v2Tag tag;
    tag.version = 4;
    // The frame of x and y is skipped without losing the frames around it. The TIT2 frame at this
    // level belongs to the track and makes no chapter.
    tag.frames = {chap('b', 60'000), tf::TagFrame{"CHAP", tf::RawContent{{'x', 'y'}}},  // no end of its id
                  tf::TagFrame{"TIT2", tf::TextContent{"Titre"}}, chap('a', 0), chap('c', 60'000)};
    std::string order;
    for (const auto& m : collect_id3_chapters(tag)) order += m.title + std::to_string(m.start_ms) + " ";
    // b comes before c as in the tag, and both stay although their starts are equal: close
    // chapters are not dropped at this step.
    EXPECT_EQ(order, "a0 b60000 c60000 ");
    EXPECT_TRUE(collect_id3_chapters(tf::Id3v2Tag{}).empty());
}

TEST(Id3Chapters, ReadsTheTagOfADownloadAsItsBytesArrive) {
    test::TempDir dir;
    const auto whole = dir / "whole.mp3";
    ASSERT_TRUE(test::make_chaptered_mp3(whole, 3, {"0:Un", "45000:Deux"}));
    const std::string bytes = file_bytes(whole);
    const auto dest = dir / "Show" / "episode.mp3";
    std::filesystem::create_directories(dest.parent_path());
    const std::string part = dest.string() + ".part";
    // 30 bytes hold the ten-byte tag header but not the whole tag, so the reader has to wait for
    // the rest.
    write_file(part, bytes.substr(0, 30));
    auto download = std::make_shared<ProgressiveDownload>(dest.string(), std::nullopt);
    download->add_written(30);
    // The reader is given the final path, where no file exists yet; this entry leads it to the
    // partial file.
    register_active_download(dest.string(), download, part);

    auto reading = std::async(std::launch::async, [&] { return read_id3_chapters(dest.string()); });
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // waits for the tag
    {
        // The stream has to be closed before add_written, or the reader could be told of bytes
        // still in the stream's buffer.
        std::ofstream(part, std::ios::binary | std::ios::app) << bytes.substr(30);
    }
    download->add_written(bytes.size() - 30);
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reading.get(), (Chapters{chapter(0, "Un"), chapter(45, "Deux")}));
    unregister_active_download(dest.string());
}

}  // namespace
}  // namespace tavrelo::core::podcast
