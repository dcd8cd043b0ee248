/*
 * Exercises the profile commands from creation to deletion, checking the JSON answer, the rows in
 * the database and the avatar files on disk. Requests go in through the fixture's call or invoke,
 * and cli then reads the tables with plain SQL, so an answer that disagrees with the stored data
 * is noticed. The default profile has id 1, so the first profile a test creates gets id 2, and
 * many payloads rely on that. The avatar tests place real files inside and outside the avatar
 * folder and watch which ones survive an update or a deletion. The last test checks the folder
 * rule by itself, without a database.
 */
#include "commands/app/profil_command.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>

#include "commands/app/app_support.hpp"
#include "core/avatar/avatar_files.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;

using ProfilCommandTest = AppCommandTest;

// The result includes the surrounding quotes and any escapes, so it can be spliced into a payload
// as a complete JSON value.
std::string json_text(std::string_view s) { return boost::json::serialize(boost::json::string(s)); }

// Creates a small placeholder file and returns its path, so that a test can declare and create it
// in one step.
fs::path touch(const fs::path& file) {
    // An output stream does not create missing directories, so the parents have to come first.
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the path is returned.
    std::ofstream(file) << "jpeg";
    return file;
}

TEST_F(ProfilCommandTest, FreshDatabaseHoldsTheDefaultAdminProfile) {
    // The text stops just after the opening quote of created_at, whose value changes from run to
    // run. The check on the ending picks up again at the closing quote.
    const std::string expected_prefix =
        R"({"id":1,"name":"Default","avatar":null,"color":"#22c55e","bio":null,"role":"admin","is_active":true,"created_at":")";
    std::string all = call("get_all_profiles");
    ASSERT_EQ(all.rfind("ok:[" + expected_prefix, 0), 0u) << all;
    EXPECT_TRUE(all.ends_with(R"(","updated_at":null}])")) << all;
    EXPECT_EQ(invoke("get_all_profiles"), all);
    // The list answer is "ok:[", one object and "]". Skipping 4 characters and taking 5 fewer than
    // the full length leaves the bare object, which must equal what the single read returns.
    EXPECT_EQ(call("get_profile", R"({"profilId":1})"), "ok:" + all.substr(4, all.size() - 5));
}

TEST_F(ProfilCommandTest, CreateUpdateAndTheirTexts) {
    // An empty name, a colour that is no colour and an unknown key are all accepted here, so this
    // command checks types and presence but not meaning.
    std::string created = call("create_profile", R"({"payload":{"name":"","color":"any text","extra":[1]}})");
    ASSERT_EQ(created.rfind(R"(ok:{"id":2,"name":"","avatar":null,"color":"any text","bio":null,"role":"user","is_active":true,)", 0), 0u)
        << created;
    // The line begins with a bar because the first column is the empty name. A fresh row has no
    // update time.
    EXPECT_EQ(cli("SELECT name, avatar IS NULL, role, is_active, updated_at IS NULL FROM profil WHERE id = 2"),
              "|1|user|1|1\n");

    // The payload carries no role, and the query below checks that the stored role is still "user"
    // after the update.
    std::string updated = call("update_profile", R"({"payload":{"id":2,"name":"Léa","avatar":"/x/a.jpg","color":"#fff"}})");
    EXPECT_NE(updated.find(R"("name":"Léa","avatar":"/x/a.jpg","color":"#fff")"), std::string::npos) << updated;
    EXPECT_EQ(updated.find(R"("updated_at":null)"), std::string::npos) << updated;
    EXPECT_EQ(cli("SELECT updated_at IS NOT NULL, role FROM profil WHERE id = 2"), "1|user\n");

    const std::string no_rows = "no rows returned by a query that expected to return at least one row";
    EXPECT_EQ(call("get_profile", R"({"profilId":99})"), "Lecture du profil impossible : " + no_rows);
    EXPECT_EQ(call("update_profile", R"({"payload":{"id":99,"name":"n","color":"c"}})"),
              "Modification du profil impossible : " + no_rows);
    // Unlike reading and updating, deleting an id that does not exist succeeds, so repeating a
    // deletion is harmless to the caller.
    EXPECT_EQ(call("delete_profile", R"({"profilId":99})"), "ok:null");
    EXPECT_EQ(cli("SELECT count(*) FROM profil"), "2\n");
}

TEST_F(ProfilCommandTest, ANameAnotherProfileCarriesIsRefusedInFrenchAndWritesNothing) {
    ASSERT_EQ(call("create_profile", R"({"payload":{"name":"Élodie","color":"c"}})").rfind("ok:", 0), 0u);
    ASSERT_EQ(call("create_profile", R"({"payload":{"name":"Marc","color":"c"}})").rfind("ok:", 0), 0u);
    const std::string taken = "Un profil porte déjà ce nom";
    // The same name up to surrounding blanks and letter case, accented
    // capitals included, is the same name.
    for (const char* name : {"Default", "default", " Élodie ", "éLODIE", "MARC\\t"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call("create_profile", std::string(R"({"payload":{"name":")") + name + R"(","color":"c"}})"), taken);
    }
    // Profile 3 asks for the name of profile 2 in another casing. The payload also carries a new
    // colour, so the table read below would show a partial write: the colour of profile 3 must
    // still be "c".
    EXPECT_EQ(call("update_profile", R"({"payload":{"id":3,"name":"élodie","color":"#000"}})"), taken);
    EXPECT_EQ(cli("SELECT id, name, color FROM profil ORDER BY id"), "1|Default|#22c55e\n2|Élodie|c\n3|Marc|c\n");

    // A profile keeps its own name under another casing, and a free name is taken.
    EXPECT_EQ(call("update_profile", R"({"payload":{"id":3,"name":"marc","color":"#000"}})").rfind("ok:", 0), 0u);
    // The order matters. Renaming profile 2 releases "Élodie", and only then can the next line
    // create a profile with that name.
    EXPECT_EQ(call("update_profile", R"({"payload":{"id":2,"name":"Élodie B.","color":"c"}})").rfind("ok:", 0), 0u);
    EXPECT_EQ(call("create_profile", R"({"payload":{"name":"Élodie","color":"c"}})").rfind("ok:", 0), 0u);
    // The inner query fixes the row order before the names are joined, which makes the text
    // predictable.
    EXPECT_EQ(cli("SELECT group_concat(name, ',') FROM (SELECT name FROM profil ORDER BY id)"), "Default,Élodie B.,marc,Élodie\n");
}

TEST_F(ProfilCommandTest, ANewProfileHasAQueueFromItsFirstUse) {
    ASSERT_EQ(call("create_profile", R"({"payload":{"name":"Léa","color":"#fff"}})").rfind(R"(ok:{"id":2,)", 0), 0u);
    // No queue was saved for this profile, yet the read succeeds with defaults: no tracks and a
    // current index of -1.
    EXPECT_EQ(call("get_queue", R"({"profilId":2})"),
              R"(ok:{"profilId":2,"currentIndex":-1,"isShuffled":false,"repeatMode":"off","tracks":[]})");
    // Its entries can be stored, and they stay its own.
    EXPECT_EQ(call("replace_queue_tracks",
                   R"({"profilId":2,"payload":[{"queueId":"q1","profilId":2,"position":0,"path":"/m/a.flac","title":"A"}]})"),
              "ok:null");
    EXPECT_EQ(cli("SELECT profil_id, path FROM queue_tracks"), "2|/m/a.flac\n");
}

TEST_F(ProfilCommandTest, BadPayloadsAreArgumentErrorsAndWriteNothing) {
    // In order: a missing colour, a null colour, a repeated key and a missing name. A repeated key
    // is refused rather than letting the last value win.
    for (const char* args : {R"({"payload":{"name":"a"}})", R"({"payload":{"name":"a","color":null}})",
                             R"({"payload":{"name":"a","color":"c","color":"d"}})", R"({"payload":{"color":"c"}})"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(call("create_profile", args).rfind("invalid args `payload` for command `create_profile`", 0), 0u);
    }
    // An id must be a whole number within signed 64 bits. 9223372036854775808 is 2^63, one more
    // than the largest such value, and must not wrap round to a negative id.
    for (const char* args : {R"({"payload":{"id":2.5,"name":"a","color":"c"}})",
                             R"({"payload":{"id":9223372036854775808,"name":"a","color":"c"}})",
                             R"({"payload":{"name":"a","color":"c"}})"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(call("update_profile", args).rfind("invalid args `payload` for command `update_profile`", 0), 0u);
    }
    EXPECT_EQ(call("get_profile", R"({"profilId":1.5})").rfind("invalid args `profilId` for command `get_profile`", 0),
              0u);
    EXPECT_EQ(call("delete_profile", R"({"profilId":"2"})").rfind("invalid args `profilId`", 0), 0u);
    // Only the default profile remains, so none of the refused requests left a row behind.
    EXPECT_EQ(cli("SELECT count(*) FROM profil"), "1\n");
}

TEST_F(ProfilCommandTest, ProfileOneIsRefusedInFrench) {
    // The file lies in the avatar folder, where deleting a profile does remove images. Its
    // survival shows that the refusal leaves the disk alone as well as the row.
    const fs::path avatar = touch(core::avatar::avatars_dir() / "default.jpg");
    pool().execute("UPDATE profil SET avatar = ? WHERE id = 1", helper::database::params(avatar.string()));
    EXPECT_EQ(call("delete_profile", R"({"profilId":1})"), "Impossible de supprimer le profil administrateur");
    EXPECT_EQ(cli("SELECT count(*) FROM profil WHERE id = 1"), "1\n");
    EXPECT_TRUE(fs::exists(avatar));
}

TEST_F(ProfilCommandTest, AvatarFilesGoOnlyWhenTheRowStopsNamingThem) {
    const fs::path dir = core::avatar::avatars_dir();
    const fs::path first = touch(dir / "first.jpg");
    const fs::path second = touch(dir / "second.jpg");
    const fs::path outside = touch(root / "pictures" / "mine.jpg");
    const fs::path sneaky = touch(root / "data" / "victim.jpg");
    // This text begins with the avatar folder but steps back out of it through "..", so a plain
    // comparison of leading characters would accept it.
    const std::string dotted = (dir / ".." / "victim.jpg").string();

    // The literals around the path hold no quotes of their own, because json_text supplies them.
    ASSERT_EQ(call("create_profile", R"({"payload":{"name":"a","avatar":)" + json_text(first.string()) +
                                         R"(,"color":"c"}})")
                  .rfind("ok:", 0),
              0u);
    // Rewrites profile 2 with another avatar and leaves the name and colour as they were. An empty
    // optional is sent as a JSON null, which clears the avatar.
    auto update = [&](const std::optional<std::string>& avatar) {
        std::string a = avatar ? json_text(*avatar) : "null";
        return call("update_profile", R"({"payload":{"id":2,"name":"a","avatar":)" + a + R"(,"color":"c"}})");
    };
    ASSERT_EQ(update(first.string()).rfind("ok:", 0), 0u);  // same text: kept
    EXPECT_TRUE(fs::exists(first));
    ASSERT_EQ(update(second.string()).rfind("ok:", 0), 0u);  // replaced: the old one goes
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    ASSERT_EQ(update(std::nullopt).rfind("ok:", 0), 0u);  // cleared
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(cli("SELECT avatar IS NULL FROM profil WHERE id = 2"), "1\n");

    // Paths outside the folder, or climbing out of it, are never removed.
    ASSERT_EQ(update(outside.string()).rfind("ok:", 0), 0u);
    // Each step drops the path stored before it. This update drops the outside picture, and the
    // deletion further down drops the dotted path, so both unwanted removals get their chance to
    // happen.
    ASSERT_EQ(update(dotted).rfind("ok:", 0), 0u);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(call("delete_profile", R"({"profilId":2})"), "ok:null");
    EXPECT_TRUE(fs::exists(sneaky));
}

// A path can contain no ".." and still lead elsewhere through a link. One link replaces a
// directory in the middle of the path and the other is the last component, so both forms are
// covered.
TEST_F(ProfilCommandTest, SymbolicLinksInTheAvatarFolderLeadNothingOutOfIt) {
    const fs::path dir = core::avatar::avatars_dir();
    const fs::path elsewhere = root / "elsewhere";
    const fs::path through_dir = touch(elsewhere / "victim.jpg");
    const fs::path through_file = touch(elsewhere / "linked.jpg");
    // The files above were created elsewhere, so the avatar folder may not exist yet, and a link
    // cannot be created in a missing directory.
    fs::create_directories(dir);
    fs::create_directory_symlink(elsewhere, dir / "link");
    fs::create_symlink(through_file, dir / "linked.jpg");

    ASSERT_EQ(call("create_profile", R"({"payload":{"name":"a","avatar":)" +
                                         json_text((dir / "link" / "victim.jpg").string()) + R"(,"color":"c"}})")
                  .rfind("ok:", 0),
              0u);
    // Replacing the avatar makes the row stop naming the path through the linked directory.
    // Deleting the profile later does the same for the linked file.
    ASSERT_EQ(call("update_profile", R"({"payload":{"id":2,"name":"a","avatar":)" +
                                         json_text((dir / "linked.jpg").string()) + R"(,"color":"c"}})")
                  .rfind("ok:", 0),
              0u);
    EXPECT_TRUE(fs::exists(through_dir));
    EXPECT_EQ(call("delete_profile", R"({"profilId":2})"), "ok:null");
    EXPECT_TRUE(fs::exists(through_file));
    // The existence check follows links and so speaks for the target. This one looks at the link
    // itself, which must also remain.
    EXPECT_TRUE(fs::is_symlink(dir / "linked.jpg"));
}

TEST_F(ProfilCommandTest, DeletingAProfileTakesItsDataAndItsAvatar) {
    const fs::path avatar = touch(core::avatar::avatars_dir() / "p.jpg");
    ASSERT_EQ(call("create_profile", R"({"payload":{"name":"b","avatar":)" + json_text(avatar.string()) +
                                         R"(,"color":"c"}})")
                  .rfind("ok:", 0),
              0u);
    // The second row belongs to profile 1. It must outlive the deletion, which shows that the
    // cleanup is limited to one profile.
    pool().execute("INSERT INTO library (profil_id, name) VALUES (2, 'lib'), (1, 'kept')");
    pool().execute("INSERT INTO playlists (profil_id, name) VALUES (2, 'pl')");
    pool().execute("INSERT INTO track_liked (profil_id, path) VALUES (2, '/a.flac')");
    pool().execute("INSERT INTO radio_stations (profil_id, name, stream_url) VALUES (2, 'r', 'http://x')");
    pool().execute("INSERT INTO podcasts (profil_id, feed_url, title) VALUES (2, 'http://f', 't')");
    pool().execute("INSERT INTO scrobble_accounts (profil_id, service, token, user_name) VALUES (2, 's', 't', 'u')");
    // An inactive profile leaves the list but can still be read by id, and the deletion below must
    // work on it too.
    pool().execute("UPDATE profil SET is_active = 0 WHERE id = 2");
    EXPECT_EQ(call("get_all_profiles").find(R"("id":2)"), std::string::npos);
    EXPECT_NE(call("get_profile", R"({"profilId":2})").find(R"("is_active":false)"), std::string::npos);

    EXPECT_EQ(invoke("delete_profile", R"({"profilId":2})"), "ok:null");
    // Counts cannot be negative, so the sum is 0 only when each table holds nothing for profile 2.
    // The queue state is included although this test stored none itself.
    EXPECT_EQ(cli("SELECT (SELECT count(*) FROM library WHERE profil_id = 2) + (SELECT count(*) FROM playlists WHERE "
                  "profil_id = 2) + (SELECT count(*) FROM track_liked WHERE profil_id = 2) + (SELECT count(*) FROM "
                  "radio_stations WHERE profil_id = 2) + (SELECT count(*) FROM podcasts WHERE profil_id = 2) + "
                  "(SELECT count(*) FROM scrobble_accounts WHERE profil_id = 2) + (SELECT count(*) FROM queue_state "
                  "WHERE profil_id = 2) + (SELECT count(*) FROM profil WHERE id = 2)"),
              "0\n");
    EXPECT_FALSE(fs::exists(avatar));
    EXPECT_EQ(cli("SELECT count(*) FROM library WHERE profil_id = 1"), "1\n");
}

// The row is inserted directly because the role is spelled with a capital, which the reader does
// not accept. One such row makes the list fail as a whole instead of being skipped, and the
// message names the value.
TEST_F(ProfilCommandTest, AWrongCaseRoleFailsTheWholeList) {
    pool().execute("INSERT INTO profil (name, role) VALUES ('x', 'Admin')");
    std::string answer = call("get_all_profiles");
    EXPECT_EQ(answer.rfind("Lecture des profils impossible : ", 0), 0u) << answer;
    EXPECT_NE(answer.find("invalid value \"Admin\" for enum ProfilRole"), std::string::npos) << answer;
}

TEST(AvatarFolder, OnlyPathsBelowTheFolderCount) {
    const fs::path folder = "/data/app/avatars";
    struct Case {
        const char* path;
        bool inside;
    };
    // Paths are compared by whole components: a doubled slash changes nothing, while "avatarsX" is
    // a different folder despite its matching start. The folder is not inside itself. Any ".."
    // disqualifies a path, even "x/../a.jpg", which would end up inside again.
    for (const Case& c : std::vector<Case>{{"/data/app/avatars/a.jpg", true},
                                           {"/data/app/avatars//sub/a.jpg", true},
                                           {"/data/app/avatars", false},
                                           {"/data/app/avatars/", false},
                                           {"/data/app/avatars/../a.jpg", false},
                                           {"/data/app/avatars/x/../a.jpg", false},
                                           {"/data/app/avatarsX/a.jpg", false},
                                           {"data/app/avatars/a.jpg", false},
                                           {"/other/a.jpg", false}}) {
        EXPECT_EQ(core::avatar::lies_in_folder(c.path, folder), c.inside) << c.path;
    }
}

}  // namespace
}  // namespace tavrelo::test
