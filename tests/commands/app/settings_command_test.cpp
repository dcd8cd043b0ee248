/*
 * Tests the settings store at two levels: the commands that read, write and reset it, and the
 * helper functions that interpret stored text. The commands keep values exactly as given, so
 * spaces, capitals and empty texts survive, and it is left to the readers to decide what such a
 * text means. Resetting closes the connection pool, so in the same process later setting commands
 * answer with an error. Tests that reset therefore do their successful reads and writes first.
 */
#include "commands/app/settings_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "commands/app/app_support.hpp"
#include "helper/settings/setting_values.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
namespace settings = helper::settings;

using SettingsCommandTest = AppCommandTest;

TEST_F(SettingsCommandTest, ValuesRoundTripExactlyAndKeysAreCaseSensitive) {
    EXPECT_EQ(call("get_all_settings"), "ok:{}");
    EXPECT_EQ(call("get_setting", R"({"key":"gapless"})"), "ok:null");

    EXPECT_EQ(call("set_setting", R"({"key":"gapless","value":"true"})"), "ok:null");
    // Writing an existing key again replaces its value, which is why the table read below shows a
    // single row for "gapless".
    EXPECT_EQ(call("set_setting", R"({"key":"gapless","value":" false "})"), "ok:null");
    // An empty text is a stored value and is read back as "", whereas a key that was never written
    // reads as null.
    EXPECT_EQ(call("set_setting", R"({"key":"Gapless","value":""})"), "ok:null");
    EXPECT_EQ(call("set_setting", R"({"key":"name","value":"é \"q\"\n"})"), "ok:null");

    EXPECT_EQ(call("get_setting", R"({"key":"gapless"})"), R"(ok:" false ")");
    EXPECT_EQ(call("get_setting", R"({"key":"Gapless"})"), R"(ok:"")");
    // The capital G sorts before the small g because keys are compared by byte. The last value
    // ends in a line break of its own, hence the two at the end.
    EXPECT_EQ(cli("SELECT key, value FROM settings ORDER BY key"), "Gapless|\ngapless| false \nname|é \"q\"\n\n");

    // The first 3 characters are the "ok:" marker, and the rest is plain JSON.
    auto all = boost::json::parse(call("get_all_settings").substr(3)).as_object();
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all.at("gapless"), " false ");
    EXPECT_EQ(all.at("name"), "é \"q\"\n");

    // The same database seen by the driver process.
    EXPECT_EQ(invoke("get_setting", R"({"key":"name"})"), R"(ok:"é \"q\"\n")");
}

TEST_F(SettingsCommandTest, ArgumentsThatAreNotTextAreRefusedBeforeAnyWrite) {
    for (const char* args : {R"({"key":"k","value":1})", R"({"key":"k","value":true})", R"({"key":"k","value":null})",
                             R"({"key":"k"})", R"({"key":2,"value":"v"})"}) {
        SCOPED_TRACE(args);
        std::string answer = call("set_setting", args);
        // The prefix stops before the argument's name because the cases blame either the key or
        // the value.
        EXPECT_EQ(answer.rfind("invalid args `", 0), 0u) << answer;
        EXPECT_NE(answer.find("for command `set_setting`"), std::string::npos) << answer;
    }
    EXPECT_EQ(cli("SELECT count(*) FROM settings"), "0\n");
}

TEST_F(SettingsCommandTest, DatabaseFailuresCarryTheCommandsPrefix) {
    // A NULL value, which no writer stores, is a decoding failure of the read.
    pool().execute("INSERT INTO settings (key, value) VALUES ('broken', NULL)");
    EXPECT_EQ(call("get_setting", R"({"key":"broken"})").rfind("Lecture du réglage impossible : ", 0), 0u);
    EXPECT_EQ(call("get_all_settings").rfind("Lecture des réglages impossible : ", 0), 0u);
    pool().execute("DELETE FROM settings");

    // The reset leaves the pool closed, so from here on each command fails on acquiring a
    // connection, with its own wording in front of the shared cause.
    EXPECT_EQ(call("reset_application"), "ok:null");
    EXPECT_EQ(call("get_all_settings"), "Lecture des réglages impossible : attempted to acquire a connection on a closed pool");
    EXPECT_EQ(call("get_setting", R"({"key":"a"})"),
              "Lecture du réglage impossible : attempted to acquire a connection on a closed pool");
    EXPECT_EQ(call("set_setting", R"({"key":"a","value":"b"})"),
              "Réglage non enregistré : attempted to acquire a connection on a closed pool");
}

TEST_F(SettingsCommandTest, ResetWaitsForTheConnectionInUseThenDeletesTheFiles) {
    pool().execute("INSERT INTO settings (key, value) VALUES ('k', 'v')");
    ASSERT_TRUE(fs::exists(db_file));
    std::ofstream(data_dir / "gpu_boot_attempt") << "x";

    // Holding the connection through a pointer lets the test give it back at a chosen moment.
    auto held = std::make_unique<helper::database::PooledConnection>(pool().acquire());
    // The launch policy matters: a deferred task would not start until its result was requested,
    // and the pool would not close while the test is watching.
    auto reset = std::async(std::launch::async, [&] { return call("reset_application"); });
    // The close has begun (new requests are refused) but waits for the
    // connection in use: the file is still there and the reset unanswered.
    for (int i = 0; i < 2000 && !pool().is_closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop polls at most 2000 times with 5 ms between checks, about 10 seconds, so a reset
    // that does not begin fails here instead of hanging.
    ASSERT_TRUE(pool().is_closed());
    EXPECT_EQ(reset.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_TRUE(fs::exists(db_file));
    // Returning the connection lets the close finish, and the file removal can follow.
    held.reset();
    EXPECT_EQ(reset.get(), "ok:null");

    EXPECT_FALSE(fs::exists(db_file));
    // SQLite keeps these two companion files in write-ahead mode. Left behind, they could be taken
    // for part of a new database of the same name.
    EXPECT_FALSE(fs::exists(data_dir / "tavrelo.db-wal"));
    EXPECT_FALSE(fs::exists(data_dir / "tavrelo.db-shm"));
    EXPECT_TRUE(fs::exists(data_dir / "gpu_boot_attempt"));  // only the database goes
    EXPECT_THROW(pool().acquire(), helper::database::DatabaseError);

    // Again in the same process, and with the file already gone.
    EXPECT_EQ(call("reset_application"), "ok:null");
}

// The flag readers differ mainly in what a missing or odd text means: two of them answer false
// unless the text matches exactly, and the third answers true unless it is exactly "false".
TEST(SettingValues, ReadersFollowTheirConventions) {
    using O = std::optional<std::string>;
    EXPECT_TRUE(settings::true_flag(O("true")));
    for (O v : {O(), O("True"), O(" true"), O("1"), O("")}) EXPECT_FALSE(settings::true_flag(v));
    EXPECT_TRUE(settings::digit_flag(O("1")));
    for (O v : {O(), O("0"), O("true"), O(" 1")}) EXPECT_FALSE(settings::digit_flag(v));
    EXPECT_FALSE(settings::unless_false(O("false")));
    for (O v : {O(), O("False"), O("0"), O("no"), O(""), O(" false")}) EXPECT_TRUE(settings::unless_false(v));

    // Lowering and trimming are separate jobs. This reader keeps blanks and the other keeps
    // capitals, so a caller gets one treatment or the other.
    EXPECT_EQ(settings::enum_lowered(O("FORCE-GPU")), "force-gpu");
    EXPECT_EQ(settings::enum_lowered(O(" GPU")), " gpu");
    EXPECT_EQ(settings::enum_lowered(O("ÉCLAT")), "Éclat");  // ASCII letters only
    // The first character is a no-break space, so trimming covers more than ASCII blanks.
    EXPECT_EQ(settings::enum_trimmed(O("\u00a0 on\t\n")), "on");
    EXPECT_EQ(settings::enum_trimmed(O("ON")), "ON");
    EXPECT_EQ(settings::enum_trimmed(O()), "");
}

TEST(SettingValues, NumbersParseWholeTextsOnly) {
    struct Case {
        const char* text;
        std::optional<float> expected;
    };
    for (const Case& c : std::vector<Case>{{"-3.25", -3.25f}, {"20", 20.0f}, {"+1.5", 1.5f}, {"1e1", 10.0f},
                                           {"abc", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
                                           {"", std::nullopt}, {"+-1", std::nullopt}, {"1,5", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(settings::parse_float(c.text), c.expected);
    }
    EXPECT_TRUE(std::isinf(*settings::parse_float("inf")));
    // 1e40 is beyond the largest float, about 3.4e38. It becomes infinity instead of being
    // refused.
    EXPECT_TRUE(std::isinf(*settings::parse_float("1e40")));
    // NaN is not equal to itself, so it cannot sit in the table above.
    EXPECT_TRUE(std::isnan(*settings::parse_float("NaN")));

    // The second argument is the largest value accepted. 70000 is over it and gives nothing rather
    // than being cut down to 65535. One leading plus sign is allowed.
    EXPECT_EQ(settings::parse_unsigned("+9000", 65535), 9000u);
    for (const char* bad : {"70000", "-1", "80a", "", "+", "++1", " 80"})
        EXPECT_EQ(settings::parse_unsigned(bad, 65535), std::nullopt) << bad;
}

}  // namespace
}  // namespace tavrelo::test
