#include "commands/typed_args.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <sstream>
#include <string>

#include "commands/handler.hpp"
#include "entity/tag_edit.hpp"

namespace tavrelo::commands {
namespace {

namespace json = boost::json;

struct MixedArgs {
    std::int64_t library_id = 0;
    std::optional<bool> missing_cover;
    std::string text;
    std::optional<std::vector<std::string>> some_paths;
    std::vector<entity::TagEditItem> items;
};
BOOST_DESCRIBE_STRUCT(MixedArgs, (), (library_id, missing_cover, text, some_paths, items))

// A type with a decoding of its own: an even number.
struct EvenArg {
    std::int64_t value = 0;
    static constexpr std::string_view kPageType = "number";
    static EvenArg read_argument(const CommandArgs& in, std::string_view key) {
        const std::int64_t v = in.int64(key);
        if (v % 2 != 0) in.fail(key, "expected an even number");
        return {v};
    }
};

struct ListArgs {
    std::int32_t count = 0;
    std::vector<std::int64_t> ids;
    std::optional<TextPairs> pairs;
    std::optional<EvenArg> even;
};
BOOST_DESCRIBE_STRUCT(ListArgs, (), (count, ids, pairs, even))

struct NoArgs {};
BOOST_DESCRIBE_STRUCT(NoArgs, (), ())

static_assert(arg_keys<MixedArgs> == "libraryId,missingCover?,text,somePaths?,items");
static_assert(arg_keys<NoArgs>.empty());
static_assert(arg_keys<ListArgs> == "count,ids,pairs?,even?");
static_assert(arg_types<ListArgs> == "number,number[],string[][] | null,number | null");
static_assert(answer_type<std::vector<entity::TagEditItem>> == "TagEditItem[]");
static_assert(answer_type<std::optional<std::string>> == "string | null");
static_assert(answer_type<bool> == "boolean");
static_assert(arg_types<MixedArgs> == "number,boolean | null,string,string[] | null,unknown");

// The record read from the call, or the text its reading failed with.
std::string read_mixed(std::string_view args_json) {
    const json::value args = json::parse(args_json);
    const CommandArgs in("get_x", args, false);
    try {
        const MixedArgs got = read_args<MixedArgs>(in);
        std::string shown = std::to_string(got.library_id) + "|" +
                            (got.missing_cover ? (*got.missing_cover ? "true" : "false") : "none") + "|" + got.text +
                            "|" + (got.some_paths ? std::to_string(got.some_paths->size()) : "none") + "|" +
                            std::to_string(got.items.size());
        return shown;
    } catch (const CommandError& e) {
        return e.what();
    }
}

// A record's members are read in their order with the channel's own readers:
// the values arrive typed, and a missing or mistyped key fails with the very
// text a body reading it by hand gets.
TEST(TypedArgs, ReadTheRecordWithTheChannelsReadersAndTexts) {
    struct Case {
        std::string args;
        std::string expected;
    } cases[] = {
        {R"({"libraryId": 3, "text": "é", "items": []})", "3|none|é|none|0"},
        {R"({"libraryId": 3, "missingCover": false, "text": "", "somePaths": ["a", "b"], "items": [{"path": "/m/a.flac", "edit": {}}]})",
         "3|false||2|1"},
        {R"({"libraryId": 3, "missingCover": null, "text": "x", "somePaths": null, "items": []})", "3|none|x|none|0"},
        {R"({"text": "x", "items": []})",
         "invalid args `libraryId` for command `get_x`: command get_x missing required key libraryId"},
        {R"({"libraryId": "3", "text": "x", "items": []})",
         "invalid args `libraryId` for command `get_x`: invalid type: string \"3\", expected i64"},
        {R"({"libraryId": 3, "missingCover": 1, "text": "x", "items": []})",
         "invalid args `missingCover` for command `get_x`: invalid type: integer `1`, expected a boolean"},
        {R"({"libraryId": 3, "text": "x", "somePaths": [1], "items": []})",
         "invalid args `somePaths` for command `get_x`: expected an array of strings"},
        // The first fault in the record's order is the one reported.
        {R"({"libraryId": 3})", "invalid args `text` for command `get_x`: command get_x missing required key text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(read_mixed(c.args), c.expected);
    }
}

// 32-bit integers, lists of integers and of text pairs, and a type that reads
// itself keep the texts their hand-written readers had.
TEST(TypedArgs, ListsNarrowIntegersAndOwnTypesFailWithTheirTexts) {
    auto read = [](std::string_view args_json) -> std::string {
        const json::value args = json::parse(args_json);
        const CommandArgs in("set_x", args, false);
        try {
            const ListArgs got = read_args<ListArgs>(in);
            return std::to_string(got.count) + "|" + std::to_string(got.ids.size()) + "|" +
                   (got.pairs ? std::to_string(got.pairs->size()) : "none") + "|" +
                   (got.even ? std::to_string(got.even->value) : "none");
        } catch (const CommandError& e) {
            return e.what();
        }
    };
    struct Case {
        std::string args;
        std::string expected;
    } cases[] = {
        {R"({"count": -2147483648, "ids": [1, 18446744073709551615]})",
         "invalid args `ids` for command `set_x`: expected an array of integers"},
        {R"({"count": -2147483648, "ids": [1, 9223372036854775807], "pairs": [["a", "b"]], "even": 4})", "-2147483648|2|1|4"},
        {R"({"count": 1, "ids": [], "pairs": null, "even": null})", "1|0|none|none"},
        {R"({"count": 2147483648, "ids": []})", "invalid args `count` for command `set_x`: invalid value: integer `2147483648`, expected i32"},
        {R"({"count": 1, "ids": [1.5]})", "invalid args `ids` for command `set_x`: expected an array of integers"},
        {R"({"count": 1, "ids": "1"})", "invalid args `ids` for command `set_x`: expected an array of integers"},
        {R"({"count": 1, "ids": [], "pairs": [["a"]]})",
         "invalid args `pairs` for command `set_x`: expected an array of [text, text] pairs"},
        {R"({"count": 1, "ids": [], "even": 3})", "invalid args `even` for command `set_x`: expected an even number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(read(c.args), c.expected);
    }
}

// A row that takes arguments declares them as a record: no key list is
// written by hand beside a body that reads others.
TEST(TypedArgs, EveryRowWithArgumentsIsMadeFromARecord) {
    for (const CommandSpec& row : command_table()) {
        if (row.arg_keys().empty()) continue;
        EXPECT_FALSE(row.key_types.empty()) << row.name;
    }
}

// A row that declares its answer lists its type after the values' types,
// empty ones included for a row without arguments.
TEST(TypedArgs, DeclaredAnswersFollowTheValuesTypesInTheListing) {
    std::ostringstream out;
    write_command_table_tsv(out);
    const std::string listing = out.str();
    for (std::string_view line : {"get_library\tasync\tstate\tlibraryId\tnumber\tLibrary\n",
                                  "get_all_profiles\tasync\tstate\t\t\tProfil[]\n",
                                  "get_setting\tasync\tstate\tkey\tstring\tstring | null\n"})
        EXPECT_NE(listing.find(line), std::string::npos) << line;
}

// The rows built from a record carry the keys the page has always sent.
TEST(TypedArgs, RowsFromRecordsKeepThePagesKeys) {
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"can_write_tags", "path"},       {"get_file_tags", "path"},         {"prepare_image_from_url", "url"},
        {"read_workshop_tracks", "paths"}, {"write_tags_batch", "paths,edit"}, {"write_tags_each", "items"},
        {"write_track_tags", "path,edit"}, {"get_lyrics", "path"},
    };
    for (const auto& [name, keys] : expected) {
        const CommandSpec* row = find_command(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->keys, keys) << name;
    }
}

}  // namespace
}  // namespace tavrelo::commands
