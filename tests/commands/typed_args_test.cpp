#include "commands/typed_args.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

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

struct NoArgs {};
BOOST_DESCRIBE_STRUCT(NoArgs, (), ())

static_assert(arg_keys<MixedArgs> == "libraryId,missingCover?,text,somePaths?,items");
static_assert(arg_keys<NoArgs>.empty());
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
