// The set-up hook's slots and start-up tasks against a real SQLite file:
// only the exact text "true" turns a feature on, and every slot is filled
// for the tasks that read it.

#include "startup_tasks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/app_handle.hpp"
#include "commands/network/network_player_command.hpp"
#include "core/amp_remote/amp_remote_switch.hpp"
#include "core/audio_output/output_app_handle.hpp"
#include "core/network_player/airplay/airplay_switch.hpp"
#include "core/network_player/network_player_switch.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "core/radio/radio_switch.hpp"
#include "helper/task/runtime.hpp"
#include "repository/scrobble/scrobble_repository.hpp"
#include "service/amp_remote/amp_restore.hpp"
#include "service/library/artist_split.hpp"
#include "service/podcast/podcast_start.hpp"
#include "service/radio/radio_switch_task.hpp"
#include "support/scrobble_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrelo {
namespace {

using namespace std::chrono_literals;
namespace database = helper::database;

// Gives each test a database file in a temporary directory holding only the settings table. The
// feature switches and the current runtime are process-wide, so they are put back on both sides of
// a test to keep one from leaking into the next.
class StartupTasks : public testing::Test {
protected:
    void SetUp() override {
        helper::task::set_current_runtime(&runtime_);
        database::PoolOptions options;
        options.path = (dir_ / "tavrelo.db").string();
        state_.db = database::Pool::open(options);
        state_.db->execute("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)");
        // These shared pointers start out null; filling them gives the start-up code a complete
        // state to work with.
        state_.dlna_server = std::make_shared<state::DlnaServerSlot>();
        state_.batch_cancel_flags = std::make_shared<state::BatchCancelFlags>();
        reset_switches();
    }
    void TearDown() override {
        reset_switches();
        // The podcast loops the start-up tasks began would keep the runtime busy.
        service::podcast::stop_podcast_loop();
        // Cleared while runtime_ still exists: the member is destroyed only after TearDown
        // returns, and the process-wide pointer would otherwise dangle.
        helper::task::set_current_runtime(nullptr);
    }
    static void reset_switches() {
        core::network_player::NETWORK_PLAYERS_ENABLED = false;
        core::network_player::airplay::AIRPLAY_ENABLED = false;
        core::amp_remote::AMP_REMOTE_ENABLED = false;
        core::podcast::PODCASTS_ENABLED = false;
        core::radio::RADIOS_ENABLED = false;
    }
    // Passing std::nullopt stores a row whose value is NULL, which is not the same as having no
    // row. Setting a key twice overwrites it, because key is the primary key.
    void set(const char* key, std::optional<std::string> value) {
        state_.db->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", database::params(key, value));
    }

    // Members are destroyed in reverse order, so state_ drops its pool reference first, then the
    // runtime goes, and the directory holding the database file goes last.
    test::TempDir dir_;
    helper::task::Runtime runtime_{2, 2};
    state::AppState state_;
};

TEST_F(StartupTasks, OnlyTheExactTextTrueTurnsAFeatureOn) {
    // The missing flag is separate from value because std::nullopt already means a NULL row; with
    // missing set, no row is inserted and value is ignored.
    struct Case {
        std::optional<std::string> value;
        bool missing;
        bool expected;
    };
    const Case cases[] = {
        {"true", false, true},    {"True", false, false},  {"TRUE", false, false}, {"1", false, false},
        {" true", false, false},  {"true ", false, false}, {"", false, false},     {std::nullopt, false, false},
        {std::nullopt, true, false},
    };
    // The podcast task fills its process-wide slot: the handle outlives the test.
    auto* app = new AppHandle(nullptr, &runtime_);
    for (const Case& c : cases) {
        const std::string label = c.missing ? "(missing)" : c.value ? "'" + *c.value + "'" : "NULL";
        // Without this the missing case would find the NULL rows written by the case before it.
        state_.db->execute("DELETE FROM settings");
        if (!c.missing)
            for (const char* key : {"network_players", "airplay", "amp_remote", "podcasts", "radios"}) set(key, c.value);
        // Each switch starts opposite to the answer, so a reader that sets
        // nothing fails. The start-up tasks and the command driver's one
        // reading must agree.
        for (bool through_tasks : {true, false}) {
            // Repeated for both passes, or the values left by the tasks would satisfy the checks
            // on the second reader. For "True" the answer is false, so all five start true and the
            // reader has to write false.
            core::network_player::NETWORK_PLAYERS_ENABLED = !c.expected;
            core::network_player::airplay::AIRPLAY_ENABLED = !c.expected;
            core::amp_remote::AMP_REMOTE_ENABLED = !c.expected;
            core::podcast::PODCASTS_ENABLED = !c.expected;
            core::radio::RADIOS_ENABLED = !c.expected;

            if (through_tasks) {
                // Each block_on waits for its task to finish, so the checks below need no polling.
                // Four tasks cover five switches: AirPlay has no call of its own here.
                runtime_.block_on(commands::network::restore_network_player(state_));
                runtime_.block_on(service::amp_remote::restore_amp_remote(state_));
                runtime_.block_on(service::podcast::start_podcasts(app, state_));
                runtime_.block_on(service::radio::load_radios_switch(state_));
            } else {
                read_feature_switches(*state_.db);
            }

            const std::string how = label + (through_tasks ? " (start-up tasks)" : " (one reading)");
            EXPECT_EQ(core::network_player::NETWORK_PLAYERS_ENABLED.load(), c.expected) << how;
            EXPECT_EQ(core::network_player::airplay::AIRPLAY_ENABLED.load(), c.expected) << how;
            EXPECT_EQ(core::amp_remote::AMP_REMOTE_ENABLED.load(), c.expected) << how;
            EXPECT_EQ(core::podcast::PODCASTS_ENABLED.load(), c.expected) << how;
            EXPECT_EQ(core::radio::RADIOS_ENABLED.load(), c.expected) << how;
        }
    }
}

// Dropping the table makes the query itself fail, unlike a missing row. Both switches start on, so
// a task that gave up on the error without writing false would be caught.
TEST_F(StartupTasks, AFailedSettingsReadCountsAsOff) {
    state_.db->execute("DROP TABLE settings");
    core::radio::RADIOS_ENABLED = true;
    core::podcast::PODCASTS_ENABLED = true;
    auto* app = new AppHandle(nullptr, &runtime_);
    runtime_.block_on(service::radio::load_radios_switch(state_));
    runtime_.block_on(service::podcast::start_podcasts(app, state_));
    EXPECT_FALSE(core::radio::RADIOS_ENABLED.load());
    EXPECT_FALSE(core::podcast::PODCASTS_ENABLED.load());
}

TEST_F(StartupTasks, TheHookFillsEverySlotAndStartsTheTasksWithoutWaiting) {
    // SetUp left the switches off, so finding them on later shows that the tasks started by the
    // hook read these rows.
    for (const char* key : {"network_players", "airplay", "amp_remote", "podcasts", "radios"}) set(key, "true");
    state_.db->execute(
        "CREATE TABLE artist_split_rules (name_key TEXT PRIMARY KEY, name TEXT NOT NULL, decision TEXT NOT NULL, "
        "parts TEXT NULL, source TEXT NOT NULL, run_id INTEGER NULL, updated_at DATETIME NOT NULL DEFAULT "
        "CURRENT_TIMESTAMP)");
    state_.db->execute(
        "INSERT INTO artist_split_rules (name_key, name, decision, parts, source) VALUES "
        "('a & b', 'A & B', 'split', '[\"A\",\"B\"]', 'user')");
    // The split rules are process-wide too; emptying them means "a & b" can appear in the snapshot
    // only by being loaded from the table.
    service::library::replace_split_rules({});
    auto* app = new AppHandle(nullptr, &runtime_);  // the slots keep it: it lives as long as the process
    // The hook receives nothing but the handle, so the state has to be attached before it is
    // called.
    app->manage(state_);

    // The handle checks that follow need this to be the first fill of those slots in the process,
    // since a slot keeps its first handle.
    start_startup_tasks(*app);
    // The slots are filled before the hook returns, whatever the tasks do.
    EXPECT_EQ(core::network_player::airplay::AIRPLAY_APP_HANDLE.get(), app);
    EXPECT_EQ(core::audio_output::OUTPUT_APP_HANDLE.get(), app);
    EXPECT_EQ(core::amp_remote::AMP_APP_HANDLE.get(), app);

    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Captures nothing because everything it reads is process-wide. The podcast handle and the amp
    // pool are waited for here, unlike the three handles checked straight after the hook.
    auto all_on = [] {
        return core::network_player::NETWORK_PLAYERS_ENABLED && core::network_player::airplay::AIRPLAY_ENABLED &&
               core::amp_remote::AMP_REMOTE_ENABLED && core::podcast::PODCASTS_ENABLED &&
               core::radio::RADIOS_ENABLED && core::podcast::PODCAST_APP_HANDLE.get() != nullptr &&
               core::amp_remote::AMP_DB_POOL.get() != nullptr &&
               service::library::split_rules_snapshot()->contains("a & b");
    };
    while (!all_on() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Evaluated afresh, so leaving the loop by the deadline fails unless the last task finished in
    // that moment.
    EXPECT_TRUE(all_on());

    // Set-once: a later fill keeps the first handle.
    AppHandle other(nullptr, &runtime_);
    // A refused fill returns false. Here it also matters that other is a local: a slot that
    // accepted it would point at a dead object after the test.
    EXPECT_FALSE(core::network_player::airplay::AIRPLAY_APP_HANDLE.set(&other));
    EXPECT_EQ(core::network_player::airplay::AIRPLAY_APP_HANDLE.get(), app);
}

// Listens left queued by an earlier run go out at the next start, with no
// setting to turn the pass on.
TEST(StartupScrobblePass, SendsTheListensLeftByAnEarlierRun) {
    test::ScrobbleDatabase db;
    repository::save_scrobble_account(db.pool(), 1, repository::kListenbrainz, "lb-token-1", "bob", std::nullopt);
    // Queues three listens for the same user and service as the account above, at times 100, 101
    // and 102, so they differ only in when they were heard.
    for (int i = 0; i < 3; ++i)
        repository::queue_listen(db.pool(), 1, repository::kListenbrainz,
                                 {.artist = "A", .title = "T", .album = std::nullopt, .duration_ms = std::nullopt,
                                  .listened_at = 100 + i});
    helper::task::Runtime runtime(2, 2);
    helper::task::set_current_runtime(&runtime);
    auto* app = new AppHandle(nullptr, &runtime);  // the slots keep it: it lives as long as the process
    state::AppState state;
    state.db = db.shared_pool();
    state.dlna_server = std::make_shared<state::DlnaServerSlot>();
    state.batch_cancel_flags = std::make_shared<state::BatchCancelFlags>();
    app->manage(state);

    start_startup_tasks(*app);
    // Polls because the hook doesn't wait for its tasks. The expected text is "0\n" since the
    // command-line output ends in a newline.
    EXPECT_TRUE(test::eventually([&] { return db.cli("SELECT COUNT(*) FROM scrobble_queue") == "0\n"; }));
    const auto sent = db.lb.submissions();
    // Three queued listens must arrive as one submission, of type "import". ASSERT stops the test
    // here on a mismatch, because the next line indexes sent[0].
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.find(R"("listen_type":"import")"), std::string::npos);
    // The podcast loop is stopped first so that it can't keep the runtime busy during shutdown;
    // the current pointer is cleared before the local runtime goes out of scope.
    service::podcast::stop_podcast_loop();
    runtime.shutdown();
    helper::task::set_current_runtime(nullptr);
}

}  // namespace
}  // namespace tavrelo
