#include "commands/path_fence.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/command.hpp"
#include "commands/handler.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/read_scope.hpp"
#include "service/library/folder_access.hpp"
#include "state.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace cmd = tavrelo::commands;
using tavrelo::test::TempDir;

namespace {

class PathFence : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(tavrelo::test::migrated_database_template(), db_dir / "t.db");
        state.db = tavrelo::test::open_test_pool(db_dir / "t.db");
        fs::create_directories(music.path() / "album");
        std::ofstream(music / "album" / "a.flac") << "fLaC";
        ASSERT_TRUE(tavrelo::test::sqlite_cli(db_dir / "t.db",
                                              "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'M');"
                                              "INSERT INTO library_dirs (library_id, path, name) VALUES (1, '" +
                                                  music.path().string() + "', 'M');")
                        .empty());
        std::ofstream(victim / "KEEP-ME") << "keep";
        std::ofstream(victim / "a.flac") << "fLaC";
    }

    // The refusal of the call, empty when it passes. A key "payload.path"
    // puts the value under "path" of an object under "payload" (a list of
    // one for replace_queue_tracks, as the page sends it).
    std::string judge(std::string_view command, std::string_view key, boost::json::value value, bool from_page = true) {
        boost::json::object args;
        if (const auto dot = key.find('.'); dot != std::string_view::npos) {
            boost::json::object inner;
            inner[key.substr(dot + 1)] = std::move(value);
            if (command == "replace_queue_tracks")
                args[key.substr(0, dot)] = boost::json::array{std::move(inner)};
            else
                args[key.substr(0, dot)] = std::move(inner);
        } else {
            args[key] = std::move(value);
        }
        try {
            cmd::check_call_paths(command, args, &state, from_page);
            return {};
        } catch (const cmd::CommandError& e) {
            return e.what();
        }
    }

    std::string judge_path(std::string_view command, std::string_view key, const std::string& path, bool from_page = true) {
        return judge(command, key, boost::json::value(std::string_view(path)), from_page);
    }

    // A file outside, named through a link to its folder from the victim
    // folder (as a home folder moved to another disk is).
    std::string file_through_linked_folder() {
        std::ofstream(elsewhere / "b.flac") << "fLaC";
        fs::create_symlink(elsewhere.path(), victim / "linked");
        return (victim / "linked" / "b.flac").string();
    }

    TempDir home;
    tavrelo::test::ScopedEnv env{{{"XDG_DATA_HOME", home.path().string()}}};
    TempDir db_dir;
    TempDir music;
    TempDir victim;  // outside every root, never chosen
    TempDir elsewhere;
    tavrelo::state::AppState state;
};

// Every fenced argument of the table, given the victim folder's file (or the
// folder itself), is refused from the page with the text of its use, and let
// through from the test driver; the listener's pick opens it.
TEST_F(PathFence, EveryFencedArgumentRefusesTheOutsideFromThePageUntilChosen) {
    ASSERT_FALSE(cmd::fenced_paths().empty());
    for (const cmd::FencedPath& fenced : cmd::fenced_paths()) {
        SCOPED_TRACE(std::string(fenced.command) + " " + std::string(fenced.key));
        ASSERT_NE(cmd::find_command(fenced.command), nullptr);
        // The fence stats the path and may read the catalogue: never on the
        // caller's thread, which for the page is the window's.
        EXPECT_NE(cmd::find_command(fenced.command)->kind, cmd::CommandKind::sync);
        const bool folder = fenced.use == cmd::PathUse::add_folder || fenced.use == cmd::PathUse::list_folder;
        const TempDir outside;
        std::ofstream(outside / "x.m3u8") << "#EXTM3U\n";
        const fs::path target = folder ? outside.path() : outside / "x.m3u8";
        const bool list = fenced.key == "paths" || fenced.key == "files";
        auto value = [&](const fs::path& p) -> boost::json::value {
            if (list) return boost::json::array{boost::json::value(p.string())};
            return boost::json::value(p.string());
        };
        const std::string refused = judge(fenced.command, fenced.key, value(target));
        const char* prefix = fenced.use == cmd::PathUse::write_file ? "Écriture refusée : "
                             : fenced.use == cmd::PathUse::add_folder || fenced.use == cmd::PathUse::add_file ||
                                       fenced.use == cmd::PathUse::keep_file
                                 ? "Ajout refusé : "
                                 : "Lecture refusée : ";
        EXPECT_EQ(refused.rfind(prefix + target.string() + " (", 0), 0u) << refused;
        EXPECT_EQ(judge(fenced.command, fenced.key, value(target), /*from_page=*/false), "");
        // A ".." form out of a library folder is the same outside.
        EXPECT_NE(judge(fenced.command, fenced.key, value(music / ".." / outside.path().filename() /
                                                           (folder ? "" : "x.m3u8"))),
                  "");
        tavrelo::helper::files::grant_chosen_file(target.string());
        EXPECT_EQ(judge(fenced.command, fenced.key, value(target)), "");
    }
}

TEST_F(PathFence, LibrariesAndTheDataFolderAreReadableButOnlyPicksAreWritten) {
    const fs::path data = home / "io.tavrelo.desktop-player";
    fs::create_directories(data);
    std::ofstream(data / "avatar.png") << "png";
    EXPECT_EQ(judge_path("get_file_tags", "path", (music / "album" / "a.flac").string()), "");
    EXPECT_EQ(judge_path("can_write_tags", "path", (music / "album" / "missing.flac").string()), "");
    EXPECT_EQ(judge_path("profile_avatar_import", "source", (data / "avatar.png").string()), "");
    EXPECT_EQ(judge_path("open_files", "directory", (music / "album").string()), "");
    EXPECT_EQ(judge_path("add_directory", "directory", (music / "album").string()), "");
    // A missing file outside says nothing of what exists there.
    EXPECT_NE(judge_path("resolve_cover_thumbnail", "path", (victim / "none.jpg").string()), "");
    EXPECT_NE(judge_path("resolve_cover_thumbnail", "path", (victim / "KEEP-ME").string()), "");
    // A library's folder is no place to write an export to, nor the data folder.
    EXPECT_NE(judge_path("playlist_export_m3u", "dest", (music / "album" / "x.m3u8").string()), "");
    EXPECT_NE(judge_path("export_settings_and_playlists", "path", (data / "export.json").string()), "");
    EXPECT_NE(judge_path("add_directory", "directory", data.string()), "");
    // A save dialog's target that does not exist yet is chosen all the same.
    tavrelo::helper::files::grant_chosen_file((victim / "new.m3u8").string());
    EXPECT_EQ(judge_path("playlist_export_m3u", "dest", (victim / "new.m3u8").string()), "");
    EXPECT_NE(judge_path("playlist_export_m3u", "dest", (victim / "KEEP-ME").string()), "");
    // A link in a library to a file outside leads outside.
    fs::create_symlink(victim / "a.flac", music / "album" / "out.flac");
    EXPECT_NE(judge_path("read_track_tags", "path", (music / "album" / "out.flac").string()), "");
    EXPECT_NE(judge("add_files", "files", boost::json::array{boost::json::value((music / "album" / "out.flac").string())}), "");
    // A file added alone is read where it lies.
    std::ofstream(victim / "alone.flac") << "fLaC";
    EXPECT_NE(judge_path("read_track_tags", "path", (victim / "alone.flac").string()), "");
    ASSERT_TRUE(tavrelo::test::sqlite_cli(db_dir / "t.db",
                                          "INSERT INTO library_files (id, library_id, path, filename) VALUES ('f1', 1, '" +
                                              (victim / "alone.flac").string() + "', 'alone.flac');")
                    .empty());
    EXPECT_EQ(judge_path("read_track_tags", "path", (victim / "alone.flac").string()), "");
    EXPECT_NE(judge_path("open_files", "directory", victim.path().string()), "");
    // Added alone through a linked folder, it is read by the name it was
    // added under, not by another.
    const std::string through_link = file_through_linked_folder();
    EXPECT_NE(judge_path("read_track_tags", "path", through_link), "");
    ASSERT_TRUE(tavrelo::test::sqlite_cli(db_dir / "t.db",
                                          "INSERT INTO library_files (id, library_id, path, filename) VALUES ('f2', 1, '" +
                                              through_link + "', 'b.flac');")
                    .empty());
    EXPECT_EQ(judge_path("read_track_tags", "path", through_link), "");
    EXPECT_NE(judge_path("read_track_tags", "path", (elsewhere / "b.flac").string()), "");
    // Remote tracks name no file here.
    EXPECT_EQ(judge_path("get_file_tags", "path", "remote://1/track/9"), "");
    EXPECT_NE(judge_path("get_file_tags", "path", "relative/a.flac"), "");
    EXPECT_NE(judge_path("get_file_tags", "path", "file://" + (victim / "a.flac").string()), "");
}

// For every caller: a NUL, and a path of the wrong kind, before any open.
TEST_F(PathFence, NulsDevicesFifosAndFoldersAreRefusedForEveryCaller) {
    const fs::path fifo = music / "album" / "x.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", music / "album" / "zero.jpg");
    for (bool page : {true, false}) {
        SCOPED_TRACE(page ? "page" : "driver");
        EXPECT_EQ(judge_path("profile_avatar_import", "source", fifo.string(), page),
                  "Lecture refusée : " + fifo.string() + " (pas un fichier ordinaire)");
        EXPECT_EQ(judge_path("profile_avatar_import", "source", (music / "album" / "zero.jpg").string(), page),
                  "Lecture refusée : " + (music / "album" / "zero.jpg").string() + " (pas un fichier ordinaire)");
        EXPECT_NE(judge_path("read_track_tags", "path", (music / "album").string(), page), "");
        EXPECT_NE(judge_path("open_files", "directory", (music / "album" / "a.flac").string(), page), "");
        EXPECT_NE(judge_path("playlist_export_m3u", "dest", (music / "album").string(), page), "");
        const std::string with_nul = (victim / "x.m3u").string() + std::string("\0.txt", 5);
        EXPECT_EQ(judge_path("playlist_export_m3u", "dest", with_nul, page),
                  "Écriture refusée : " + (victim / "x.m3u").string() + " (caractère nul dans le chemin)");
        EXPECT_NE(judge("add_files", "files", boost::json::array{boost::json::value(std::string_view(with_nul))}, page), "");
        // The player never opens a FIFO, even one its queue names.
        EXPECT_EQ(judge_path("open_file", "path", fifo.string(), page),
                  "Lecture refusée : " + fifo.string() + " (pas un fichier ordinaire)");
    }
}

// The player opens what the lists the program keeps name (a loose file
// picked in an earlier run and left in the queue), and those lists take
// from the page only what it may read already, or what they hold.
TEST_F(PathFence, ThePlayerOpensWhatItsListsKeepAndTheyKeepOnlyWhatThePageMayRead) {
    const std::string outside = (victim / "a.flac").string();
    for (const char* command : {"open_file", "play_file", "set_next_track"})
        EXPECT_EQ(judge_path(command, "path", outside).rfind("Lecture refusée : " + outside + " (", 0), 0u) << command;
    const auto payload = [](const std::string& path) { return boost::json::object{{"path", path}, {"title", "T"}}; };
    EXPECT_NE(judge("add_queue_track", "payload", payload(outside)), "");
    EXPECT_NE(judge("replace_queue_tracks", "payload",
                    boost::json::array{payload((music / "album" / "a.flac").string()), payload(outside)}),
              "");
    EXPECT_NE(judge_path("insert_recent_file", "path", outside), "");
    EXPECT_NE(judge_path("add_track_liked", "path", outside), "");
    EXPECT_NE(judge("create_library_cache", "payload", payload(outside)), "");
    EXPECT_EQ(judge("replace_queue_tracks", "payload", boost::json::array{payload((music / "album" / "a.flac").string())}),
              "");
    EXPECT_EQ(judge("add_queue_track", "payload", payload("remote://3/track/7")), "");

    // Each list, holding the file, opens it to the player and takes it again.
    const std::string inserts[] = {
        "INSERT INTO queue_tracks (queue_id, profil_id, position, path, title) VALUES ('q1', 1, 0, '" + outside + "', 'T')",
        "INSERT INTO recent_files (profil_id, path, last_played_at) VALUES (1, '" + outside + "', '2026-12-01T10:00:00Z')",
        "INSERT INTO track_liked (profil_id, path) VALUES (1, '" + outside + "')",
        "INSERT INTO library_cache (path, title) VALUES ('" + outside + "', 'T')",
    };
    for (const std::string& insert : inserts) {
        SCOPED_TRACE(insert);
        ASSERT_TRUE(tavrelo::test::sqlite_cli(db_dir / "t.db", insert + ";").empty());
        EXPECT_EQ(judge_path("open_file", "path", outside), "");
        EXPECT_EQ(judge_path("set_next_track", "path", outside), "");
        EXPECT_EQ(judge("replace_queue_tracks", "payload", boost::json::array{payload(outside)}), "");
        EXPECT_EQ(judge_path("insert_recent_file", "path", outside), "");
        // The list opens that path alone: not the folder's other files, not
        // a link or ".." form that names it.
        EXPECT_NE(judge_path("open_file", "path", (victim / "KEEP-ME").string()), "");
        EXPECT_NE(judge_path("open_file", "path", (music / ".." / victim.path().filename() / "a.flac").string()), "");
        ASSERT_TRUE(tavrelo::test::sqlite_cli(db_dir / "t.db",
                                              "DELETE FROM queue_tracks; DELETE FROM recent_files; DELETE FROM track_liked;"
                                              "DELETE FROM library_cache;")
                        .empty());
        EXPECT_NE(judge_path("open_file", "path", outside), "");
    }
    // A file chosen in an earlier run through a linked folder (a home
    // folder moved to another disk) is kept as it was named, and opens by
    // that name; the link's other names do not.
    const std::string through_link = file_through_linked_folder();
    EXPECT_NE(judge_path("open_file", "path", through_link), "");
    ASSERT_TRUE(tavrelo::test::sqlite_cli(db_dir / "t.db",
                                          "INSERT INTO queue_tracks (queue_id, profil_id, position, path, title) VALUES "
                                          "('q2', 1, 0, '" + through_link + "', 'T');")
                    .empty());
    EXPECT_EQ(judge_path("open_file", "path", through_link), "");
    EXPECT_NE(judge_path("open_file", "path", (victim / "linked" / ".." / "a.flac").string()), "");
}

// A library moves without a pick only to the mount the program itself
// suggested for its folder in this run.
TEST_F(PathFence, ALibraryMovesToTheSuggestedRemountAlone) {
    const TempDir mounts;
    const fs::path gvfs = mounts / "gvfs";
    const fs::path old_root = gvfs / "smb-share:server=nas,share=musique";
    const fs::path new_root = gvfs / "smb-share:server=nas.local,share=musique";
    fs::create_directories(new_root / "album");
    const auto relocation = [&](const fs::path& to) {
        boost::json::object args;
        args["oldRoot"] = old_root.string();
        args["newRoot"] = to.string();
        try {
            cmd::check_call_paths("relocate_library_root", args, &state, true);
            return std::string();
        } catch (const cmd::CommandError& e) {
            return std::string(e.what());
        }
    };
    EXPECT_NE(relocation(new_root), "");
    const auto suggestion = tavrelo::service::library::remount_suggestion((old_root / "album").string());
    ASSERT_TRUE(suggestion);
    ASSERT_EQ(suggestion->new_root, new_root.string());
    EXPECT_EQ(relocation(new_root), "");
    EXPECT_NE(relocation(victim.path()), "");
}

}  // namespace
