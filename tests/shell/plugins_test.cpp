// The page's plug-ins that need no window: path arithmetic, the opener's
// scopes and the autostart entry, which GIO itself launches.

#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/plugins/autostart.hpp"
#include "shell/plugins/opener_scope.hpp"
#include "shell/plugins/path_plugin.hpp"
#include "shell/plugins/shell_plugins.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tavrelo::shell::plugins {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// Compares the whole answer of a plug-in call as one text: "ok:" before the serialised value or
// "err:" before the message, so one table can expect successes and failures alike. The path,
// opener and notification tests call the plug-ins in this process, and several first redirect the
// data folder, the home folder or the bus through environment variables. The autostart tests write
// real entries and links in a temporary folder, and one of them lets GIO launch the entry to see
// that the program really runs.
std::string answer_text(const commands::Answer& a) {
    return a.ok ? "ok:" + json::serialize(a.value) : "err:" + a.error;
}

TEST(PathPlugin, AnswersLikeThePageExpects) {
    struct Case {
        const char* op;
        const char* args;
        std::string expected;
    };
    // The text after "ok:" is JSON, so strings keep their quotes and booleans have none. In the
    // first row a, b and ../c make a/b/../c, which normalises to a/c. In the second the absolute
    // part /y discards /x before it, and the closing slash of z/ is dropped.
    const Case cases[] = {
        {"join", R"({"paths": ["a", "b", "../c"]})", R"(ok:"a/c")"},
        {"join", R"({"paths": ["/x", "/y", "z/"]})", R"(ok:"/y/z")"},
        {"join", R"({"paths": ["a", 3]})", "err:invalid args `paths` for command `join`"},
        {"normalize", R"({"path": "/a/./b/../c/"})", R"(ok:"/a/c")"},
        {"normalize", R"({"path": ""})", R"(ok:".")"},
        {"is_absolute", R"({"path": "/a"})", "ok:true"},
        {"is_absolute", R"({"path": "a/b"})", "ok:false"},
        {"dirname", R"({"path": "/music/album/01.flac"})", R"(ok:"/music/album")"},
        {"dirname", R"({"path": "/"})", "err:Couldn't get the parent directory"},
        {"extname", R"({"path": "/music/01.FLAC"})", R"(ok:"FLAC")"},
        {"extname", R"({"path": "/music/README"})", "err:Couldn't get the extension of the file"},
        {"basename", R"({"path": "/music/01.flac"})", R"(ok:"01.flac")"},
        {"basename", R"({"path": "/music/01.flac", "ext": ".flac"})", R"(ok:"01")"},
        {"basename", R"({"path": "/music/album/"})", R"(ok:"album")"},
        {"basename", R"({"path": 5})", "err:invalid args `path` for command `basename`"},
        {"resolve_directory", R"({"directory": 14, "path": "../../etc/passwd"})",
         "err:cannot traverse directory, rewrite the path without the use of `../`"},
        {"resolve_directory", R"({"directory": 14, "path": "/etc/passwd"})",
         "err:cannot traverse directory, rewrite the path without the use of `../`"},
        {"resolve_directory", R"({"directory": 999})", "err:unknown path"},
        {"resolve_directory", R"({"directory": "AppData"})", "err:invalid args `directory` for command `resolve_directory`"},
        {"remove", R"({"path": "/"})", "err:plugin:path|remove not allowed"},
    };
    // json::parse throws on malformed text, so the rows expecting an error also hold valid JSON,
    // only with a wrong type or value.
    for (const Case& c : cases) EXPECT_EQ(answer_text(path_plugin(c.op, json::parse(c.args))), c.expected) << c.op << " " << c.args;
}

TEST(PathPlugin, ResolvesTheUsersFolders) {
    test::TempDir dir;
    const char* old = std::getenv("XDG_DATA_HOME");
    // The value is copied because setenv may invalidate the pointer that getenv returned. Later
    // on, old only tells whether the variable was set at all.
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(answer_text(path_plugin("resolve_directory", json::parse(R"({"directory": 14})"))),
              "ok:\"" + (dir.path() / "io.tavrelo.desktop-player").string() + "\"");
    // Neither the application's folder nor covers/a.jpg is ever created here, so resolving works
    // on names and does not need the target to exist.
    EXPECT_EQ(answer_text(path_plugin("resolve_directory", json::parse(R"({"directory": 14, "path": "covers/a.jpg"})"))),
              "ok:\"" + (dir.path() / "io.tavrelo.desktop-player/covers/a.jpg").string() + "\"");
    // A variable that was absent is removed again instead of being left empty. The EXPECT checks
    // above do not return on failure, so this restore is still reached after one.
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    // resolve starts from the working folder.
    EXPECT_EQ(answer_text(path_plugin("resolve", json::parse(R"({"paths": ["x", "..", "y"]})"))),
              "ok:\"" + (fs::current_path() / "y").string() + "\"");
}

TEST(OpenerScope, OnlyMailTelephoneAndWebAddressesOpen) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://musicbrainz.org/release/1", true}, {"http://example.org", true}, {"HTTPS://EXAMPLE.ORG", true},
        {"mailto:someone@example.org", true},        {"tel:+33123456789", true},   {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},              {"ftp://example.org", false}, {"https://", false},
        {"https://a\nb", false},                     {"httpsx://a", false},        {"", false},
        {"/home/me/file", false},                    {"smb://nas/share", false},
    };
    for (const Case& c : cases) EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << c.url;
}

TEST(OpenerScope, PathsAreResolvedBeforeTheScopeCheck) {
    test::TempDir home, outside;
    fs::create_directories(home / "Music/album");
    std::ofstream(outside / "secret.txt") << "x";
    fs::create_symlink(outside.path(), home / "link-out");
    const std::vector<fs::path> roots{home.path()};

    struct Case {
        std::string path;
        std::optional<fs::path> expected;
    };
    // Expected paths are canonical because the function returns the resolved path, not the text it
    // was given. For example, home/Music/../../ begins with home as text but resolves to the
    // parent of home, so it yields nothing.
    const Case cases[] = {
        {home.path().string(), fs::canonical(home.path())},
        {(home / "Music/album").string(), fs::canonical(home / "Music/album")},
        {(home / "Music/../Music/album").string(), fs::canonical(home / "Music/album")},
        {(home / "Music/../../").string(), std::nullopt},
        {(home / "link-out/secret.txt").string(), std::nullopt},
        {outside.path().string(), std::nullopt},
        {(home / "missing").string(), std::nullopt},
        {"Music/album", std::nullopt},
        {"/etc", std::nullopt},
        {home.path().string() + "-other", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(opener_path_in_scope(c.path, roots), c.expected) << c.path;
}

TEST(OpenerScope, RevealShowsNothingOutsideThePathScope) {
    // The scope is the home and the data folder; a file reached from home
    // through a link that leads out of it is outside, and a list with one
    // outside path is refused as a whole.
    test::TempDir home, outside;
    // The scope follows these two variables, so they are set before the plug-in is called. The
    // data folder lies below home, which keeps the second temporary folder outside both.
    test::ScopedEnv env({{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "data").string()}});
    std::ofstream(outside / "secret.txt") << "x";
    fs::create_symlink(outside.path(), home / "link-out");
    const std::string linked = (home / "link-out/secret.txt").string();
    const std::string direct = (outside / "secret.txt").string();
    // The paths go through the JSON serialiser so that any character in them that needs escaping
    // still gives valid arguments. The last entry pairs an allowed folder with an outside file.
    for (const std::string& args :
         {R"({"path": )" + json::serialize(json::string(direct)) + "}",
          R"({"path": )" + json::serialize(json::string(linked)) + "}",
          R"({"paths": [)" + json::serialize(json::string(home.path().string())) + ", " +
              json::serialize(json::string(direct)) + "]}"}) {
        SCOPED_TRACE(args);
        commands::Answer a = opener_plugin("reveal_item_in_dir", json::parse(args));
        EXPECT_FALSE(a.ok);
        // rfind with position 0 can match only at the start, so this tests the prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(a.error.rfind("affichage du chemin refusé : ", 0), 0u) << a.error;
    }
    // A path that does not exist gets a message of its own, distinct from the scope refusal.
    EXPECT_EQ(answer_text(opener_plugin("reveal_item_in_dir", json::parse(R"({"path": "/no/such/file"})"))),
              "err:chemin introuvable : /no/such/file");
}

// Linux keeps one entry per thread of the process in /proc/self/task, so the number of entries is
// the number of threads, the calling one included.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(NotificationPlugin, AFloodOfNotesKeepsOneWorker) {
    // No notification server: every show fails quickly, as it would with a
    // server that is slow to answer, the queue is what bounds the work.
    test::ScopedEnv env(std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    // One note goes out before the count is taken, so that what is started on first use can
    // already be part of the baseline.
    ASSERT_EQ(answer_text(notification_plugin("notify", json::parse(R"({"options": {"title": "first"}})"))), "ok:null");
    // The bus library may start a thread or two of its own on first use;
    // a thread per call would be thousands.
    const std::size_t before = thread_count();
    std::size_t most = before;
    for (int i = 0; i < 10000; ++i) {
        const json::value note = {{"options", {{"title", "Tavrelo"}, {"body", "note " + std::to_string(i)}}}};
        // The answer is ok although the bus address leads nowhere: a note that cannot be shown is
        // not reported to the caller.
        ASSERT_EQ(answer_text(notification_plugin("notify", note)), "ok:null") << i;
        // Taking a count reads a folder in /proc, so it is done at every 50th call only, 200 times
        // over the 10000.
        if (i % 50 == 0) most = std::max(most, thread_count());
    }
    json::array batch;
    for (int i = 0; i < 500; ++i) batch.push_back(json::object{{"title", "batch"}});
    EXPECT_EQ(answer_text(notification_plugin("batch", json::object{{"notifications", batch}})), "ok:null");
    most = std::max(most, thread_count());
    // By now 10001 single notes and a batch of 500 have been accepted. The margin of 3 leaves room
    // for the bus library's own threads but not for one thread per note.
    EXPECT_LE(most, before + 3);
    EXPECT_EQ(answer_text(notification_plugin("notify", json::parse(R"({"options": {}})"))),
              "err:invalid args `options` for command `notify`");
}

// Program paths that need every kind of quoting in a desktop entry, one with
// "%" (GLib looks for the program before it expands "%%").
class AutostartPaths : public ::testing::TestWithParam<const char*> {};

// Runs once per folder name from the list at the end and takes one entry through its whole life:
// absent, enabled, launched, removed.
TEST_P(AutostartPaths, TheEntryStartsTheProgramThroughGioAndGoesAway) {
    const auto text_of = [](const fs::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    test::TempDir dir;
    const fs::path bin = dir / GetParam();
    fs::create_directories(bin);
    const fs::path marker = dir / "started";
    const fs::path program = bin / "tavrelo";
    // The script writes the number of its arguments into the marker, so a 0 found there later
    // shows both that it ran and that the launch passed nothing.
    std::ofstream(program) << "#!/bin/sh\necho \"$#\" > " << test::shell_quote(marker.string()) << "\n";
    chmod(program.c_str(), 0755);

    // The folder config/autostart does not exist yet, so enable has to create it. Both enable and
    // disable report through a string, where an empty one means success.
    Autostart autostart(dir / "config/autostart/io.tavrelo.desktop-player.desktop", program);
    EXPECT_FALSE(autostart.is_enabled());
    EXPECT_EQ(autostart.disable(), "");  // nothing to remove is fine
    ASSERT_EQ(autostart.enable(), "");
    EXPECT_TRUE(autostart.is_enabled());

    GError* error = nullptr;
    GKeyFile* keys = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(keys, autostart.entry().c_str(), G_KEY_FILE_NONE, &error))
        << (error ? error->message : "");
    // The returned string is a new copy that has to be freed, or null when the key is missing.
    // EXPECT_STREQ and g_free both accept null, so a missing key fails the check without a crash.
    char* type = g_key_file_get_string(keys, "Desktop Entry", "Type", nullptr);
    EXPECT_STREQ(type, "Application");
    g_free(type);
    g_key_file_unref(keys);

    // GIO's own reading of the Exec line runs exactly our program, with no argument.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(autostart.entry().c_str());
    ASSERT_NE(info, nullptr) << text_of(autostart.entry());
    // GLib wants a GError pointer to be null on entry; it still is, because the assertion on the
    // load above has passed.
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
    g_object_unref(info);
    // Launching does not wait for the program to finish. The size is checked as well because the
    // shell creates the marker when it sets up the redirection, before echo has written to it.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }, 5s));
    EXPECT_EQ(text_of(marker), "0\n");

    ASSERT_EQ(autostart.disable(), "");
    EXPECT_FALSE(autostart.is_enabled());
    EXPECT_FALSE(fs::exists(autostart.entry()));
}

TEST(Autostart, AnInstalledProgramStartsThroughItsLauncher) {
    test::TempDir dir;
    const fs::path prefix = dir / "usr";
    const fs::path program = prefix / "lib/tavrelo/tavrelo";
    fs::create_directories(program.parent_path());
    fs::create_directories(prefix / "bin");
    std::ofstream(program) << "#!/bin/sh\n";
    // The relative target is read from the folder of the link, so usr/bin/../lib/tavrelo/tavrelo
    // is the program itself. The launcher is then returned as the link's own path, not as what it
    // points to.
    fs::create_symlink("../lib/tavrelo/tavrelo", prefix / "bin/tavrelo");
    EXPECT_EQ(installed_launcher(program), prefix / "bin/tavrelo");

    // A launcher that leads elsewhere, or none, and a program outside the
    // installed layout keep the program's own path.
    const fs::path other = dir / "other/lib/tavrelo/tavrelo";
    fs::create_directories(other.parent_path());
    fs::create_directories(dir / "other/bin");
    std::ofstream(other) << "#!/bin/sh\n";
    EXPECT_EQ(installed_launcher(other), other);
    // A launcher now exists in the matching place, but it leads to the program under usr, so other
    // still keeps its own path: existence alone is not enough.
    fs::create_symlink(program, dir / "other/bin/tavrelo");
    EXPECT_EQ(installed_launcher(other), other);
    // build/tavrelo is never created, so a path outside the layout comes back unchanged without
    // having to exist.
    EXPECT_EQ(installed_launcher(dir / "build/tavrelo"), dir / "build/tavrelo");
}

// The first name holds a space, a dollar sign, double quotes, backquotes and a single backslash,
// which need quoting in an Exec line. The second holds percent signs, where an unescaped %f would
// be taken as a field code and vanish from the path. The third needs no quoting and shows the
// simple case.
INSTANTIATE_TEST_SUITE_P(Autostart, AutostartPaths,
                         ::testing::Values("my $dir \"q\" `b` 100\\x", "100% sure %f %%u", "plain"));

}  // namespace
}  // namespace tavrelo::shell::plugins
