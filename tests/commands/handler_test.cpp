/*
 * Checks the command table and the path of a call from its name to its one answer. The table tests
 * pin the rows, their order, kinds, keys and listing, so adding or moving a command means updating
 * several counts and lists here. The dispatch tests send a PendingCall through invoke_dispatch,
 * which finds the row by name, and wait on the future that the call's resolver fills. The handler
 * tests skip the look-up and give handle_call rows of their own, with bodies that answer, throw or
 * block on purpose. The fixture has a single task worker, so tests can hold it to prove which
 * thread a command needs.
 */
#include "commands/handler.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::commands {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

// Drops the events, so an AppHandle can be built with no listener behind it.
class NullSink : public EventSink {
public:
    void emit(std::string_view, const json::value&) override {}
};

// One call in flight: the future of its answer, the thread that answered and
// how many times the resolver ran (a call is answered exactly once).
struct PendingCall {
    // Held through a shared_ptr that the resolver also captures, so a late answer still finds its
    // promise when the PendingCall is already gone, for instance after wait() gave up.
    struct Shared {
        std::promise<Answer> promise;
        std::atomic<int> answers{0};
        std::thread::id answered_on;
    };
    CommandCall call;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    // Must stay declared after shared: members are initialised in declaration order and this one
    // takes its future from shared->promise.
    std::future<Answer> answer = shared->promise.get_future();

    PendingCall(std::string name, std::string_view args_json, bool bytes = false) {
        call.name = std::move(name);
        call.args = json::parse(args_json);
        call.bytes_payload = bytes;
        call.resolver = [shared = shared](Answer a) {
            // Written before the promise is set, so a test that has seen the future become ready
            // can read the thread id without a lock.
            shared->answered_on = std::this_thread::get_id();
            // Only the first answer sets the promise. A second set_value would throw in the
            // answering thread, whereas the counter lets wait() report the double answer as a
            // plain failed check.
            if (shared->answers.fetch_add(1) == 0) shared->promise.set_value(std::move(a));
        };
    }

    // A wait of zero seconds only polls. It must come before wait(), because get() leaves the
    // future without a state to ask.
    bool answered() const { return answer.wait_for(0s) == std::future_status::ready; }

    // The answer as one text: "ok:<json>" or the error text.
    std::string wait() {
        // The limit turns an answer that never comes into a failed comparison instead of a test
        // run that hangs. Since get() empties the future, wait() can be called once per call.
        if (answer.wait_for(10s) != std::future_status::ready) return "<no answer>";
        Answer a = answer.get();
        EXPECT_EQ(shared->answers.load(), 1);
        return a.ok ? "ok:" + json::serialize(a.value) : a.error;
    }
};

// A real runtime with one worker (so a test can hold it) and a blocking pool,
// and an application handle with or without the managed state.
class DispatchTest : public ::testing::Test {
protected:
    // The members are already built when this body runs, so the runtime can be made the current
    // one here. The state is added only on request, which lets the derived fixture test its
    // absence.
    explicit DispatchTest(bool with_state = true) {
        helper::task::set_current_runtime(&runtime);
        if (with_state) app.manage(state::AppState{});
    }
    // The body of a destructor runs before the members are destroyed, so the runtime is shut down
    // while app still exists.
    ~DispatchTest() override { runtime.shutdown(); }

    // Gives one string for each outcome: the JSON after ok:, the error text, or a marker when no
    // row has the name. The marker is returned without waiting, since a refused call is never
    // answered by the dispatcher.
    std::string call(std::string name, std::string_view args_json, bool bytes = false) {
        PendingCall pending(std::move(name), args_json, bytes);
        if (!invoke_dispatch(app, std::move(pending.call))) return "<not found>";
        return pending.wait();
    }

    // Declared before app, which keeps a pointer to it: the runtime is built first and destroyed
    // last.
    helper::task::Runtime runtime{1, 2};
    AppHandle app{std::make_shared<NullSink>(), &runtime};
};

class DispatchWithoutStateTest : public DispatchTest {
protected:
    DispatchWithoutStateTest() : DispatchTest(false) {}
};

// ---- the table -------------------------------------------------------------

TEST(CommandTable, KindsStateAndNamesHold) {
    auto table = command_table();
    // The counts below have to add up to this one: 38 sync, 19 blocking and 235 async rows make
    // 292. The test stops here on a wrong size.
    ASSERT_EQ(table.size(), 292u);

    int sync = 0, blocking = 0, with_state = 0, async_with_state = 0;
    std::vector<std::string_view> sync_with_state, blocking_rows;
    std::set<std::string_view> names;
    for (const CommandSpec& spec : table) {
        SCOPED_TRACE(std::string(spec.name));
        bool is_sync = spec.kind == CommandKind::sync;
        sync += is_sync;
        blocking += spec.kind == CommandKind::blocking;
        if (spec.kind == CommandKind::blocking) blocking_rows.push_back(spec.name);
        with_state += spec.receives_state;
        // Blocking rows count here as well, because the test is for not being sync. That is why
        // 208 and the 2 sync rows with state make the 210 of with_state.
        async_with_state += !is_sync && spec.receives_state;
        if (is_sync && spec.receives_state) sync_with_state.push_back(spec.name);

        // insert() reports false in second when the name is already in the set.
        EXPECT_TRUE(names.insert(spec.name).second) << "listed twice";
        EXPECT_GE(spec.name.size(), 4u);
        EXPECT_LE(spec.name.size(), 32u);
        for (char c : spec.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << c;
        // Compared by address: the look-up must return the very row of the table, not an equal
        // copy. Both calls therefore have to reach the same storage.
        EXPECT_EQ(find_command(spec.name), &spec);
    }
    EXPECT_EQ(sync, 38);  // the editor's file reads run on the blocking pool
    // The platform's features (whether the package manager owns the
    // program asks dpkg), the look-ups of one row that a page makes for
    // each of its rows, the track table's pages, the search typed in the
    // field, the kept lists of the library pages (the album grid's windows
    // among them) and the catalogue's count
    // of changes; the rows whose paths are fenced (the fence stats them).
    EXPECT_EQ(blocking_rows,
              (std::vector<std::string_view>{"get_platform_features", "get_album", "get_catalogue_generation", "get_albums", "get_album_grid_page", "get_home_albums",
                                             "get_artists", "get_composers", "get_genres", "get_library_pins",
                                             "get_library_stats", "get_library_tag_keys", "get_track",
                                             "get_tracks_paginated", "search", "get_mix_genres",
                                             "resolve_cover_thumbnail", "save_thumbnail_from_file", "can_write_tags"}));
    EXPECT_EQ(static_cast<int>(table.size()) - sync - blocking, 235);
    EXPECT_EQ(with_state, 210);
    EXPECT_EQ(async_with_state, 208);
    // The cover read needs the catalogue for the folders it may read from.
    EXPECT_EQ(sync_with_state, (std::vector<std::string_view>{"read_cover_as_base64", "cancel_batch"}));
}

// The counts add up to the 292 rows of the table, so a new command also needs its area's number
// raised here.
TEST(CommandTable, EachAreaHasItsCommands) {
    const std::vector<std::pair<Area, int>> expected = {
        {Area::app, 2},          {Area::settings, 18},          {Area::browse, 34},   {Area::output, 7},
        {Area::playback, 39},    {Area::library, 16},           {Area::covers, 21},   {Area::artists, 8},
        {Area::tags, 14},        {Area::batch, 9},              {Area::playlists, 26}, {Area::lyrics, 2},
        {Area::podcast_downloads, 2}, {Area::podcasts, 27},     {Area::radio, 20},    {Area::scrobbling, 13},
        {Area::server_sync, 4},  {Area::servers, 14},           {Area::dlna, 5},      {Area::renderers, 2},
        {Area::airplay, 3},      {Area::amp, 6},
    };
    // Rows are grouped by area in this order, so the listing reads by area.
    std::vector<std::pair<Area, int>> seen;
    for (const CommandSpec& spec : command_table()) {
        // A new entry starts whenever the area differs from the row before, so the entries are
        // runs and not totals. An area split in two, such as app, settings, app, would give three
        // entries and fail, even with the right totals.
        if (seen.empty() || seen.back().first != spec.area) seen.emplace_back(spec.area, 0);
        ++seen.back().second;
    }
    EXPECT_EQ(seen, expected);
}

TEST(CommandTable, ListingHasOneLinePerCommandInTableOrder) {
    std::ostringstream out;
    write_command_table_tsv(out);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    // An assertion, because the loop below indexes the table with the line number and must not run
    // past its end.
    ASSERT_EQ(lines.size(), 292u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(0, lines[i].find('\t')), command_table()[i].name);

    // The name, kind, state and keys; the page's types follow in a fifth column.
    auto without_types = [](const std::string& line) {
        // Walks to the fourth tab and cuts there. For cancel_batch the tabs are at 12, 17, 23 and
        // 29, so the first 29 characters remain: name, kind, state and jobId. A line with fewer
        // tabs is returned whole.
        std::size_t tab = 0;
        for (int i = 0; i < 4 && tab != std::string::npos; ++i) tab = line.find('\t', tab + 1);
        return tab == std::string::npos ? line : line.substr(0, tab);
    };
    auto line_of = [&](std::string_view name) {
        // The tab added to the name makes the match exact: without it, get_track would also match
        // the line of get_tracks_paginated if that came first.
        for (const auto& line : lines)
            if (line.starts_with(std::string(name) + "\t")) return without_types(line);
        return std::string("<missing>");
    };
    auto types_of = [&](std::string_view name) {
        // What without_types() cuts off, so the result begins with the tab before the fifth
        // column. Both helpers answer a marker for an unknown name, which then shows up in the
        // failed comparison.
        for (const auto& line : lines)
            if (line.starts_with(std::string(name) + "\t")) return line.substr(without_types(line).size());
        return std::string("<missing>");
    };
    EXPECT_EQ(without_types(lines.front()), "set_compact_mode\tsync\tnostate\tactive");
    // Then the declared answer.
    EXPECT_EQ(types_of("set_compact_mode"), "\tboolean\tnull");
    // The types stand in the order of the keys: eleven types for the eleven keys checked below,
    // with null allowed for the eight keys marked by a question mark.
    EXPECT_EQ(types_of("get_tracks_paginated"),
              "\tnumber,number,number,string | null,string | null,string | null,boolean | null,string | null,"
              "boolean | null,string | null,boolean | null\tTrackPage");
    // A command without keys still has its fourth column, left empty, hence the tab at the end.
    EXPECT_EQ(line_of("take_launch_commands"), "take_launch_commands\tsync\tnostate\t");
    EXPECT_EQ(line_of("cancel_batch"), "cancel_batch\tsync\tstate\tjobId");
    EXPECT_EQ(line_of("preview_import"), "preview_import\tasync\tstate\tpath,options?");
    EXPECT_EQ(line_of("get_tracks_paginated"),
              "get_tracks_paginated\tblocking\tstate\t"
              "libraryId,offset,limit,sortBy?,sortDir?,filter?,missingCover?,quality?,favorites?,genre?,withoutTags?");
    EXPECT_EQ(line_of("play_file"), "play_file\tasync\tnostate\tpath");
    EXPECT_EQ(line_of("get_track"), "get_track\tblocking\tstate\tlibraryTrackId");
    EXPECT_EQ(without_types(lines.back()), "set_amp_remote_enabled\tasync\tstate\tenabled");
}

// The keys that a call may leave out (or send as null), command by command,
// as the page's calls and the commands' own argument lists have them. Every
// other key of the table is required.
const std::vector<std::pair<std::string, std::vector<std::string>>> kOptionalKeys = {
    {"set_compact_window_size", {"width", "height"}},
    {"get_albums", {"missingCover"}},
    {"get_album_grid_page", {"sort", "filter", "hires", "compilations", "missingCover", "genre", "year", "withLists"}},
    {"get_sidebar_covers", {"sourceId"}},
    {"get_tracks_paginated", {"sortBy", "sortDir", "filter", "missingCover", "quality", "favorites", "genre", "withoutTags"}},
    {"search", {"limit", "sourceId"}},
    {"set_track_rating", {"rating"}},
    {"clear_recent_files", {"sourceId"}},
    {"get_recent_files", {"sourceId"}},
    {"save_playback_position", {"duration"}},
    {"set_device", {"deviceName"}},
    {"set_next_track", {"path"}},
    {"add_directory", {"countsOnly"}},
    {"artist_check_report", {"runId"}},
    {"repair_artist_links", {"libraryId"}},
    {"rescan_library", {"countsOnly"}},
    {"rescan_library_dir", {"countsOnly"}},
    {"fetch_album_cover", {"artistName"}},
    {"get_mix_tracks", {"genre", "decennie", "annee"}},
    {"get_similar_artists", {"limit"}},
    {"get_track_letter_offsets", {"sortDir", "filter", "missingCover", "quality", "favorites", "genre"}},
    {"get_tracks_by_artist_paginated", {"limit", "offset"}},
    {"get_tracks_by_years_page", {"sortBy", "sortDir"}},
    {"search_deezer_covers", {"limit"}},
    {"metadata_search_albums", {"limit"}},
    {"metadata_search_tracks", {"limit"}},
    {"apply_rename", {"libraryId", "options"}},
    {"list_batch_journal", {"limit"}},
    {"preview_rename", {"libraryRoot", "libraryId"}},
    {"add_track_to_playlist", {"libraryTrackId", "path"}},
    {"count_smart_playlist", {"sourceId"}},
    {"create_smart_playlist", {"color", "icon", "isMix", "sourceId"}},
    {"get_playlist_tracks_view", {"offset", "limit"}},
    {"get_playlists", {"sourceId"}},
    {"get_tracks_liked", {"sourceId"}},
    {"import_settings_and_playlists", {"options"}},
    {"preview_import", {"options"}},
    {"preview_smart_playlist", {"sourceId"}},
    {"update_smart_playlist", {"name", "color", "icon"}},
    {"podcast_refresh", {"podcastId"}},
    {"get_podcast_latest", {"limit"}},
    {"podcast_delete_downloads", {"podcastId"}},
    {"podcast_top", {"genre"}},
    {"radio_play", {"radioId"}},
    {"radio_search", {"country", "tag"}},
    {"radio_top", {"tag"}},
    {"radio_variants", {"country"}},
    {"lastfm_begin", {"apiKey", "apiSecret"}},
    {"server_add", {"kind", "password", "apiKey", "name"}},
    {"server_probe", {"kind", "password", "apiKey"}},
    {"server_set_transcode", {"format", "bitrate"}},
    {"dlna_update_settings", {"friendlyName", "port"}},
    {"network_player_select", {"id"}},
    {"amp_remote_select", {"amp"}},
};

// Both the rows and the keys inside a row are compared in table order, so moving a command or a
// key means moving its entry in the list above.
TEST(CommandTable, OptionalKeysAreExactlyTheListedOnes) {
    std::vector<std::pair<std::string, std::vector<std::string>>> marked;
    for (const CommandSpec& spec : command_table()) {
        std::vector<std::string> keys;
        for (ArgKey key : spec.arg_keys())
            if (key.optional) keys.emplace_back(key.name);
        // Rows whose keys are all required are left out, so a key that turns optional by mistake
        // adds an entry and fails the comparison.
        if (!keys.empty()) marked.emplace_back(std::string(spec.name), std::move(keys));
    }
    EXPECT_EQ(marked, kOptionalKeys);
}

// The constructor checks the body against the kind, so a wrong row fails when it is built and not
// when it is called. A blocking row takes a SyncBody as a sync row does: the two differ in where
// the body runs, not in its type. An empty body is refused for both.
TEST(CommandSpec, RefusesABodyOfTheOtherKindOrNone) {
    SyncBody sync_body = [](CommandContext&) -> Json { return nullptr; };
    EXPECT_THROW(CommandSpec("test_body", Area::app, CommandKind::async, false, "", sync_body), std::logic_error);
    EXPECT_THROW(CommandSpec("test_body", Area::app, CommandKind::sync, false, "", SyncBody{}), std::logic_error);
    EXPECT_THROW(CommandSpec("test_body", Area::app, CommandKind::blocking, false, "", SyncBody{}), std::logic_error);
    EXPECT_NO_THROW(CommandSpec("test_body", Area::app, CommandKind::sync, false, "", sync_body));
    EXPECT_NO_THROW(CommandSpec("test_body", Area::app, CommandKind::blocking, false, "", sync_body));
}

// ---- matching ----------------------------------------------------------------

TEST_F(DispatchTest, MatchesOnlyTheExactName) {
    struct Case {
        std::string name;
        bool found;
    };
    // Each refused name is one step away from a real one: another case, a space, a letter too few
    // or too many. The 33 letters are one longer than the longest name the table may hold. The
    // last row gives its length, 15, so that the zero byte after the 14 letters of podcast_search
    // becomes part of the name.
    const std::vector<Case> cases = {
        {"podcast_search", true},
        {"Podcast_search", false},
        {"podcast_searcH", false},
        {"podcast_search ", false},
        {" podcast_search", false},
        {"podcast_searc", false},
        {"podcast_searchx", false},
        {"", false},
        {"get", false},
        {std::string(33, 'a'), false},
        {"get_library_cache_id_by_path_and", false},  // 32 characters, no such command
        {std::string("podcast_search\0", 15), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PendingCall pending(c.name, R"({"term": "jazz", "country": "FR"})");
        bool found = invoke_dispatch(app, std::move(pending.call));
        EXPECT_EQ(found, c.found);
        if (found) {
            // This text comes from the command itself, which stops because podcasts are switched
            // off, so it proves that the right body was reached.
            EXPECT_EQ(pending.wait(), "podcasts désactivés dans les réglages");
            continue;
        }
        // Refused calls stay with the caller, unanswered, so the shell can answer them.
        EXPECT_EQ(pending.call.name, c.name);
        // std::move only offers the call: invoke_dispatch must leave it whole when it answers
        // false. The resolver is asserted because calling an empty one below would throw.
        ASSERT_TRUE(pending.call.resolver);
        EXPECT_FALSE(pending.answered());
        pending.call.resolver(Answer{false, nullptr, not_found_text(pending.call.name)});
        EXPECT_EQ(pending.wait(), "Command " + c.name + " not found");
    }
}

TEST_F(DispatchTest, SyncCommandIsAnsweredOnTheCallingThreadBeforeReturning) {
    PendingCall pending("take_launch_commands", "{}");
    ASSERT_TRUE(invoke_dispatch(app, std::move(pending.call)));
    // Asked without waiting, right after the dispatcher returned. An answer that came later from
    // another thread would fail here, and the assertion keeps answered_on from being read too
    // early.
    ASSERT_TRUE(pending.answered());
    EXPECT_EQ(pending.shared->answered_on, std::this_thread::get_id());
    EXPECT_EQ(pending.wait(), "ok:[]");
}

TEST_F(DispatchTest, AsyncCommandReturnsBeforeItsAnswer) {
    // Hold the only worker: the answer cannot come before it is let go.
    std::promise<void> gate;
    // The posted task occupies the one worker until the gate is set. If an assertion leaves the
    // test early, destroying the promise also makes the future ready, so the worker is released
    // and the shutdown does not wait on it.
    asio::post(runtime.io(), [held = gate.get_future().share()] { held.wait(); });

    PendingCall pending("podcast_search", R"({"term": "jazz", "country": "FR"})");
    ASSERT_TRUE(invoke_dispatch(app, std::move(pending.call)));
    // Not a race: an async command needs the worker, and the gate is still closed.
    EXPECT_FALSE(pending.answered());

    gate.set_value();
    EXPECT_EQ(pending.wait(), "podcasts désactivés dans les réglages");
    EXPECT_NE(pending.shared->answered_on, std::this_thread::get_id());
}

// ---- reading the arguments -----------------------------------------------------

TEST_F(DispatchTest, ArgumentsAreReadInOrderBeforeTheCommandRuns) {
    struct Case {
        std::string name;
        std::string args;
        bool bytes;
        std::string expected;
    };
    // When a key is missing, the error names the first one in the command's own order. With only
    // libraryAlbumId given, get_tracks_by_album complains about libraryId; with only libraryId,
    // about libraryAlbumId. Unknown keys are ignored, Term does not stand in for term, and an
    // optional key may be null or absent with the same result. The path that does not exist shows
    // that preview_import got past its arguments.
    const std::vector<Case> cases = {
        {"server_remove", "{}", false,
         "invalid args `serverId` for command `server_remove`: command server_remove missing required key serverId"},
        {"server_remove", "[1]", false,
         "invalid args `serverId` for command `server_remove`: command server_remove missing required key serverId"},
        {"podcast_search", R"({"term": "jazz", "country": "FR", "unknown": [true], "Term": 2})", false,
         "podcasts désactivés dans les réglages"},
        {"server_remove", "null", true,
         "invalid args `serverId` for command `server_remove`: command server_remove expected a value for key "
         "serverId but the IPC call used a bytes payload"},
        {"preview_import", R"({"path": "/nowhere/export.json"})", false,
         "Lecture de /nowhere/export.json : No such file or directory"},
        {"preview_import", R"({"path": "/nowhere/export.json", "options": null})", false,
         "Lecture de /nowhere/export.json : No such file or directory"},
        {"preview_import", R"({"options": {}})", false,
         "invalid args `path` for command `preview_import`: command preview_import missing required key path"},
        {"get_tracks_by_album", R"({"libraryAlbumId": 3})", false,
         "invalid args `libraryId` for command `get_tracks_by_album`: command get_tracks_by_album missing required "
         "key libraryId"},
        {"get_tracks_by_album", R"({"libraryId": 3})", false,
         "invalid args `libraryAlbumId` for command `get_tracks_by_album`: command get_tracks_by_album missing "
         "required key libraryAlbumId"},
        {"get_tracks_by_genre", R"({"libraryId": 3})", false,
         "invalid args `genre` for command `get_tracks_by_genre`: command get_tracks_by_genre missing "
         "required key genre"},
        {"cancel_batch", "{}", false,
         "invalid args `jobId` for command `cancel_batch`: command cancel_batch missing required key jobId"},
        // A command without arguments reads nothing, so a byte body does not fail it.
        {"take_launch_commands", "null", true, "ok:[]"},
        {"radio_go_live", "null", true, "aucune radio en cours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args);
        EXPECT_EQ(call(c.name, c.args, c.bytes), c.expected);
    }
}

TEST_F(DispatchWithoutStateTest, StateIsRequiredOnlyWhereTheCommandReceivesIt) {
    // The text is spelled out once here, so the calls below can be compared with the function's
    // own result.
    EXPECT_EQ(state_not_managed_text("get_library"),
              "state `tavrelo_lib::state::AppState` is not managed for command `get_library`: it must be managed "
              "before the command is called");
    // get_library is an async row and cancel_batch a sync one, so the missing state is checked on
    // both paths.
    EXPECT_EQ(call("get_library", R"({"libraryId": 1})"), state_not_managed_text("get_library"));
    EXPECT_EQ(call("cancel_batch", R"({"jobId": "a"})"), state_not_managed_text("cancel_batch"));
    // A command without state runs: here it stops at the radio switch.
    EXPECT_EQ(call("radio_top", R"({"country": "FR", "tag": "jazz"})"), "radios désactivées dans les réglages");
    EXPECT_EQ(call("take_launch_commands", "{}"), "ok:[]");
}

// ---- bodies ----------------------------------------------------------------------

enum class Behaviour { answer, command_error, std_error, database_error, foreign_throw, echo_context };

// Holds the outcomes in one place, so sync and async bodies fail in exactly the same way and the
// handler's answers can be compared across kinds.
Json behave(Behaviour behaviour, CommandContext& context) {
    switch (behaviour) {
        case Behaviour::answer:
            // Reading n here lets the same behaviour cover two cases: {"n": 7} answers the value,
            // while {} makes the reader throw its missing key error from inside the body.
            return json::object{{"n", context.args.int64("n")}};
        case Behaviour::command_error:
            throw CommandError("bibliothèque introuvable");
        case Behaviour::std_error:
            throw std::runtime_error("database is locked");
        case Behaviour::database_error:
            throw helper::database::DatabaseError("error returned from database: (5) database is locked", 5);
        case Behaviour::foreign_throw:
            // An int is not a std::exception and carries no message, so the handler has to make up
            // the text by itself.
            throw 42;
        case Behaviour::echo_context:
            // The addresses travel as integers because the answer is JSON. A state that was not
            // passed comes out as 0.
            return json::object{{"state", reinterpret_cast<std::uintptr_t>(context.state)},
                                {"app", reinterpret_cast<std::uintptr_t>(context.app)}};
    }
    return nullptr;
}

// The behaviour is a template argument, so each instance is a plain function that takes only the
// context and can serve as a row's body.
template <Behaviour B>
Json sync_body(CommandContext& context) {
    return behave(B, context);
}

// Goes through the blocking pool first, as real bodies do, so the answer
// comes after a suspension.
template <Behaviour B>
asio::awaitable<Json> async_body(CommandContext& context) {
    // The context is used again after this suspension, perhaps long after handle_call returned, so
    // it has to live until the coroutine ends.
    co_await helper::task::on_blocking_pool([] { return 0; });
    co_return behave(B, context);
}

class HandlerTest : public DispatchTest {
protected:
    std::string run(const CommandSpec& spec, std::string_view args_json) {
        PendingCall pending(std::string(spec.name), args_json);
        // Calls the handler directly, so the row need not be in the command table. The wait below
        // keeps a temporary row alive until the answer is there.
        handle_call(spec, app, std::move(pending.call));
        // A sync call must be answered by the time handle_call returns. The wait would otherwise
        // hide a late answer.
        if (spec.kind == CommandKind::sync) {
            EXPECT_TRUE(pending.answered());
        }
        return pending.wait();
    }
};

TEST_F(HandlerTest, BodyAnswersItsValueOrItsErrorText) {
    struct Case {
        Body body;
        CommandKind kind;
        std::string args;
        std::string expected;
    };
    const std::string failed = "la commande test_body a échoué sans message";
    // A database failure that no command put into words: a French head, SQLite's words as the detail.
    const std::string database = "Erreur de la base de données : error returned from database: (5) database is locked";
    const std::string missing_n = "invalid args `n` for command `test_body`: command test_body missing required key n";
    // The same six outcomes for each of the three kinds, with identical expected texts: which
    // thread runs the body must not change what the page is told.
    const std::vector<Case> cases = {
        {sync_body<Behaviour::answer>, CommandKind::sync, R"({"n": 7})", R"(ok:{"n":7})"},
        {sync_body<Behaviour::answer>, CommandKind::sync, "{}", missing_n},
        {sync_body<Behaviour::command_error>, CommandKind::sync, "{}", "bibliothèque introuvable"},
        {sync_body<Behaviour::std_error>, CommandKind::sync, "{}", "database is locked"},
        {sync_body<Behaviour::database_error>, CommandKind::sync, "{}", database},
        {sync_body<Behaviour::foreign_throw>, CommandKind::sync, "{}", failed},
        {async_body<Behaviour::answer>, CommandKind::async, R"({"n": 7})", R"(ok:{"n":7})"},
        {async_body<Behaviour::answer>, CommandKind::async, "{}", missing_n},
        {async_body<Behaviour::command_error>, CommandKind::async, "{}", "bibliothèque introuvable"},
        {async_body<Behaviour::std_error>, CommandKind::async, "{}", "database is locked"},
        {async_body<Behaviour::database_error>, CommandKind::async, "{}", database},
        {async_body<Behaviour::foreign_throw>, CommandKind::async, "{}", failed},
        {sync_body<Behaviour::answer>, CommandKind::blocking, R"({"n": 7})", R"(ok:{"n":7})"},
        {sync_body<Behaviour::answer>, CommandKind::blocking, "{}", missing_n},
        {sync_body<Behaviour::command_error>, CommandKind::blocking, "{}", "bibliothèque introuvable"},
        {sync_body<Behaviour::std_error>, CommandKind::blocking, "{}", "database is locked"},
        {sync_body<Behaviour::database_error>, CommandKind::blocking, "{}", database},
        {sync_body<Behaviour::foreign_throw>, CommandKind::blocking, "{}", failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args + " -> " + c.expected);
        // The row declares the key n and asks for the state, which this fixture manages, so no
        // case stops before its body.
        EXPECT_EQ(run(CommandSpec("test_body", Area::app, c.kind, true, "n", c.body), c.args), c.expected);
    }
}

TEST_F(HandlerTest, BodyGetsTheStateOnlyWhenItsRowSaysSo) {
    // Builds the expected text with the same key order and serializer as the body's answer, so the
    // strings can be compared directly.
    auto echo = [](std::uintptr_t state, std::uintptr_t app) {
        return "ok:" + json::serialize(json::object{{"state", state}, {"app", app}});
    };
    auto app_ptr = reinterpret_cast<std::uintptr_t>(&app);
    auto state_ptr = reinterpret_cast<std::uintptr_t>(app.try_state());
    // With a null state, the rows that receive it and those that do not would give the same 0, and
    // the test would prove nothing.
    ASSERT_NE(state_ptr, 0u);
    Body sync_echo = sync_body<Behaviour::echo_context>;
    Body async_echo = async_body<Behaviour::echo_context>;
    EXPECT_EQ(run(CommandSpec("test_body", Area::app, CommandKind::sync, true, "", sync_echo), "{}"),
              echo(state_ptr, app_ptr));
    EXPECT_EQ(run(CommandSpec("test_body", Area::app, CommandKind::sync, false, "", sync_echo), "{}"),
              echo(0, app_ptr));
    EXPECT_EQ(run(CommandSpec("test_body", Area::app, CommandKind::async, true, "", async_echo), "{}"),
              echo(state_ptr, app_ptr));
    EXPECT_EQ(run(CommandSpec("test_body", Area::app, CommandKind::async, false, "", async_echo), "{}"),
              echo(0, app_ptr));
    EXPECT_EQ(run(CommandSpec("test_body", Area::app, CommandKind::blocking, true, "", sync_echo), "{}"),
              echo(state_ptr, app_ptr));
    EXPECT_EQ(run(CommandSpec("test_body", Area::app, CommandKind::blocking, false, "", sync_echo), "{}"),
              echo(0, app_ptr));
}

// A blocking call runs on the blocking pool and answers from there: it needs
// no task worker, so it answers while the only one is held.
TEST_F(HandlerTest, ABlockingCallAnswersFromThePoolWithoutAWorker) {
    std::promise<void> release;
    std::promise<void> held;
    // held tells the test that the worker is really inside this task. Without that signal the call
    // could be handled before the worker was taken, and the test would pass for the wrong reason.
    asio::post(runtime.io(), [&, gate = release.get_future()] {
        held.set_value();
        gate.wait();
    });
    held.get_future().wait();
    const CommandSpec spec("test_body", Area::app, CommandKind::blocking, false, "n", sync_body<Behaviour::answer>);
    PendingCall pending("test_body", R"({"n": 3})");
    handle_call(spec, app, std::move(pending.call));
    const std::string answer = pending.wait();
    // Let go only once the answer is in hand, which shows that the answer needed no worker. The
    // checks come afterwards, so the worker is freed even when the answer is wrong or missing.
    release.set_value();
    EXPECT_EQ(answer, R"(ok:{"n":3})");
    EXPECT_NE(pending.shared->answered_on, std::this_thread::get_id());
}

// The first call waits for a gate that only the second call's answer opens:
// asynchronous calls do not wait for one another.
std::shared_future<void> g_first_call_gate;

// A plain function captures nothing, so the gate is a global. The wait takes place on the blocking
// pool: on the only worker it would keep the second call from running, and the gate would never
// open.
asio::awaitable<Json> wait_for_gate(CommandContext&) {
    co_await helper::task::on_blocking_pool([] { g_first_call_gate.wait(); });
    co_return "first";
}

asio::awaitable<Json> answer_at_once(CommandContext&) { co_return "second"; }

TEST_F(HandlerTest, AsyncCallsMayBeAnsweredInTheOppositeOrder) {
    std::promise<void> gate;
    // Set before the first call is handed over, since its body reads the global from another
    // thread.
    g_first_call_gate = gate.get_future().share();
    std::mutex mutex;
    std::vector<std::string> order;
    // Makes a resolver that records the answer and then opens the given promise, if there is one.
    // The order of the two steps matters: second is in the list before the gate opens, so first
    // can only come after it.
    auto recorder = [&](std::promise<void>* open) {
        return [&, open](Answer a) {
            {
                // The two answers may come from different threads and write to the same vector.
                std::lock_guard lock(mutex);
                order.push_back(json::serialize(a.value));
            }
            if (open) open->set_value();
        };
    };
    std::promise<void> first_done;
    // The row is a temporary that ends with this statement, while its body is still waiting.
    // handle_call may therefore not depend on the row once it has returned.
    handle_call(CommandSpec("test_first", Area::app, CommandKind::async, false, "", wait_for_gate), app,
                CommandCall{"test_first", json::object{}, false, [&, r = recorder(nullptr)](Answer a) {
                                // Recorded before first_done is set, so the list is complete when
                                // the test thread wakes up.
                                r(std::move(a));
                                first_done.set_value();
                            }});
    handle_call(CommandSpec("test_second", Area::app, CommandKind::async, false, "", answer_at_once), app,
                CommandCall{"test_second", json::object{}, false, recorder(&gate)});

    // Stops the test on a timeout, before the list is read. After success no lock is needed,
    // because the first call's answer is the last write to it.
    ASSERT_EQ(first_done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{R"("second")", R"("first")"}));
}

}  // namespace
}  // namespace tavrelo::commands
