// The record framework on records of its own: every value rule and error
// text, on real SQLite rows and with Python's json as an independent reader.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

#include "entity/record/codec.hpp"
#include "entity/record/json_parse.hpp"
#include "entity/record/json_writer.hpp"
#include "entity/record/row_stream.hpp"
#include "entity/record/timestamp.hpp"
#include "helper/database/sqlite.hpp"
#include "support/test_support.hpp"

namespace tavrelo::entity::fw {

// Checks how described structs, enums and a tagged variant are turned into JSON, read from JSON,
// and read from SQLite rows. The records declared first each carry one set of options, and the
// cases further down exercise those options. JSON output is compared with fixed texts, with
// Boost.JSON and with Python; JSON input is compared with exact refusals. For rows, three routes
// must agree: from_row on a fetched row, the streaming reader, and the writer that goes straight
// from the statement to JSON. The row fixture keeps one table without column types, so a value
// reaches the reader in the storage class it was written in.
enum class Colour { Red, DarkBlue };
// The text of an enumerator is its name in lower-case snake form, in rows and in JSON: DarkBlue is
// "dark_blue". The C++ name itself is refused on input.
BOOST_DESCRIBE_ENUM(Colour, Red, DarkBlue)
TAVRELO_ENUM(Colour)

enum class Mood { Calm, Loud };
// With object_form, this enum is also read from an object with a single key and a null value, such
// as {"loud":null}; Colour takes its text alone.
BOOST_DESCRIBE_ENUM(Mood, Calm, Loud)
TAVRELO_ENUM(Mood, .object_form = true)

// One field of every kind a row can fill.
struct Kinds {
    std::string text;
    std::int64_t big = 0;
    std::int32_t small = 0;
    std::uint8_t byte = 0;
    std::uint16_t word = 0;
    std::uint32_t dword = 0;
    bool flag = false;
    double real = 0.0;
    float single = 0.0f;
    record::Timestamp at{};
    Colour colour = Colour::Red;
    std::optional<std::string> maybe;
};
// Boost.Describe knows just the members named in this list and gives them in this order. That
// order is also the order of the JSON keys, so a new member has to be added here at the right
// place.
BOOST_DESCRIBE_STRUCT(Kinds, (), (text, big, small, byte, word, dword, flag, real, single, at, colour, maybe))
TAVRELO_LOCAL_RECORD(Kinds, .forms = kRow | kJsonIn | kJsonOut)

// The same non-optional kinds under the permissive NULL rule.
struct Lenient {
    std::string text;
    // The members start at 7 and true so that a NULL read as 0 or false can be told from a member
    // that was never touched.
    std::int64_t big = 7;
    std::int32_t small = 7;
    bool flag = true;
    double real = 7.0;
};
BOOST_DESCRIBE_STRUCT(Lenient, (), (text, big, small, flag, real))
TAVRELO_LOCAL_RECORD(Lenient, .forms = kRow, .nulls = kPermissive)

// The same, written as JSON too.
struct LenientOut {
    // Kept apart from Lenient because a static_assert below requires Lenient to have no JSON
    // writer.
    std::string text;
    std::int64_t big = 7;
    std::int32_t small = 7;
    bool flag = true;
    double real = 7.0;
};
BOOST_DESCRIBE_STRUCT(LenientOut, (), (text, big, small, flag, real))
TAVRELO_LOCAL_RECORD(LenientOut, .forms = kRow | kJsonOut, .nulls = kPermissive)

struct LenientTime {
    // The permissive rule does not reach date-times: a NULL here is still refused.
    record::Timestamp at{};
};
BOOST_DESCRIBE_STRUCT(LenientTime, (), (at))
TAVRELO_LOCAL_RECORD(LenientTime, .forms = kRow, .nulls = kPermissive)

// The shape of the queue payload: camelCase keys, five required.
struct Entry {
    std::string queue_id;
    std::int64_t profil_id = 0;
    std::int32_t position = 0;
    std::string path;
    std::string title;
    std::optional<std::string> artist;
    std::optional<double> duration;
    std::optional<std::string> cover;
};
// The keys option changes the JSON names alone. The member queue_id is written as "queueId" but is
// still read from a column named queue_id.
BOOST_DESCRIBE_STRUCT(Entry, (), (queue_id, profil_id, position, path, title, artist, duration, cover))
TAVRELO_LOCAL_RECORD(Entry, .forms = kRow | kJsonIn | kJsonOut, .keys = kCamelCase)

struct Variant {
    std::string url;
    // Without a value this is written as "rate":null, and the key may be missing on input.
    std::optional<std::uint32_t> rate;
};
BOOST_DESCRIBE_STRUCT(Variant, (), (url, rate))
TAVRELO_LOCAL_RECORD(Variant, .forms = kJsonIn | kJsonOut)

// Trailing defaulted list, key left out when absent, a column that may be
// absent, and a field that is never a column.
struct Station {
    std::string name;
    std::optional<std::string> link;
    bool live = false;
    std::optional<std::int64_t> server;
    std::vector<Variant> variants;
};
// Each option loosens one direction. live and server may be missing from a row, variants is not
// looked for in a row even if a column has its name, and link disappears from the JSON text when
// empty. variants may be missing from a JSON object or from the end of an array, which works
// because it is the last member.
BOOST_DESCRIBE_STRUCT(Station, (), (name, link, live, server, variants))
TAVRELO_LOCAL_RECORD(Station, .forms = kRow | kJsonIn | kJsonOut, .may_be_absent = "live server",
               .not_columns = "variants", .omit_when_absent = "link", .defaulted = "variants")

struct Nested {
    std::map<std::string, std::string> settings;
    // Pairs keep the order they were given in and are written as two-element arrays, while the map
    // above is sorted by key.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::optional<Station> station;
    Mood mood = Mood::Calm;
    std::optional<float> gain;
};
BOOST_DESCRIBE_STRUCT(Nested, (), (settings, pairs, station, mood, gain))
TAVRELO_LOCAL_RECORD(Nested, .forms = kJsonIn | kJsonOut)

struct Power {
    // With .forms = 0 the struct asks for no form of its own; it is read and written as part of
    // Command, which recognises it by its tag.
    bool on = false;
};
BOOST_DESCRIBE_STRUCT(Power, (), (on))
TAVRELO_LOCAL_RECORD(Power, .forms = 0, .tag = "power")
struct Step {
    Colour colour = Colour::Red;
    bool up = false;
};
BOOST_DESCRIBE_STRUCT(Step, (), (colour, up))
TAVRELO_LOCAL_RECORD(Step, .forms = 0, .tag = "volume_step")
using Command = std::variant<Power, Step>;
// The value under "type" selects the alternative: "power" gives Power and "volume_step" gives
// Step. On output that key comes before the members of the alternative.
TAVRELO_LOCAL_VARIANT(Command, .forms = kJsonIn | kJsonOut, .tag_key = "type")

struct Secret {
    // Has the row form only; the static_asserts below check that asking for its JSON text does not
    // compile.
    std::string token;
};
BOOST_DESCRIBE_STRUCT(Secret, (), (token))
TAVRELO_LOCAL_RECORD(Secret, .forms = kRow)

}  // namespace tavrelo::entity::fw

namespace {

namespace db = tavrelo::helper::database;
namespace rec = tavrelo::entity::record;
namespace fw = tavrelo::entity::fw;
using tavrelo::test::TempDir;

// Runs the system interpreter with `input` on its standard input and returns what it prints. A
// failing script is recorded but does not end the case, so the caller's own comparison still runs
// on whatever was printed.
std::string python_json(const std::string& script, const std::string& input) {
    auto r = tavrelo::test::run_process({"/usr/bin/python3", "-c", script}, {}, input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

// Returns the text of a RecordError, or "(accepted)" when nothing was thrown. Another type of
// exception passes through and fails the case, so a refusal has to be of the right type as well as
// have the right text.
template <class F>
std::string json_error(F&& f) {
    try {
        f();
    } catch (const rec::RecordError& e) {
        return e.what();
    }
    return "(accepted)";
}

// The same for rows, whose decode errors are DatabaseErrors and not RecordErrors.
template <class F>
std::string db_error(F&& f) {
    try {
        f();
    } catch (const db::DatabaseError& e) {
        return e.what();
    }
    return "(accepted)";
}

// ---- JSON text out --------------------------------------------------------------

TEST(RecordJsonOut, RealsAreShortestWithAFractionOrAnExponent) {
    // Whole numbers are written in full with ".0" up to 16 digits, so 1e15 is plain and 1e16
    // switches to an exponent. Small values stay plain at 0.000025 and have switched at 1e-7. NaN
    // and the infinities become null, since JSON has no number for them, and negative zero keeps
    // its sign.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.85, "0.85"},
        {-3.5, "-3.5"},
        {123.456, "123.456"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1e21, "1e21"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {0.0001, "0.0001"},
        {2.5e-5, "0.000025"},
        {1e-7, "1e-7"},
        {1.5e-300, "1.5e-300"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {9007199254740991.0, "9007199254740991.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {-9007199254740991.0, "-9007199254740991.0"},
        {-1.0, "-1.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(rec::format_real(c.value), c.text) << c.text;
    // Whole numbers up to 17 digits, each and its neighbours, are their plain
    // shortest digits with ".0" (std::to_chars' own shortest fixed form)
    // while the point stays within 16 digits.
    for (double whole = 1; whole < 1e17; whole = whole * 7 + 3)
        for (double v : {whole, std::nextafter(whole, 0.0), std::nextafter(whole, 1e300), -whole}) {
            // The neighbours of a small whole number are fractions and are left out here. From 2
            // to the power 52 doubles are at least 1 apart, so there the neighbours are whole as
            // well.
            if (v != std::trunc(v)) continue;
            char fixed[64];
            // to_chars without a precision gives the shortest digits that read back as the same
            // value, which makes it an independent yardstick for format_real.
            const auto r = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed);
            const std::string digits(fixed, r.ptr);
            // The minus sign is not a digit: -1234567890123456 has 17 characters but 16 digits and
            // is still compared. Longer numbers are written with an exponent, which ".0" after the
            // digits would not match.
            if (digits.size() - (v < 0 ? 1 : 0) > 16) continue;
            EXPECT_EQ(rec::format_real(v), digits + ".0") << digits;
        }

    // A float is written with the shortest digits that identify it as a float. Widened to double
    // first, 0.85f would come out as 0.8500000238418579.
    struct FloatCase {
        float value;
        const char* text;
    } floats[] = {
        {0.85f, "0.85"}, {0.1f, "0.1"}, {-3.5f, "-3.5"}, {1.0f, "1.0"},
        {16777216.0f, "16777216.0"}, {3.4028235e38f, "3.4028235e38"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& c : floats) EXPECT_EQ(rec::format_real(c.value), c.text) << c.text;
    // Gives the double with the same short digits as the float, not the double of exactly the same
    // value, so later printing it as a double still gives 0.85.
    EXPECT_EQ(rec::widen_shortest(0.85f), 0.85);
}

TEST(RecordJsonOut, PythonReadsBackEveryRealBitForBit) {
    // The list includes 5e-324 and 1.7976931348623157e308, the smallest and the largest positive
    // double, where a rounding mistake in the digits would turn the value into zero or infinity.
    std::vector<double> values = {0.1, 1.0 / 3, 2.0 / 3, 1e-5, 9.999999999999999e15, 5e-324, 1.7976931348623157e308,
                                  123456789.125, -0.000123, 4.35, 1e100};
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + rec::format_real(values[i]);
    text += "]";
    // float.hex() is exact and strtod reads that notation, so no second decimal conversion can
    // hide a difference.
    std::string out = python_json("import json,sys; print(' '.join(x.hex() for x in json.load(sys.stdin)))", text);
    std::istringstream words(out);
    for (double v : values) {
        std::string hex;
        words >> hex;
        EXPECT_EQ(std::strtod(hex.c_str(), nullptr), v) << hex;
    }
}

TEST(RecordJsonOut, TextsUseTheStandardEscapesOnly) {
    // The space after each \x escape ends it; otherwise C++ would take the "e" of "esc" or the "d"
    // of "del" as a further hex digit. 0x7f is no control character to JSON and, like the slash
    // and the accented letters, is written as it is.
    std::string text = "quote\" back\\ slash/ nl\n tab\t cr\r bell\x07 esc\x1b del\x7f é ♫";
    std::string out;
    rec::append_json_string(out, text);
    EXPECT_EQ(out, "\"quote\\\" back\\\\ slash/ nl\\n tab\\t cr\\r bell\\u0007 esc\\u001b del\x7f é ♫\"");
    // The sized form writes the same bytes into exactly the room it asks for.
    std::string sized(rec::quoted_json_size(text), '?');
    // write_quoted_json receives a pointer without a length, so the buffer must have the size
    // quoted_json_size returns, quotes included. Ending exactly at the end shows that the size was
    // neither too small nor too large, and a '?' left over would show in the comparison below.
    EXPECT_EQ(rec::write_quoted_json(sized.data(), text), sized.data() + sized.size());
    EXPECT_EQ(sized, out);
    EXPECT_EQ(python_json("import json,sys; sys.stdout.write(json.load(sys.stdin))", out), text);
}

// Every ASCII byte, alone, between others, repeated and after text already
// written, escaped as Boost.JSON's serializer escapes it.
TEST(RecordJsonOut, EachAsciiByteIsEscapedAsBoostJsonEscapesIt) {
    // The output starts as "[1," to show that the function appends and leaves what is already
    // there alone.
    for (int c = 0; c < 128; ++c) {
        const char byte = static_cast<char>(c);
        // The counted constructor is needed for byte 0, which would end a plain C string. The
        // empty text has no byte to escape and must still give two quotes.
        for (const std::string& text : {std::string(1, byte), "a" + std::string(1, byte) + "b",
                                        std::string(3, byte) + "tail", std::string()}) {
            std::string out = "[1,";
            rec::append_json_string(out, text);
            EXPECT_EQ(out, "[1," + boost::json::serialize(boost::json::string(text))) << c;
        }
    }
}

// Texts long enough to be scanned eight bytes at a time: each ASCII byte at
// every place of a run of plain letters and of one with accented letters
// (bytes above 0x7f, never escaped), and two escapes in one block, escaped
// as Boost.JSON escapes them, the sized form the same.
TEST(RecordJsonOut, EachAsciiByteAtEveryPlaceOfALongTextIsEscapedAsBoostJsonEscapesIt) {
    // 26 bytes make three blocks of eight and a rest of two, so both the block scan and the
    // handling of the remaining bytes are reached.
    const std::string plain = "abcdefghijklmnopqrstuvwxyz";
    const std::string accented = "éàü♫çñøåéàü♫";  // 26 bytes
    for (int c = 0; c < 128; ++c) {
        const char byte = static_cast<char>(c);
        for (const std::string& filler : {plain, accented}) {
            for (std::size_t at = 0; at < filler.size(); ++at) {
                // In the accented text the replaced byte may be half of a letter, which leaves
                // invalid UTF-8. The comparison still holds because bytes above 0x7f are copied
                // one by one without being checked.
                std::string text = filler;
                text[at] = byte;
                // Two bytes further on the quote often falls in the same block: with at = 0 they
                // are bytes 0 and 2. With at = 6 they are bytes 6 and 8, on both sides of a block
                // border.
                if (at + 2 < text.size()) text[at + 2] = '"';
                // The byte between a backslash and a quote, each counted
                // alone however they lie in a block.
                std::string beside = filler;
                beside[at] = byte;
                if (at > 0) beside[at - 1] = '\\';
                if (at + 1 < beside.size()) beside[at + 1] = '"';
                // The third text ends with the byte under test and has the length at + 1, so it
                // runs from 1 to 26 bytes and puts the byte last at each length.
                for (const std::string& t : {text, beside, filler.substr(0, at) + std::string(1, byte)}) {
                    const std::string expected = boost::json::serialize(boost::json::string(t));
                    std::string out = "[1,";
                    rec::append_json_string(out, t);
                    // The loops build 128 x 2 x 26 x 3 = 19968 texts, so the first mismatch ends
                    // the case instead of reporting thousands.
                    ASSERT_EQ(out, "[1," + expected) << c << " at " << at;
                    std::string sized(rec::quoted_json_size(t), '?');
                    ASSERT_EQ(rec::write_quoted_json(sized.data(), t), sized.data() + sized.size());
                    ASSERT_EQ(sized, expected) << c << " at " << at;
                }
            }
        }
    }
}

TEST(RecordJsonOut, KeysInDeclarationOrderEveryKeyWritten) {
    // The duration is a whole number on purpose: it must appear as 215.0, so that a reader still
    // takes it for a real.
    fw::Entry e{"q1", 2, 3, "/m/a.flac", "Titre", std::nullopt, 215.0, std::nullopt};
    std::string text = rec::to_json_text(e);
    EXPECT_EQ(text,
              R"({"queueId":"q1","profilId":2,"position":3,"path":"/m/a.flac","title":"Titre","artist":null,)"
              R"("duration":215.0,"cover":null})");
    // An independent reader sees the same keys in the same order.
    EXPECT_EQ(python_json("import json,sys; print(','.join(k for k,v in json.load(sys.stdin, "
                          "object_pairs_hook=lambda p: p)))",
                          text),
              "queueId,profilId,position,path,title,artist,duration,cover\n");
}

TEST(RecordJsonOut, ListsMapsPairsEnumsAndLeftOutKeys) {
    fw::Nested n;
    // Given as b, a and written as a, b: the map sorts its keys, so the text does not depend on
    // the order of insertion.
    n.settings = {{"b", "2"}, {"a", "1"}};
    n.pairs = {{"MOOD", "calme"}, {"X", ""}};
    n.station = fw::Station{"Fip", std::nullopt, true, 4, {{"http://a", 128}, {"http://b", std::nullopt}}};
    n.mood = fw::Mood::Loud;
    n.gain = 0.85f;
    EXPECT_EQ(rec::to_json_text(n),
              R"({"settings":{"a":"1","b":"2"},"pairs":[["MOOD","calme"],["X",""]],)"
              R"("station":{"name":"Fip","live":true,"server":4,"variants":[{"url":"http://a","rate":128},)"
              R"({"url":"http://b","rate":null}]},"mood":"loud","gain":0.85})");
    // Once it has a value, link appears at its declared place between name and live. An empty gain
    // is written as null instead, because the member was not listed in omit_when_absent.
    n.station->link = "https://fip.fr";
    n.gain.reset();
    EXPECT_NE(rec::to_json_text(n).find(R"("name":"Fip","link":"https://fip.fr","live")"), std::string::npos);
    EXPECT_NE(rec::to_json_text(n).find(R"("gain":null)"), std::string::npos);

    std::vector<fw::Variant> list{{"u", 1}};
    EXPECT_EQ(rec::to_json_text(list), R"([{"url":"u","rate":1}])");
    EXPECT_EQ(rec::to_json_text(std::vector<fw::Variant>{}), "[]");
}

TEST(RecordJsonOut, TheTreeFormWritesAsTheRecordDoes) {
    fw::Nested n;
    n.settings = {{"k", "v"}};
    n.station = fw::Station{"S", "l", false, std::nullopt, {}};
    n.gain = 0.85f;
    fw::Kinds k;
    k.real = 2.0;
    // A JSON tree holds reals as doubles, so a float has to be widened by its short digits when
    // the tree is built. With a plain cast the tree would print 0.10000000149011612 where the
    // record prints 0.1.
    k.single = 0.1f;
    k.at = *rec::parse_timestamp("2026-03-01 10:20:30.5");
    // This value is above the largest signed 32-bit number, so a detour through int32 on either
    // route would change it.
    k.dword = 4000000000u;
    EXPECT_EQ(rec::to_json_text(rec::to_json(n)), rec::to_json_text(n));
    EXPECT_EQ(rec::to_json_text(rec::to_json(k)), rec::to_json_text(k));
    EXPECT_EQ(rec::to_json_text(rec::to_json(std::vector<fw::Kinds>{k, k})),
              rec::to_json_text(std::vector<fw::Kinds>{k, k}));
    // Boost's own printer is what the custom writer exists to avoid.
    EXPECT_EQ(boost::json::serialize(boost::json::value(1.0)), "1E0");
}

TEST(RecordJsonOut, PrettyFormMatchesPythonIndentTwo) {
    // The record has a map, a pair, a nested record, and an empty list, which stays "[]" on its
    // own line and is not opened over two lines.
    fw::Nested n;
    n.settings = {{"a", "1"}};
    n.pairs = {{"k", "v"}};
    n.station = fw::Station{"S", std::nullopt, false, std::nullopt, {}};
    n.gain = 1.5f;
    std::string pretty = rec::to_json_pretty_text(n);
    // Python reads the compact text and prints it again with two spaces of indent. OrderedDict
    // keeps the key order, and ensure_ascii=False stops accented letters from becoming escapes, so
    // the two texts can be compared byte for byte.
    std::string python = python_json(
        "import json,sys; d=json.load(sys.stdin, object_pairs_hook=__import__('collections').OrderedDict); "
        "sys.stdout.write(json.dumps(d, indent=2, ensure_ascii=False))",
        rec::to_json_text(n));
    EXPECT_EQ(pretty, python);
    EXPECT_NE(pretty.find("\n  \"settings\": {\n    \"a\": \"1\"\n  },"), std::string::npos) << pretty;
    EXPECT_NE(pretty.find("\"variants\": []"), std::string::npos);
}

TEST(RecordJsonOut, TaggedVariantWritesItsTagFirst) {
    // "type" is no member of Step: the writer takes it from the alternative's tag. The tree form
    // must put it first too, or the two texts on the last line would differ.
    fw::Command c = fw::Step{fw::Colour::DarkBlue, true};
    EXPECT_EQ(rec::to_json_text(c), R"({"type":"volume_step","colour":"dark_blue","up":true})");
    EXPECT_EQ(rec::to_json_text(rec::to_json(c)), rec::to_json_text(c));
}

// A record without a JSON form has no writer at all: calls do not compile.
template <class T>
concept HasWriter = requires(const T& t) { rec::to_json_text(t); };
template <class T>
concept HasReader = requires(const boost::json::value& v) { rec::from_json<T>(v); };
// The checks run at build time. They work only while to_json_text and from_json state their
// requirement in their signature; a failure inside the function body would not make the concept
// false.
static_assert(!HasWriter<fw::Secret>);
static_assert(!HasReader<fw::Secret>);
static_assert(HasWriter<fw::Entry>);
static_assert(!HasWriter<fw::Lenient>);

// ---- JSON in ----------------------------------------------------------------------

TEST(RecordJsonIn, ObjectInAnyOrderOrArrayInFieldOrder) {
    // The unknown key "extra" is skipped, the missing artist reads as empty, and the whole number
    // 3 is accepted for a real. 9007199254740993 is 2 to the power 53 plus 1, which a double
    // cannot hold, so it survives only if it is read as an integer throughout.
    auto e = rec::from_json_text<fw::Entry>(
        R"({"cover":"c.jpg","title":"T","path":"/p","position":-4,"profilId":9007199254740993,"queueId":"q",)"
        R"("extra":[1,2],"duration":3})");
    EXPECT_EQ(e.queue_id, "q");
    EXPECT_EQ(e.profil_id, 9007199254740993);
    EXPECT_EQ(e.position, -4);
    EXPECT_FALSE(e.artist);
    EXPECT_EQ(e.duration, 3.0);
    EXPECT_EQ(e.cover, "c.jpg");

    // In the array form the place decides the member, so optional members need an explicit null to
    // keep the later ones in position.
    auto a = rec::from_json_text<fw::Entry>(R"(["q",1,2,"/p","T",null,1.5,null])");
    EXPECT_EQ(a.title, "T");
    EXPECT_EQ(a.duration, 1.5);

    // A null means the same as a missing key for the optional members. A required text may be
    // empty: the key has to be there, but its content is free.
    auto nulls = rec::from_json_text<fw::Entry>(R"({"queueId":"q","profilId":1,"position":0,"path":"/p",)"
                                                R"("title":"","artist":null,"duration":null,"cover":null})");
    EXPECT_FALSE(nulls.artist || nulls.duration || nulls.cover);
}

TEST(RecordJsonIn, RefusalsNameTheKeyOrTheRecord) {
    // Errors follow the field order and not the order in the payload. In the fifth payload title
    // is repeated before path, yet `path` is reported because it is declared first. Keys in snake
    // case do not match the camelCase names, so they leave queueId missing.
    struct Case {
        const char* payload;
        const char* error;
    } cases[] = {
        {R"({"profilId":1,"position":0,"title":"t"})", "missing field `queueId`"},
        {R"({"queueId":"q","profilId":1,"position":0,"path":"p"})", "missing field `title`"},
        {R"({"queue_id":"q","profil_id":1,"position":0,"path":"p","title":"t"})", "missing field `queueId`"},
        {R"({"queueId":"q","queueId":"r","profilId":1,"position":0,"path":"p","title":"t"})",
         "duplicate field `queueId`"},
        {R"({"queueId":"q","profilId":1,"position":0,"path":"p","title":"t","title":"u","path":"v"})",
         "duplicate field `path`"},
        {R"({"queueId":"q","profilId":1,"position":3000000000,"path":"p","title":"t"})",
         "invalid value: integer `3000000000`, expected i32"},
        {R"({"queueId":"q","profilId":1,"position":1.5,"path":"p","title":"t"})",
         "invalid type: floating point `1.5`, expected i32"},
        {R"({"queueId":"q","profilId":1,"position":2.0,"path":"p","title":"t"})",
         "invalid type: floating point `2.0`, expected i32"},
        {R"({"queueId":"q","profilId":18446744073709551615,"position":0,"path":"p","title":"t"})",
         "invalid value: integer `18446744073709551615`, expected i64"},
        {R"({"queueId":"q","profilId":"1","position":0,"path":"p","title":"t"})",
         "invalid type: string \"1\", expected i64"},
        {R"({"queueId":7,"profilId":1,"position":0,"path":"p","title":"t"})",
         "invalid type: integer `7`, expected a string"},
        {R"({"queueId":"q","profilId":1,"position":0,"path":"p","title":null})",
         "invalid type: null, expected a string"},
        {R"({"queueId":"q","profilId":1,"position":0,"path":"p","title":"t","duration":"3"})",
         "invalid type: string \"3\", expected f64"},
        {R"(["q",1,2,"/p","T",null,1.5])", "invalid length 7, expected struct Entry with 8 elements"},
        {R"(["q",1,2,"/p","T",null,1.5,null,0])", "invalid length 9, expected struct Entry with 8 elements"},
        {R"("q")", "invalid type: string \"q\", expected struct Entry"},
        {R"(true)", "invalid type: boolean `true`, expected struct Entry"},
    };
    // A real is not taken for an integer even when it is whole, as 2.0 shows, while an integer is
    // taken for a real. 3000000000 has the right type but does not fit, so it is an invalid value
    // and not an invalid type. An array has to match in length exactly, with neither 7 nor 9
    // elements allowed for 8 fields.
    for (const auto& c : cases)
        EXPECT_EQ(json_error([&] { rec::from_json_text<fw::Entry>(c.payload); }), c.error) << c.payload;
}

TEST(RecordJsonIn, UnsignedFieldsAndSingleReals) {
    // Each payload is complete except for one bad member; maybe is left out because it is
    // optional. The bad integers lie just outside their type, such as 256 for u8 or 65536 for u16.
    // JSON is stricter than a row about booleans: 1 is refused here, while a row takes any
    // non-zero integer as true.
    struct Case {
        const char* payload;
        const char* error;
    } cases[] = {
        {R"({"text":"","big":0,"small":0,"byte":256,"word":0,"dword":0,"flag":false,"real":0,"single":0,)"
         R"("at":"2026-01-01T00:00:00Z","colour":"red"})",
         "invalid value: integer `256`, expected u8"},
        {R"({"text":"","big":0,"small":0,"byte":-1,"word":0,"dword":0,"flag":false,"real":0,"single":0,)"
         R"("at":"2026-01-01T00:00:00Z","colour":"red"})",
         "invalid value: integer `-1`, expected u8"},
        {R"({"text":"","big":0,"small":0,"byte":0,"word":65536,"dword":0,"flag":false,"real":0,"single":0,)"
         R"("at":"2026-01-01T00:00:00Z","colour":"red"})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"text":"","big":0,"small":0,"byte":0,"word":0,"dword":4294967296,"flag":false,"real":0,"single":0,)"
         R"("at":"2026-01-01T00:00:00Z","colour":"red"})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"text":"","big":0,"small":0,"byte":0,"word":0,"dword":0,"flag":1,"real":0,"single":0,)"
         R"("at":"2026-01-01T00:00:00Z","colour":"red"})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"text":"","big":0,"small":0,"byte":0,"word":0,"dword":0,"flag":false,"real":0,"single":0,)"
         R"("at":"hier","colour":"red"})",
         "invalid value: string \"hier\", expected an RFC 3339 date and time string"},
        {R"({"text":"","big":0,"small":0,"byte":0,"word":0,"dword":0,"flag":false,"real":0,"single":0,)"
         R"("at":"2026-01-01T00:00:00Z","colour":"Red"})",
         "unknown variant `Red`, expected `red` or `dark_blue`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_error([&] { rec::from_json_text<fw::Kinds>(c.payload); }), c.error) << c.payload;

    // The limits themselves are accepted: 255, 65535, 4294967295 and -2147483648. The time
    // 12:20:30 at +02:00 becomes 10:20:30 UTC, and its offset is not kept.
    auto k = rec::from_json_text<fw::Kinds>(
        R"({"text":"é","big":-1,"small":-2147483648,"byte":255,"word":65535,"dword":4294967295,"flag":true,)"
        R"("real":2,"single":0.85,"at":"2026-03-01T12:20:30+02:00","colour":"dark_blue"})");
    EXPECT_EQ(k.small, -2147483648);
    EXPECT_EQ(k.dword, 4294967295u);
    EXPECT_EQ(k.real, 2.0);
    EXPECT_EQ(k.single, 0.85f);
    EXPECT_EQ(rec::format_timestamp(k.at), "2026-03-01T10:20:30Z");
    EXPECT_EQ(k.colour, fw::Colour::DarkBlue);
}

TEST(RecordJsonIn, DefaultedTrailingFieldsAndNestedRecords) {
    // link and server may be missing because they are optional, variants because it has a default.
    auto s = rec::from_json_text<fw::Station>(R"({"name":"Fip","live":true})");
    EXPECT_TRUE(s.variants.empty());
    EXPECT_FALSE(s.server);
    // Four of five elements are enough, since only the defaulted last one is missing. Two
    // elements, as tried below, are refused because live has no default, and the message still
    // gives the full count of five.
    auto a = rec::from_json_text<fw::Station>(R"(["Fip",null,true,null])");
    EXPECT_TRUE(a.variants.empty());
    auto full = rec::from_json_text<fw::Station>(R"(["Fip",null,true,null,[["u",1],{"url":"v"}]])");
    ASSERT_EQ(full.variants.size(), 2u);
    EXPECT_EQ(full.variants[0].rate, 1u);
    EXPECT_EQ(full.variants[1].url, "v");
    EXPECT_EQ(json_error([&] { rec::from_json_text<fw::Station>(R"(["Fip",null])"); }),
              "invalid length 2, expected struct Station with 5 elements");
    EXPECT_EQ(json_error([&] { rec::from_json_text<fw::Station>(R"({"name":"F","live":true,"variants":[{}]})"); }),
              "missing field `url`");
    EXPECT_EQ(json_error([&] { rec::from_json_text<fw::Station>(R"({"name":"F","live":true,"variants":{}})"); }),
              "invalid type: map, expected a sequence");
}

TEST(RecordJsonIn, OneKeyObjectEnumsMapsAndPairs) {
    // station may be null and gain may be missing, since both are optional; mood uses the object
    // form.
    auto n = rec::from_json_text<fw::Nested>(
        R"({"settings":{"a":"1"},"pairs":[["k","v"]],"station":null,"mood":{"loud":null}})");
    EXPECT_EQ(n.mood, fw::Mood::Loud);
    EXPECT_EQ(n.settings.at("a"), "1");
    EXPECT_EQ(n.pairs.at(0).second, "v");
    EXPECT_FALSE(n.station);
    // The object form of an enum needs exactly one key, a known name and a null value; each of the
    // first three payloads breaks one of these rules. A pair must have two elements, and map
    // values must be texts.
    struct Case {
        const char* payload;
        const char* error;
    } cases[] = {
        {R"({"settings":{},"pairs":[],"mood":{"loud":1}})", "invalid type: integer `1`, expected unit variant"},
        {R"({"settings":{},"pairs":[],"mood":{"loud":null,"calm":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"settings":{},"pairs":[],"mood":{"quiet":null}})", "unknown variant `quiet`, expected `calm` or `loud`"},
        {R"({"settings":{},"pairs":[["k"]],"mood":"calm"})", "invalid length 1, expected a tuple of size 2"},
        {R"({"settings":{"a":1},"pairs":[],"mood":"calm"})", "invalid type: integer `1`, expected a string"},
        {R"({"settings":{},"pairs":[],"mood":5})", "invalid type: integer `5`, expected enum Mood"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_error([&] { rec::from_json_text<fw::Nested>(c.payload); }), c.error) << c.payload;
    // A plain enumeration takes only its text.
    EXPECT_EQ(json_error([&] { rec::enum_from_json<fw::Colour>(boost::json::parse(R"({"red":null})")); }),
              "invalid type: map, expected enum Colour");
}

TEST(RecordJsonIn, TaggedVariantByType) {
    // The tag may stand anywhere in the object, here between two members, so it has to be looked
    // up before the members are read. Unknown keys are ignored as in plain records.
    auto c = rec::from_json_text<fw::Command>(R"({"up":false,"type":"volume_step","colour":"red","x":1})");
    ASSERT_TRUE(std::holds_alternative<fw::Step>(c));
    EXPECT_FALSE(std::get<fw::Step>(c).up);
    // The tag is judged first: without it the error is about `type`, whatever else the object
    // holds. Then the chosen alternative applies its own rules for missing and repeated keys. The
    // array form that plain records accept is refused here.
    struct Case {
        const char* payload;
        const char* error;
    } cases[] = {
        {R"({"on":true})", "missing field `type`"},
        {R"({"type":"volume","on":true})", "unknown variant `volume`, expected `power` or `volume_step`"},
        {R"({"type":"volume_step","up":true})", "missing field `colour`"},
        {R"({"type":"power","on":true,"on":false})", "duplicate field `on`"},
        {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
        {R"(["power",true])", "invalid type: sequence, expected internally tagged enum Command"},
    };
    for (const auto& cs : cases)
        EXPECT_EQ(json_error([&] { rec::from_json_text<fw::Command>(cs.payload); }), cs.error) << cs.payload;
}

TEST(RecordJsonIn, OptionalAndListTopLevels) {
    // At the top level null gives an empty optional, and an object gives the record inside it.
    EXPECT_FALSE(rec::from_json_text<std::optional<fw::Variant>>("null"));
    EXPECT_EQ(rec::from_json_text<std::optional<fw::Variant>>(R"({"url":"u"})")->url, "u");
    auto list = rec::from_json_text<std::vector<fw::Variant>>(R"([{"url":"a"},["b",2]])");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].rate, 2u);
    EXPECT_EQ(json_error([&] { rec::from_json_text<std::vector<fw::Variant>>(R"({"url":"a"})"); }),
              "invalid type: map, expected a sequence");
}

// ---- parsing ------------------------------------------------------------------------

TEST(RecordJsonParse, RepeatedKeysStayVisibleAtEveryDepth) {
    // For each object the repeats after the first are noted under a marker member, which
    // duplicate_keys returns. A key given three times, like "e", is therefore listed twice, and an
    // object without repeats gives a null pointer.
    auto v = rec::parse_json_args(R"({"a":1,"b":{"c":1,"c":2,"d":[{"e":1,"e":2,"e":3}]},"a":2})");
    const auto& top = v.get_object();
    ASSERT_NE(rec::duplicate_keys(top), nullptr);
    EXPECT_EQ(boost::json::serialize(*rec::duplicate_keys(top)), R"(["a"])");
    EXPECT_EQ(top.at("a").as_int64(), 2);  // the last value, as Boost would keep
    const auto& inner = top.at("b").get_object();
    EXPECT_EQ(boost::json::serialize(*rec::duplicate_keys(inner)), R"(["c"])");
    const auto& deep = inner.at("d").get_array().at(0).get_object();
    EXPECT_EQ(boost::json::serialize(*rec::duplicate_keys(deep)), R"(["e","e"])");
    EXPECT_EQ(rec::duplicate_keys(rec::parse_json_args(R"({"x":1})").get_object()), nullptr);
    // Our writer never prints the marker.
    EXPECT_EQ(rec::to_json_text(v), R"({"a":2,"b":{"c":2,"d":[{"e":3}]}})");
    // A repeated key the record does not have is ignored, like any other.
    EXPECT_EQ(rec::from_json_text<fw::Variant>(R"({"url":"u","x":1,"x":2})").url, "u");
}

// The repeated keys of every object of `value`, outermost first.
void collect_repeated_keys(const boost::json::value& value, std::vector<std::string>& out) {
    // The object's own repeats are added before its members are visited, which gives the
    // outermost-first order. The recursion is as deep as the tree, which the parser's depth limit
    // keeps bounded.
    if (const auto* object = value.if_object()) {
        if (const auto* repeated = rec::duplicate_keys(*object)) out.push_back(boost::json::serialize(*repeated));
        // The marker is bookkeeping of the parser and not part of the document, so it is not
        // followed.
        for (const auto& member : *object)
            if (member.key() != rec::kDuplicateKeysMarker) collect_repeated_keys(member.value(), out);
    } else if (const auto* array = value.if_array()) {
        for (const auto& item : *array) collect_repeated_keys(item, out);
    }
}

// Strings holding quotes, backslashes, colons and brackets must not hide a
// key given twice, nor make one appear.
TEST(RecordJsonParse, RepeatedKeysAreFoundBehindAnyString) {
    const struct {
        const char* text;
        std::vector<std::string> repeated;
    } cases[] = {
        {R"({"a":"x\":{\"a\":1}","a":2})", {R"(["a"])"}},
        {R"({"a\\":1,"a\\":2})", {R"(["a\\"])"}},
        {R"({"a":1,"s":"\"","a":2})", {R"(["a"])"}},
        {R"({"a":1,"s":"\\\"\\","a":2})", {R"(["a"])"}},
        {R"({"\u0061":1,"a":2})", {R"(["a"])"}},
        {R"([{"k":1},{"k":1,"k":2}])", {R"(["k"])"}},
        {R"({"s":"]}[{:,","t":{"u":1,"u":1},"v":[{"w":"\\\""},{"w":1,"w":2}]})", {R"(["u"])", R"(["w"])"}},
        {R"({"a":"\\","b":"\"","c":"x:y{z}[","d":[{"e":"\\\\\"","f":{}}],"g":[]})", {}},
        {R"([{"k":1},{"k":2},{"k":3,"l":"{\"k\":1,\"k\":2}"}])", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto tree = rec::parse_json_args(c.text);
        std::vector<std::string> found;
        collect_repeated_keys(tree, found);
        EXPECT_EQ(found, c.repeated);
        // Without repeats there is no marker in the tree, so it must print exactly as the tree
        // Boost builds from the same text.
        if (c.repeated.empty()) EXPECT_EQ(boost::json::serialize(tree), boost::json::serialize(boost::json::parse(c.text)));
    }
}

TEST(RecordJsonParse, TextsNumbersAndEscapesReadAsBoostReadsThem) {
    // The integers are the smallest int64 and the largest uint64, which have to stay integers,
    // since a double would round the second one.
    std::string text =
        R"({"s":"caf\u00e9 \ud83c\udfb5 \"q\"","i":-9223372036854775808,"u":18446744073709551615,)"
        R"("d":1.5e300,"n":null,"t":true,"f":false,"a":[],"o":{}})";
    EXPECT_EQ(boost::json::serialize(rec::parse_json_args(text)), boost::json::serialize(boost::json::parse(text)));
    // Long texts and keys arrive in several parts.
    std::string long_key(5000, 'k');
    std::string long_value(70000, 'v');
    // The lookup below succeeds only if the parts of the key were joined in full, and the size
    // shows the same for the value.
    auto v = rec::parse_json_args("{\"" + long_key + "\":\"" + long_value + "\"}");
    EXPECT_EQ(v.at(long_key).as_string().size(), long_value.size());
}

// A page's JSON.stringify writes a lone surrogate of a string as its
// escape; it reads as U+FFFD, and a proper pair stays one character.
TEST(RecordJsonParse, UnpairedSurrogateEscapesReadAsReplacementCharacters) {
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"("a\ud800b")", "a\xEF\xBF\xBD" "b"},
        {R"("a\udc00")", "a\xEF\xBF\xBD"},
        {R"("\ud800\ud800\udfb5")", "\xEF\xBF\xBD\xF0\x90\x8E\xB5"},
        {R"("\ud83c\udfb5")", "\xF0\x9F\x8E\xB5"},
        {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then plain letters
        {R"("\ud800\n")", "\xEF\xBF\xBD\n"},
        {R"("x\ud8")", nullptr},  // a broken escape stays an error
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string text = std::string("{\"s\":") + c.json + "}";
        // A case without an expected text must be refused; the wording is not compared, just that
        // an error came.
        if (!c.text) {
            EXPECT_NE(json_error([&] { rec::parse_json_args(text); }), "(accepted)");
            continue;
        }
        EXPECT_EQ(std::string(rec::parse_json_args(text).at("s").as_string()), c.text);
    }
}

TEST(RecordJsonParse, DepthLimitAndSyntaxErrorsAreErrors) {
    // The limit has to stop the parser long before 200000 levels, so that nesting ends in an error
    // and not in an exhausted stack.
    std::string deep(200000, '[');
    EXPECT_EQ(json_error([&] { rec::parse_json_args(deep); }), "recursion limit exceeded");
    // Exactly kMaxJsonDepth levels are still accepted, so the limit is inclusive.
    std::string ok = std::string(rec::kMaxJsonDepth, '[') + std::string(rec::kMaxJsonDepth, ']');
    EXPECT_NO_THROW(rec::parse_json_args(ok));
    // These objects are never closed. The depth is checked while reading, so its error comes
    // before the missing end of the text is noticed.
    std::string objects;
    for (int i = 0; i < 1000; ++i) objects += "{\"a\":";
    EXPECT_EQ(json_error([&] { rec::from_json_text<fw::Variant>(objects); }), "recursion limit exceeded");
    // Refused are a text that stops early, one with something after the value, and one with
    // invalid UTF-8. White space around the value is allowed, as the last line shows.
    EXPECT_NE(json_error([&] { rec::parse_json_args(R"({"a":1)"); }), "(accepted)");
    EXPECT_NE(json_error([&] { rec::parse_json_args(R"({"a":1} x)"); }), "(accepted)");
    EXPECT_NE(json_error([&] { rec::parse_json_args("{\"a\":\"\xff\"}"); }), "(accepted)");
    EXPECT_NO_THROW(rec::parse_json_args(" {\"a\":1} \n"));
}

// ---- date-times -----------------------------------------------------------------------

TEST(RecordTimestamp, EveryStoredFormReadsAsUtc) {
    // A text without a zone is taken as UTC, and an offset is subtracted: 10:20:30.5 at -02:30 is
    // 12:50:30.500. Output fractions have 3, 6 or 9 digits, so .1234 becomes .123400, and digits
    // beyond the ninth are cut and not rounded: .0000000019 is one nanosecond. Refused are dates
    // that do not exist, hour 24, a date without a time, a point without digits, a trailing space
    // and an offset without its colon.
    struct Case {
        const char* text;
        const char* utc;  // nullptr: refused
    } cases[] = {
        {"2026-03-01 10:20:30", "2026-03-01T10:20:30Z"},
        {"2026-03-01 10:20:30.123", "2026-03-01T10:20:30.123Z"},
        {"2026-03-01 10:20:30.1234", "2026-03-01T10:20:30.123400Z"},
        {"2026-03-01 10:20:30.000000001", "2026-03-01T10:20:30.000000001Z"},
        {"2026-03-01 10:20:30.0000000019", "2026-03-01T10:20:30.000000001Z"},
        {"2026-03-01 10:20", "2026-03-01T10:20:00Z"},
        {"2026-03-01 10:20Z", "2026-03-01T10:20:00Z"},
        {"2026-03-01 10:20+01:00", "2026-03-01T09:20:00Z"},
        {"2026-03-01 10:20:30Z", "2026-03-01T10:20:30Z"},
        {"2026-03-01 10:20:30.5-02:30", "2026-03-01T12:50:30.500Z"},
        {"2026-03-01T10:20", "2026-03-01T10:20:00Z"},
        {"2026-03-01T10:20Z", "2026-03-01T10:20:00Z"},
        {"2026-03-01T10:20+02:00", "2026-03-01T08:20:00Z"},
        {"2026-03-01T10:20:30", "2026-03-01T10:20:30Z"},
        {"2026-03-01T10:20:30.25Z", "2026-03-01T10:20:30.250Z"},
        {"2026-03-01T10:20:30+02:00", "2026-03-01T08:20:30Z"},
        {"2026-03-01t10:20:30z", "2026-03-01T10:20:30Z"},
        {"2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00Z"},
        {"1969-12-31 23:59:59", "1969-12-31T23:59:59Z"},
        {"2026-02-29 10:00:00", nullptr},
        {"2026-13-01 10:00:00", nullptr},
        {"2026-03-01 24:00:00", nullptr},
        {"2026-03-01", nullptr},
        {"2026-03-01 10", nullptr},
        {"2026-03-01 10:20:30.", nullptr},
        {"2026-03-01 10:20:30 ", nullptr},
        {"2026-03-01 10:20:30+0200", nullptr},
        {"26-03-01 10:20:30", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto t = rec::parse_timestamp(c.text);
        if (c.utc == nullptr) {
            EXPECT_FALSE(t) << c.text;
        } else {
            ASSERT_TRUE(t) << c.text;
            EXPECT_EQ(rec::format_timestamp(*t), c.utc) << c.text;
        }
    }
    // An integer counts seconds from 1970. 2440587.5 is the Julian day of that same instant; the
    // half is there because Julian days begin at noon.
    EXPECT_EQ(rec::format_timestamp(*rec::timestamp_from_unix_seconds(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(rec::format_timestamp(*rec::timestamp_from_unix_seconds(1772360430)), "2026-03-01T10:20:30Z");
    EXPECT_EQ(rec::format_timestamp(*rec::timestamp_from_julian_day(2440587.5)), "1970-01-01T00:00:00Z");
    // Numbers that are no time, or too large for the type, give an empty result, so callers must
    // check before dereferencing.
    EXPECT_FALSE(rec::timestamp_from_julian_day(std::nan("")));
    EXPECT_FALSE(rec::timestamp_from_unix_seconds(std::numeric_limits<std::int64_t>::max()));
}

// A date-time text written straight from its stored text is the text of
// the time point it is read as, for every form and nearby refusal: SQLite's
// and RFC 3339 layouts, seconds or none, fractions of every length, zone
// letters and offsets, leap days and seconds, and the years at the edges;
// the forms the catalogue holds are written that way (none parsed).
TEST(RecordTimestamp, AStoredTextWrittenAsItStandsIsTheTextOfItsTimePoint) {
    // The lists mix valid parts with near misses, such as 29 February in leap and other years,
    // minute 60, second 61 or an offset without its colon. Their product also gives combinations
    // in which several parts are wrong.
    const std::vector<std::string> dates = {"2026-03-01", "2024-02-29", "2026-02-29", "1900-02-29", "2000-02-29",
                                            "2026-04-31", "2026-12-31", "2026-00-10", "2026-13-01", "2026-01-00",
                                            "1799-12-31", "1800-01-01", "2199-12-31", "2200-01-01", "1969-12-31",
                                            "0001-01-01", "9999-12-31", "2026-1-01", "2o26-03-01"};
    const std::vector<std::string> separators = {" ", "T", "t", "_", ""};
    const std::vector<std::string> times = {"10:20", "00:00", "23:59", "24:00", "10:60", "1:20", "10:2"};
    const std::vector<std::string> seconds = {"", ":30", ":00", ":59", ":60", ":61", ":5", ":"};
    const std::vector<std::string> fractions = {"", ".0", ".000", ".1", ".12", ".123", ".1230", ".000001",
                                                ".1234567", ".123456789", ".0000000019", ".100000000000000000001",
                                                ".", ".a"};
    const std::vector<std::string> zones = {"", "Z", "z", "+00:00", "-02:30", "+0200", " ", "ZZ"};
    // timestamp_text_of_stored returns 0 for a text it will not write directly, and those are
    // skipped below. Counting the others keeps the case from passing when the function refuses
    // everything.
    int direct = 0;
    for (const auto& date : dates)
        for (const auto& sep : separators)
            for (const auto& time : times)
                for (const auto& sec : seconds)
                    for (const auto& fraction : fractions) {
                        // A fraction directly after the minutes is no form of its own, so these
                        // combinations are left out.
                        if (sec.empty() && !fraction.empty()) continue;
                        for (const auto& zone : zones) {
                            const std::string stored = date + sep + time + sec + fraction + zone;
                            char text[rec::kTimestampTextMax];
                            const std::size_t n = rec::timestamp_text_of_stored(stored, text);
                            if (n == 0) continue;
                            ++direct;
                            const std::optional<rec::Timestamp> t = rec::parse_timestamp(stored);
                            // A text written directly must also be one the parser accepts;
                            // otherwise the direct route would print a value that the record
                            // reader refuses.
                            ASSERT_TRUE(t) << stored;
                            ASSERT_EQ(std::string(text, n), rec::format_timestamp(*t)) << stored;
                        }
                    }
    EXPECT_GT(direct, 1000);
    for (const char* stored : {"2026-12-27 14:48:26", "2026-12-27T14:48:26Z", "2026-12-27T14:48:26.123Z",
                               "2026-12-27 14:48:26.120", "2026-12-27T14:48Z"}) {
        char text[rec::kTimestampTextMax];
        EXPECT_NE(rec::timestamp_text_of_stored(stored, text), 0u) << stored;
    }
}

// The digit-by-digit writer lays a time out as the formatted print did,
// fraction widths and years beyond four digits included, and a JSON text
// holds it quoted.
TEST(RecordTimestamp, TextIsThePrintedLayoutForEveryYearAndFraction) {
    using namespace std::chrono;
    const auto printed = [](rec::Timestamp t) {
        // floor, not truncation, finds the day for times before 1970. One second before the epoch
        // belongs to 1969-12-31 with 86399 seconds into that day; truncation would give 1970-01-01
        // and a negative time.
        const auto days = floor<std::chrono::days>(t);
        const year_month_day ymd{days};
        const auto in_day = t - days;
        const auto secs = duration_cast<seconds>(in_day);
        const long long nanos = (in_day - secs).count();
        const long long s = secs.count();
        char buf[64];
        std::string out(buf, static_cast<std::size_t>(std::snprintf(
                                 buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), s / 3600,
                                 (s / 60) % 60, s % 60)));
        if (nanos % 1'000'000'000 != 0) {
            // The shortest of the three widths that loses nothing is used: 120000000 nanoseconds
            // print as .120, 5000 as .000005 and 1 as .000000001.
            if (nanos % 1'000'000 == 0) std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1'000'000);
            else if (nanos % 1'000 == 0) std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1'000);
            else std::snprintf(buf, sizeof buf, ".%09lld", nanos);
            out += buf;
        }
        return out + "Z";
    };
    const std::int64_t seconds_at[] = {0, 59, 3599, 86399, 1772360430, 253402300799 /* 9999-12-31 23:59:59 */,
                                       253402300800, -1, -62135596800 /* 0001-01-01 */, -62167219200 /* 0000-01-01 */,
                                       -62167219201, -80000000000};
    const std::int64_t nanos_at[] = {0, 1, 999, 1000, 120'000'000, 999'999'999, 5'000, 7'000'000};
    for (std::int64_t at : seconds_at)
        for (std::int64_t ns : nanos_at) {
            const rec::Timestamp t{std::chrono::seconds(at) + std::chrono::nanoseconds(ns)};
            SCOPED_TRACE(std::to_string(at) + "+" + std::to_string(ns));
            EXPECT_EQ(rec::format_timestamp(t), printed(t));
            std::string json;
            rec::JsonWriter(json).timestamp(t);
            EXPECT_EQ(json, "\"" + printed(t) + "\"");
        }
}

// ---- rows --------------------------------------------------------------------------------

class RecordRows : public ::testing::Test {
protected:
    void SetUp() override {
        conn = db::Connection::open((dir / "rows.db").string(), true, 16);
        // With a declared INTEGER type SQLite would turn the text '12' into the number 12, and the
        // mismatches tested below would not arise.
        conn->execute_script(
            // No declared types: no column affinity changes what a test stores.
            "CREATE TABLE k (text, big, small, byte, word, dword, flag, real, single, at, colour, maybe)");
    }
    // One row of `k` with `column` replaced by `value` (an SQL literal).
    db::Row row_with(const std::string& column, const std::string& value) {
        // The table is emptied first, so it holds exactly this row afterwards. The cases rely on
        // that: having called row_with, they read the same row again through SELECT * FROM k.
        conn->execute_script("DELETE FROM k");
        std::map<std::string, std::string> v = {
            {"text", "'t'"}, {"big", "1"},   {"small", "2"}, {"byte", "3"},   {"word", "4"},
            {"dword", "5"},  {"flag", "7"},  {"real", "0.5"}, {"single", "0.85"}, {"at", "'2026-03-01 10:20:30'"},
            {"colour", "'dark_blue'"}, {"maybe", "NULL"}};
        // `column` must be one of the twelve names above. Another name would be added to the map
        // but not to the INSERT, and the row would silently keep its default values.
        v[column] = value;
        conn->execute_script("INSERT INTO k VALUES (" + v["text"] + "," + v["big"] + "," + v["small"] + "," +
                             v["byte"] + "," + v["word"] + "," + v["dword"] + "," + v["flag"] + "," + v["real"] +
                             "," + v["single"] + "," + v["at"] + "," + v["colour"] + "," + v["maybe"] + ")");
        return conn->fetch_one("SELECT * FROM k");
    }
    // The first row of `sql` read in place by the streaming reader, which
    // must give what from_row gives, errors included.
    template <class T>
    T streamed(const std::string& sql) {
        // Returning false ends the reading after the first row. If the statement gives no row,
        // value() throws.
        std::optional<T> first;
        rec::for_each_record<T>(*conn, sql, {}, [&](T&& r) {
            first = std::move(r);
            return false;
        });
        return std::move(first.value());
    }
    // Every row of `sql` as JSON text, one per line, or the error: written
    // straight from the statement, or from the records read in place.
    template <class T>
    std::string written(const std::string& sql) {
        // When a later row fails, the rows already written are dropped and the error text is
        // returned alone, so a comparison never sees half a list.
        std::string out;
        return rows_or_error([&] {
            rec::for_each_record_json<T>(*conn, sql, {}, [&](const db::RowView&, const auto& write) {
                rec::JsonWriter w(out);
                write(w);
                out += '\n';
                return true;
            });
            return out;
        });
    }
    template <class T>
    std::string decoded(const std::string& sql) {
        // The slower route through a finished record is the yardstick for written(): both use the
        // same line layout, so their results can be compared directly.
        std::string out;
        return rows_or_error([&] {
            rec::for_each_record<T>(*conn, sql, {}, [&](T&& record) {
                rec::JsonWriter w(out);
                rec::write_json(w, record);
                out += '\n';
                return true;
            });
            return out;
        });
    }
    template <class F>
    static std::string rows_or_error(F&& f) {
        // Database errors become part of the result, so failing rows can be compared like
        // successful ones. Other exceptions pass through.
        try {
            return f();
        } catch (const db::DatabaseError& e) {
            return std::string("error: ") + e.what();
        }
    }
    // Declared before conn so that it is destroyed after it: the connection is closed while the
    // directory still exists.
    TempDir dir;
    std::unique_ptr<db::Connection> conn;
};

TEST_F(RecordRows, EveryKindReadsFromItsStorageClass) {
    auto k = rec::from_row<fw::Kinds>(row_with("maybe", "'m'"));
    EXPECT_EQ(k.text, "t");
    EXPECT_EQ(k.big, 1);
    EXPECT_EQ(k.small, 2);
    EXPECT_EQ(k.byte, 3);
    EXPECT_EQ(k.word, 4);
    EXPECT_EQ(k.dword, 5u);
    EXPECT_TRUE(k.flag);  // any non-zero value
    EXPECT_EQ(k.real, 0.5);
    EXPECT_EQ(k.single, 0.85f);
    EXPECT_EQ(rec::format_timestamp(k.at), "2026-03-01T10:20:30Z");
    EXPECT_EQ(k.colour, fw::Colour::DarkBlue);
    EXPECT_EQ(k.maybe, "m");
    EXPECT_EQ(rec::to_json_text(k),
              R"({"text":"t","big":1,"small":2,"byte":3,"word":4,"dword":5,"flag":true,"real":0.5,)"
              R"("single":0.85,"at":"2026-03-01T10:20:30Z","colour":"dark_blue","maybe":"m"})");
    // Reads the row that row_with left in the table, this time in place from the statement, and
    // must give the same record. The lines below do the same for flag and maybe.
    EXPECT_EQ(rec::to_json_text(streamed<fw::Kinds>("SELECT * FROM k")), rec::to_json_text(k));
    EXPECT_FALSE(rec::from_row<fw::Kinds>(row_with("flag", "0")).flag);
    EXPECT_FALSE(streamed<fw::Kinds>("SELECT * FROM k").flag);
    EXPECT_FALSE(rec::from_row<fw::Kinds>(row_with("maybe", "NULL")).maybe);
    EXPECT_FALSE(streamed<fw::Kinds>("SELECT * FROM k").maybe);
}

TEST_F(RecordRows, DateTimesFromTextIntegerAndJulianDay) {
    // The storage class decides the meaning: a text is parsed, an integer is Unix seconds and a
    // real is a Julian day. A Julian day held in a double is only exact to some 40 microseconds
    // for these dates, so the clean .250 depends on the reader rounding the remainder away.
    struct Case {
        const char* literal;
        const char* storage;
        const char* utc;
    } cases[] = {
        {"'2026-03-01 10:20:30'", "text", "2026-03-01T10:20:30Z"},
        {"CURRENT_TIMESTAMP", "text", nullptr},
        {"'2026-03-01T10:20:30+02:00'", "text", "2026-03-01T08:20:30Z"},
        {"'2026-03-01 10:20:30.120'", "text", "2026-03-01T10:20:30.120Z"},
        {"0", "integer", "1970-01-01T00:00:00Z"},
        {"1772360430", "integer", "2026-03-01T10:20:30Z"},
        {"julianday('2026-03-01 10:20:30')", "real", "2026-03-01T10:20:30Z"},
        {"julianday('2026-03-01 10:20:30.250')", "real", "2026-03-01T10:20:30.250Z"},
    };
    for (const auto& c : cases) {
        auto row = row_with("at", c.literal);
        // Makes sure the literal really arrived in the storage class the case is about. The value
        // of CURRENT_TIMESTAMP changes with each run, so for it only the storage and the fact that
        // it decodes are checked.
        EXPECT_EQ(conn->fetch_one("SELECT typeof(at) AS t FROM k").get_text("t"), c.storage) << c.literal;
        auto k = rec::from_row<fw::Kinds>(row);
        if (c.utc) {
            EXPECT_EQ(rec::format_timestamp(k.at), c.utc) << c.literal;
        }
    }
}

TEST_F(RecordRows, DecodeErrorsNameTheColumn) {
    // Rows are strict about storage classes: an integer is not taken for a real, 1.0 is not taken
    // for an integer, and '12' is no number. An integer of the right class that does not fit, such
    // as 256 in a byte or -1 in an unsigned field, gives the range error instead. Both readers
    // must give the same text.
    struct Case {
        const char* column;
        const char* literal;
        const char* error;
    } cases[] = {
        {"text", "x'00ff'",
         "error occurred while decoding column \"text\": mismatched types; SQL type BLOB is not compatible with TEXT"},
        {"text", "42",
         "error occurred while decoding column \"text\": mismatched types; SQL type INTEGER is not compatible with "
         "TEXT"},
        {"big", "'12'",
         "error occurred while decoding column \"big\": mismatched types; SQL type TEXT is not compatible with "
         "INTEGER"},
        {"big", "1.0",
         "error occurred while decoding column \"big\": mismatched types; SQL type REAL is not compatible with "
         "INTEGER"},
        {"small", "2147483648",
         "error occurred while decoding column \"small\": out of range integral type conversion attempted"},
        {"small", "-2147483649",
         "error occurred while decoding column \"small\": out of range integral type conversion attempted"},
        {"byte", "256", "error occurred while decoding column \"byte\": out of range integral type conversion attempted"},
        {"dword", "-1", "error occurred while decoding column \"dword\": out of range integral type conversion attempted"},
        {"real", "1",
         "error occurred while decoding column \"real\": mismatched types; SQL type INTEGER is not compatible with "
         "REAL"},
        {"flag", "NULL", "error occurred while decoding column \"flag\": unexpected null; try decoding as an `Option`"},
        {"at", "NULL", "error occurred while decoding column \"at\": unexpected null; try decoding as an `Option`"},
        {"at", "'hier'", "error occurred while decoding column \"at\": invalid date-time text \"hier\""},
        {"at", "x'01'",
         "error occurred while decoding column \"at\": mismatched types; SQL type BLOB is not compatible with "
         "DATETIME"},
        {"colour", "'DarkBlue'",
         "error occurred while decoding column \"colour\": invalid value \"DarkBlue\" for enum Colour"},
        {"colour", "1",
         "error occurred while decoding column \"colour\": mismatched types; SQL type INTEGER is not compatible with "
         "TEXT"},
    };
    for (const auto& c : cases) {
        auto row = row_with(c.column, c.literal);
        EXPECT_EQ(db_error([&] { rec::from_row<fw::Kinds>(row); }), c.error) << c.column << " = " << c.literal;
        EXPECT_EQ(db_error([&] { streamed<fw::Kinds>("SELECT * FROM k"); }), c.error) << c.column << " = " << c.literal;
    }
    // The first failing field in declaration order is the one reported.
    auto both = conn->fetch_one("SELECT 'x' AS text, 'y' AS big, 'z' AS small");
    // text decodes, big and small both fail, and the remaining columns are missing. big is
    // reported because from_row stops at the first field it cannot fill.
    EXPECT_NE(db_error([&] { rec::from_row<fw::Kinds>(both); }).find("\"big\""), std::string::npos);
    auto missing = conn->fetch_one("SELECT text, big, small, byte, word, dword, flag, real, single, colour FROM k");
    EXPECT_EQ(db_error([&] { rec::from_row<fw::Kinds>(missing); }), "no column found for name: at");
    EXPECT_EQ(db_error([&] { streamed<fw::Kinds>("SELECT text, big, small, byte, word, dword, flag, real, single, "
                                                 "colour FROM k"); }),
              "no column found for name: at");
}

TEST_F(RecordRows, PermissiveNullGivesEmptyValuesExceptForDateTimes) {
    // Empty means an empty text, 0, false and 0.0, and not the initial values of the members,
    // which are 7 and true.
    auto row = conn->fetch_one("SELECT NULL AS text, NULL AS big, NULL AS small, NULL AS flag, NULL AS real");
    auto l = rec::from_row<fw::Lenient>(row);
    EXPECT_EQ(l.text, "");
    EXPECT_EQ(l.big, 0);
    EXPECT_EQ(l.small, 0);
    EXPECT_FALSE(l.flag);
    EXPECT_EQ(l.real, 0.0);
    const auto s = streamed<fw::Lenient>("SELECT NULL AS text, NULL AS big, NULL AS small, NULL AS flag, NULL AS real");
    EXPECT_EQ(std::tie(s.text, s.big, s.small, s.flag, s.real), std::tie(l.text, l.big, l.small, l.flag, l.real));
    EXPECT_NE(db_error([&] { streamed<fw::Lenient>("SELECT 'a' AS text, 1 AS big, 1 AS small, 1 AS flag, 1 AS real"); })
                  .find("SQL type INTEGER is not compatible with REAL"),
              std::string::npos);
    // Storage classes still count, and a NULL date-time still fails.
    EXPECT_NE(db_error([&] { rec::from_row<fw::Lenient>(conn->fetch_one(
                  "SELECT 'a' AS text, 1 AS big, 1 AS small, 1 AS flag, 1 AS real")); })
                  .find("SQL type INTEGER is not compatible with REAL"),
              std::string::npos);
    EXPECT_EQ(db_error([&] { rec::from_row<fw::LenientTime>(conn->fetch_one("SELECT NULL AS at")); }),
              "error occurred while decoding column \"at\": unexpected null; try decoding as an `Option`");
}

TEST_F(RecordRows, AbsentColumnsNotColumnsAndTheLaterOfTwoNames) {
    // live and server may be absent and keep their initial values, false and empty. name was not
    // listed as such, so the statement without it further down fails.
    auto bare = rec::from_row<fw::Station>(conn->fetch_one("SELECT 'Fip' AS name, NULL AS link"));
    EXPECT_EQ(bare.name, "Fip");
    EXPECT_FALSE(bare.live);
    EXPECT_FALSE(bare.server);
    // The text 'ignored' could not become a list of variants; that it causes no error shows that
    // the column is not looked at.
    auto full = rec::from_row<fw::Station>(
        conn->fetch_one("SELECT 'Fip' AS name, 'l' AS link, 1 AS live, 4 AS server, 'ignored' AS variants"));
    EXPECT_TRUE(full.live);
    EXPECT_EQ(full.server, 4);
    EXPECT_TRUE(full.variants.empty());
    EXPECT_EQ(db_error([&] { rec::from_row<fw::Station>(conn->fetch_one("SELECT NULL AS link")); }),
              "no column found for name: name");
    // The later of two columns with one name wins, so a statement can select the stored columns
    // first and add a computed value under the same name after them.
    auto twice = rec::from_row<fw::Station>(conn->fetch_one("SELECT 'stored' AS name, NULL AS link, 'computed' AS name"));
    EXPECT_EQ(twice.name, "computed");
    EXPECT_EQ(streamed<fw::Station>("SELECT 'stored' AS name, NULL AS link, 'computed' AS name").name, "computed");
    EXPECT_FALSE(streamed<fw::Station>("SELECT 'Fip' AS name, NULL AS link").server);
    EXPECT_EQ(db_error([&] { streamed<fw::Station>("SELECT NULL AS link"); }), "no column found for name: name");
}

// One thread reading one record type from statements whose columns come in
// other orders, twice under one name, or without a column: each reads what
// from_row reads, whatever was read before it (the reader remembers the
// columns it matched last).
TEST_F(RecordRows, StatementsOfOtherColumnsReadOneAfterAnother) {
    // The fifth and seventh statements also have four columns, but live2 and servers are not the
    // record's names, so server has to come out empty. A reader that compared only the number of
    // columns would reuse old places and fill it with 7 or 4.
    const std::vector<std::string> statements = {
        "SELECT 'Fip' AS name, 'l' AS link, 1 AS live, 4 AS server",
        "SELECT 4 AS server, 1 AS live, 'l' AS link, 'Fip' AS name",
        "SELECT 'Fip' AS name, 'l' AS link, 1 AS live, 4 AS server",
        "SELECT 'stored' AS name, NULL AS link, 0 AS live, 'computed' AS name",
        "SELECT 'Fip' AS name, 'l' AS link, 1 AS live, 7 AS live2",
        "SELECT 'Fip' AS name, 'l' AS link, 1 AS live, 4 AS server",
        "SELECT 'Fip' AS name, 'l' AS link, 1 AS live, 4 AS servers",
        "SELECT 4 AS server, 1 AS live, 'l' AS link, 'Fip' AS name",
    };
    // The second round puts the first statement after the last one, so that change of columns is
    // covered as well.
    for (int round = 0; round < 2; ++round)
        for (const auto& sql : statements) {
            SCOPED_TRACE(sql);
            EXPECT_EQ(rec::to_json_text(streamed<fw::Station>(sql)),
                      rec::to_json_text(rec::from_row<fw::Station>(conn->fetch_one(sql))));
            // A statement that cannot be read leaves the next one unharmed.
            EXPECT_EQ(db_error([&] { streamed<fw::Station>("SELECT 'l' AS link, 1 AS live, 4 AS server"); }),
                      "no column found for name: name");
        }
    // A record read while another of its type is handed on.
    std::vector<std::string> inner;
    // The inner read uses another column order while the outer statement is still running. The
    // second outer row must nevertheless be read with the outer columns, which "bx2" shows.
    rec::for_each_record<fw::Station>(*conn, "SELECT 'a' AS name, NULL AS link, 1 AS server UNION ALL SELECT 'b', 'l', 2", {},
                                      [&](fw::Station&& outer) {
                                          const auto other = streamed<fw::Station>("SELECT 9 AS server, 'x' AS name, NULL AS link");
                                          inner.push_back(outer.name + other.name + std::to_string(*outer.server));
                                          return true;
                                      });
    EXPECT_EQ(inner, (std::vector<std::string>{"ax1", "bx2"}));
}

// A row written as JSON straight from the statement is the text of the
// record read from it, for every kind and storage class, absent and
// repeated columns, omitted keys, permissive NULLs and every decode error.
TEST_F(RecordRows, RowsWrittenStraightAsJsonAreTheirRecordsText) {
    // Valid values and refusals stand side by side, because for a refusal both routes have to give
    // the same error text.
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"maybe", "'m'"},     {"maybe", "NULL"},        {"text", "'tab\there \"q\" é'"}, {"text", "x'00ff'"},
        {"text", "42"},       {"text", "NULL"},         {"big", "'12'"},           {"big", "1.0"},
        {"small", "2147483648"}, {"byte", "255"},       {"byte", "256"},           {"dword", "-1"},
        {"word", "65535"},    {"flag", "0"},            {"flag", "NULL"},          {"real", "1"},
        {"real", "-0.0"},     {"single", "0.1"},        {"single", "3"},           {"at", "1700000000"},
        {"at", "2460000.25"}, {"at", "'hier'"},         {"at", "NULL"},            {"colour", "'DarkBlue'"},
        {"at", "'2026-03-01T10:20:30.120Z'"}, {"at", "'2026-03-01 10:20'"}, {"at", "'2026-03-01 10:20:30+02:00'"},
        {"at", "'2026-02-29 10:20:30'"}, {"at", "'2026-03-01 10:20:60'"}, {"at", "'1700-03-01 10:20:30'"},
        {"real", "1e15"},     {"real", "4.0"},          {"real", "-3.0"},          {"real", "0.0"},
        {"text", "'\"'"},     {"text", "'a\"\\\"b\"c\"d\"e\"f\"'"},
        {"maybe", "7"},       {"maybe", "x'41'"},
    };
    for (const auto& [column, literal] : kinds) {
        SCOPED_TRACE(column + " = " + literal);
        // Called just to fill the table; the returned row is not needed here.
        row_with(column, literal);
        const std::string expected = decoded<fw::Kinds>("SELECT * FROM k");
        EXPECT_EQ(written<fw::Kinds>("SELECT * FROM k"), expected);
        // The statement now has two columns named maybe. The table's own comes later and wins, so
        // the expected text does not change, not even when that column is NULL.
        EXPECT_EQ(written<fw::Kinds>("SELECT 'shadowed' AS maybe, * FROM k"), expected);
    }
    for (const std::string sql : {
             "SELECT 'Fip' AS name, NULL AS link",
             "SELECT 'Fip' AS name, 'l' AS link, 1 AS live, 4 AS server, 'ignored' AS variants",
             "SELECT 'stored' AS name, NULL AS link, 'computed' AS name",
             "SELECT NULL AS link",
             "SELECT NULL AS name, 'l' AS link",
         }) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(written<fw::Station>(sql), decoded<fw::Station>(sql));
    }
    conn->execute_script(
        "CREATE TABLE e (queue_id TEXT, profil_id INTEGER, position INTEGER, path TEXT, title TEXT, artist TEXT, "
        "duration REAL, cover TEXT);"
        "INSERT INTO e VALUES ('a', 1, 0, '/a', 'A', NULL, 1.5, NULL), ('b', 1, 1, '/b', 'B', 'x', NULL, 'c');");
    EXPECT_EQ(written<fw::Entry>("SELECT * FROM e ORDER BY position"), decoded<fw::Entry>("SELECT * FROM e ORDER BY position"));
    // Guards the comparison above: two equal error texts would satisfy it too, so one real key is
    // looked for.
    EXPECT_NE(written<fw::Entry>("SELECT * FROM e").find("\"queueId\":\"a\""), std::string::npos);
    // The permissive rule covers NULL alone: the third statement puts an integer into a text
    // field, and both routes must refuse it alike.
    for (const std::string sql : {"SELECT NULL AS text, NULL AS big, NULL AS small, NULL AS flag, NULL AS real",
                                  "SELECT 't' AS text, 3 AS big, 4 AS small, 1 AS flag, 2.5 AS real",
                                  "SELECT 5 AS text, 3 AS big, 4 AS small, 1 AS flag, 2.5 AS real"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(written<fw::LenientOut>(sql), decoded<fw::LenientOut>(sql));
    }
}

TEST_F(RecordRows, ALookUpOfOneRowReadsItOrSaysThereIsNone) {
    auto pool = db::Pool::open(db::PoolOptions{(dir / "rows.db").string()});
    // The table is made through the fixture's connection and read through the pool; both have the
    // same database file open.
    conn->execute_script("CREATE TABLE s (name TEXT, link TEXT); INSERT INTO s VALUES ('Fip', 'l'), ('Nova', NULL)");
    EXPECT_EQ(rec::select_one_record<fw::Station>(*pool, "SELECT * FROM s WHERE name = ?", db::params("Nova")).name,
              "Nova");
    // A look-up that must find a row throws when there is none, while the optional one returns
    // nothing. The JSON look-up below follows the throwing one and does not return null text.
    EXPECT_EQ(db_error([&] { rec::select_one_record<fw::Station>(*pool, "SELECT * FROM s WHERE name = ?", db::params("X")); }),
              db::kRowNotFound);
    EXPECT_FALSE(rec::select_optional_record<fw::Station>(*conn, "SELECT * FROM s WHERE name = ?", db::params("X")));
    for (const char* name : {"Fip", "Nova"})
        EXPECT_EQ(rec::select_one_json<fw::Station>(*pool, "SELECT * FROM s WHERE name = ?", db::params(name)),
                  rec::to_json_text(rec::select_one_record<fw::Station>(*pool, "SELECT * FROM s WHERE name = ?",
                                                                         db::params(name))));
    EXPECT_EQ(db_error([&] { rec::select_one_json<fw::Station>(*pool, "SELECT * FROM s WHERE name = ?", db::params("X")); }),
              db::kRowNotFound);
    EXPECT_EQ(rec::select_json_list<fw::Station>(*pool, "SELECT * FROM s ORDER BY name", {}),
              rec::to_json_text(rec::select_records<fw::Station>(*pool, "SELECT * FROM s ORDER BY name", {})));
    // Closed before the fixture is torn down, while the database file is still there.
    pool->close();
}

// A look-up run again and again reads its columns where they are now: after
// a schema change has SQLite compile its cached statement again (the same
// handle), and when statements of the same size but crossed columns take
// turns on a pool that keeps none (each finalized as the next is made).
TEST_F(RecordRows, ARepeatedLookUpReadsItsColumnsWhereTheyAreNow) {
    // Gives "name|link", so columns read from each other's place show at once as "l|Fip" instead
    // of "Fip|l".
    const auto station_of = [](const std::string& json) {
        const auto object = boost::json::parse(json).as_object();
        return std::string(object.at("name").as_string()) + "|" + std::string(object.at("link").as_string());
    };
    conn->execute_script("CREATE TABLE s (name TEXT, link TEXT); INSERT INTO s VALUES ('Fip', 'l')");
    {
        auto pool = db::Pool::open(db::PoolOptions{(dir / "rows.db").string()});
        const auto fip = [&] { return station_of(rec::select_one_json<fw::Station>(*pool, "SELECT * FROM s", {})); };
        EXPECT_EQ(fip(), "Fip|l");
        EXPECT_EQ(fip(), "Fip|l");
        // The new table has its two columns in the opposite order while the SELECT text stays the
        // same. Column places remembered for that statement would now be wrong and give "l|Fip".
        conn->execute_script("DROP TABLE s; CREATE TABLE s (link TEXT, name TEXT); INSERT INTO s VALUES ('l', 'Fip')");
        EXPECT_EQ(fip(), "Fip|l");
        pool->close();
    }
    // Without a statement cache and with a single connection, each read prepares a new statement
    // on the same connection, and a new handle may get the address of one just finalized.
    db::PoolOptions kept_none{(dir / "rows.db").string()};
    kept_none.statement_cache = 0;
    kept_none.max_connections = 1;
    auto pool = db::Pool::open(kept_none);
    // The two statements have the same length, column count and column names, and differ only in
    // which value stands under which name. A reader that recognised a statement by such outward
    // signs would mix them up.
    const std::string straight = "SELECT name AS name, link AS link FROM s";
    const std::string crossed = "SELECT link AS name, name AS link FROM s";
    ASSERT_EQ(straight.size(), crossed.size());
    // Even reads use the straight statement and odd ones the crossed one, so each read follows one
    // whose column places are the opposite of its own.
    for (int i = 0; i < 8; ++i) {
        const bool cross = i % 2 == 1;
        EXPECT_EQ(station_of(rec::select_one_json<fw::Station>(*pool, cross ? crossed : straight, {})),
                  cross ? "l|Fip" : "Fip|l")
            << "read " << i;
        pool->execute("SELECT 2", {});  // finalizes the look-up's statement
    }
    pool->close();
}

TEST_F(RecordRows, ListsDecodeEveryRowOrFailWhole) {
    conn->execute_script(
        "CREATE TABLE e (queue_id TEXT, profil_id INTEGER, position INTEGER, path TEXT, title TEXT, artist TEXT, "
        "duration REAL, cover TEXT);"
        "INSERT INTO e VALUES ('a', 1, 0, '/a', 'A', NULL, 1.5, NULL), ('b', 1, 1, '/b', 'B', 'x', NULL, 'c');");
    // cover is selected twice; the one from the star comes later and is the one used, with the
    // same value here.
    auto rows = conn->fetch_all("SELECT cover, * FROM e ORDER BY position");
    auto list = rec::from_rows<fw::Entry>(rows);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].artist, "x");
    EXPECT_EQ(list[1].cover, "c");
    EXPECT_EQ(list[0].duration, 1.5);
    EXPECT_EQ(rec::to_json_text(rec::select_records<fw::Entry>(*conn, "SELECT cover, * FROM e ORDER BY position", {})),
              rec::to_json_text(list));
    // The first two rows still decode, but 3000000000 does not fit the 32-bit position. The whole
    // list is refused, with the same error whether the rows are read in place or fetched first.
    conn->execute_script("INSERT INTO e VALUES ('c', 1, 3000000000, '/c', 'C', NULL, NULL, NULL)");
    EXPECT_EQ(db_error([&] { rec::select_records<fw::Entry>(*conn, "SELECT * FROM e ORDER BY position", {}); }),
              "error occurred while decoding column \"position\": out of range integral type conversion attempted");
    EXPECT_EQ(db_error([&] { rec::from_rows<fw::Entry>(conn->fetch_all("SELECT * FROM e ORDER BY position")); }),
              "error occurred while decoding column \"position\": out of range integral type conversion attempted");
}

// ---- description ---------------------------------------------------------------------------

TEST(RecordDescription, OneLinePerFieldWithKeyColumnAndType) {
    // describe_record appends, so all three descriptions end up in one text. The fields of a line,
    // separated by tabs, are record, forms, member, JSON key, column, type and options, with "-"
    // where there is no column or option. A tagged variant has a line for its tag that lists which
    // tag gives which struct.
    std::string out;
    rec::describe_record<fw::Station>(out);
    rec::describe_record<fw::Command>(out);
    rec::describe_record<fw::Entry>(out);
    EXPECT_NE(out.find("Station\trow,json_in,json_out\tlink\tlink\tlink\topt text\tomit_when_absent\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Station\trow,json_in,json_out\tserver\tserver\tserver\topt int64\tmay_be_absent\n"),
              std::string::npos);
    EXPECT_NE(out.find("Station\trow,json_in,json_out\tvariants\tvariants\t-\tlist of Variant\tnot_column,defaulted\n"),
              std::string::npos);
    EXPECT_NE(out.find("Command\tjson_in,json_out\ttype\ttype\t-\ttag\tpower=Power volume_step=Step\n"),
              std::string::npos);
    // Here the member and column are queue_id while the key is queueId, so the line shows that the
    // key style does not affect the column.
    EXPECT_NE(out.find("Entry\trow,json_in,json_out\tqueue_id\tqueueId\tqueue_id\ttext\t-\n"), std::string::npos);
}

}  // namespace
