/*
 * Checks how credentials are turned into "tvp1:" text and back, and where the key for that lives.
 * The fixture points the data folder at a temporary directory and the session bus at a dead
 * address, so each test starts without a key. Tests then protect a value, forget the key held in
 * the process to act as a fresh run, and read the value back or expect a CredentialError. The last
 * test starts a bus and a mock secret service instead, and follows the key there through the
 * mock's output.
 */
#include "helper/credentials/credential_protection.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/display_support.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
using helper::credentials::CredentialError;
using helper::credentials::protect_credential;
using helper::credentials::unprotect_credential;

// A data folder of its own and no session bus: the key goes to the file.
class CredentialTest : public ::testing::Test {
protected:
    // The environment must be set before anything is protected, since it decides where the key is
    // looked for. Members are built before this body runs, so dir already exists here.
    CredentialTest() {
        ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        // Drops a key left in the process by an earlier test, which would otherwise hide what this
        // folder holds.
        helper::credentials::forget_credential_key_for_tests();
    }
    ~CredentialTest() override { helper::credentials::forget_credential_key_for_tests(); }
    // A missing file gives an empty string rather than a failure, so callers compare with the
    // exact text or size they expect.
    std::string key_file_text() const {
        std::ifstream in(helper::credentials::credential_key_file());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TempDir dir;
};

TEST_F(CredentialTest, ProtectedValuesReadBackAndClearTextStillReads) {
    const std::string secret = "tok\xC3\xA9n-0123456789 \"'\\";
    const std::string a = protect_credential(secret);
    const std::string b = protect_credential(secret);
    EXPECT_TRUE(a.starts_with("tvp1:")) << a;
    EXPECT_NE(a, b);  // a fresh nonce each time
    EXPECT_EQ(a.find("tok"), std::string::npos);
    EXPECT_EQ(unprotect_credential(a), secret);
    EXPECT_EQ(unprotect_credential(b), secret);
    EXPECT_EQ(unprotect_credential(protect_credential("")), "");
    // Only the exact prefix "tvp1:" marks a protected value: without the colon, or in capitals,
    // the text comes back unchanged.
    for (const char* clear : {"", "plain-token", "tvp1", "TVP1:abc"}) EXPECT_EQ(unprotect_credential(clear), clear);

    // Another run of the program reads them with the key it finds.
    helper::credentials::forget_credential_key_for_tests();
    EXPECT_EQ(unprotect_credential(a), secret);
}

TEST_F(CredentialTest, KeyFileIsPrivateAndMadeOnce) {
    protect_credential("x");
    const fs::path file = helper::credentials::credential_key_file();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string first = key_file_text();
    // The "secret-service" mark with its newline is 15 characters, so 65 also shows that the file
    // holds a key and not the mark.
    EXPECT_EQ(first.size(), 65u);
    // Without this the second call could use the key still in memory and would prove nothing about
    // the file.
    helper::credentials::forget_credential_key_for_tests();
    protect_credential("y");
    EXPECT_EQ(key_file_text(), first);  // never replaced
}

TEST_F(CredentialTest, AnAlteredOrForeignValueIsAnErrorNeverEmpty) {
    const std::string good = protect_credential("secret-api-key");
    std::vector<std::string> bad;
    // The prefix fills positions 0 to 4, so 5 is the first character after it; the others fall
    // further in, up to near the end.
    for (std::size_t at : {std::size_t{5}, std::size_t{12}, good.size() / 2, good.size() - 3}) {
        std::string changed = good;
        // An 'A' becomes 'B' and anything else becomes 'A', so the copy differs from the original
        // in each case.
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
        bad.push_back(changed);
    }
    bad.push_back(good.substr(0, good.size() - 4));
    // The prefix alone commits a value to being protected, so a bad remainder must throw and not
    // be returned as clear text.
    bad.push_back("tvp1:");
    bad.push_back("tvp1:!!!!");
    for (const std::string& value : bad) {
        SCOPED_TRACE(value);
        EXPECT_THROW(unprotect_credential(value), CredentialError);
    }

    // With the key gone, the value cannot be read: an error, not a new key's
    // silent garbage or an empty text.
    fs::remove(helper::credentials::credential_key_file());
    // The key in memory would still read the value after the file is removed.
    helper::credentials::forget_credential_key_for_tests();
    EXPECT_THROW(unprotect_credential(good), CredentialError);
}

TEST_F(CredentialTest, KeyMarkedAsInTheSecretServiceIsNeverReplacedByAFile) {
    // Nothing has been protected yet in this test, so the folder may not exist, and an ofstream
    // does not create one.
    fs::create_directories(helper::credentials::credential_key_file().parent_path());
    std::ofstream(helper::credentials::credential_key_file()) << "secret-service\n";
    EXPECT_THROW(protect_credential("x"), CredentialError);  // no service answers here
    EXPECT_EQ(key_file_text(), "secret-service\n");
}

TEST_F(CredentialTest, KeyGoesToTheSecretServiceWhenOneAnswersAndIsReadBackFromThere) {
    using namespace std::chrono_literals;
    if (run_with_timeout({"/usr/bin/python3", "-c", "import dbus, gi"}, {}, 10s).exit_code != 0)
        GTEST_SKIP() << "python3-dbus or python3-gi is not installed";
    SessionBus bus;
    const auto script = (source_dir() / "tests" / "helper" / "credentials" / "secret_service_mock.py").string();
    BackgroundProcess service({"/usr/bin/python3", script}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, dir.path(),
                              "secrets");
    // Searches all the output so far, so a line printed before the call counts too; gives up after
    // 20 seconds.
    auto wait_out = [&](const std::string& text) {
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            if (service.out().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    ASSERT_TRUE(wait_out("ready")) << service.err();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    // No forget is needed after the change of address: the constructor dropped any key and none
    // has been loaded since.
    const std::string stored = protect_credential("server-token");
    EXPECT_TRUE(wait_out("create application=io.tavrelo.desktop-player")) << service.out() << service.err();
    EXPECT_EQ(key_file_text(), "secret-service\n");  // only the mark: the key is not on disk

    helper::credentials::forget_credential_key_for_tests();
    EXPECT_EQ(unprotect_credential(stored), "server-token");
    EXPECT_TRUE(wait_out("get"));

    // The service gone: an error, and no new key in a file.
    service.stop();
    // With the key out of memory and the mock stopped, only the mark in the file is left to go by.
    helper::credentials::forget_credential_key_for_tests();
    EXPECT_THROW(unprotect_credential(stored), CredentialError);
    EXPECT_EQ(key_file_text(), "secret-service\n");
}

}  // namespace
}  // namespace tavrelo::test
