#pragma once
// A migrated database whose settings point the scrobbling services at the
// fake Last.fm and ListenBrainz of the test, with a fake application key
// pair; the credential key lives in a data folder of the test.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "helper/database/sqlite.hpp"
#include "helper/credentials/credential_protection.hpp"
#include "support/fake_scrobblers.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

inline constexpr std::string_view kFakeAppKey = "00112233445566778899aabbccddeeff";
inline constexpr std::string_view kFakeAppSecret = "ffeeddccbbaa99887766554433221100";

// Settings rows that point at `lastfm` and `lb` and store the fake pair
// (the credential key of use_test_credential_key must be in place).
inline void point_scrobblers_at(helper::database::Pool& pool, const FakeLastfm& lastfm, const FakeListenbrainz& lb,
                                bool with_app_pair = true) {
    const auto set = [&pool](std::string_view key, std::string_view value) {
        pool.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)",
                     helper::database::params(key, value));
    };
    set("lastfm_api_url", lastfm.api_url());
    set("lastfm_auth_url", lastfm.auth_url());
    set("listenbrainz_api_url", lb.api_url());
    if (with_app_pair) {
        set("lastfm_api_key", kFakeAppKey);
        // Sealed, as the program stores it: the senders read it back through
        // the credential protection.
        set("lastfm_api_secret", helper::credentials::protect_credential(kFakeAppSecret));
    }
}

// The test's own data folder (for the credential key) and no session bus.
inline void use_test_credential_key(const std::filesystem::path& data_home) {
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    helper::credentials::forget_credential_key_for_tests();
}

class ScrobbleDatabase {
public:
    ScrobbleDatabase() {
        use_test_credential_key(dir_.path() / "data");
        file_ = dir_ / "tavrelo.db";
        std::filesystem::copy_file(migrated_database_template(), file_);
        pool_ = open_test_pool(file_);
        point_scrobblers_at(*pool_, lastfm, lb);
    }
    ~ScrobbleDatabase() {
        pool_->close();
        helper::credentials::forget_credential_key_for_tests();
    }

    helper::database::Pool& pool() { return *pool_; }
    std::shared_ptr<helper::database::Pool> shared_pool() { return pool_; }
    const std::filesystem::path& file() const { return file_; }
    std::string cli(std::string_view sql) const { return sqlite_cli(file_, sql); }
    void exec(std::string_view sql) { pool_->acquire()->execute_script(sql); }

    FakeLastfm lastfm;
    FakeListenbrainz lb;

private:
    TempDir dir_;
    std::filesystem::path file_;
    std::shared_ptr<helper::database::Pool> pool_;
};

// Runs one of the checking scripts beside this file over `lines` (one JSON
// document per line) and answers its output: "ok" when every line passed.
inline std::string run_check_script(std::string_view script, const std::vector<std::string>& lines,
                                    const std::vector<std::string>& args = {}) {
    TempDir dir;
    const auto input = dir / "input.jsonl";
    {
        std::ofstream out(input);
        for (const auto& line : lines) out << line << '\n';
    }
    std::vector<std::string> argv{"/usr/bin/python3", (source_dir() / "tests" / "support" / script).string(),
                                  input.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = run_process(argv);
    std::string out = r.out + r.err;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace tavrelo::test
