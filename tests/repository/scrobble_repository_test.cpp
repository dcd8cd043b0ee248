// The scrobbling store against a real migrated database file, read back
// with the sqlite3 program: the upsert, the status, the queue order, the
// cascades, and credentials that never reach the file in clear.

#include "repository/scrobble/scrobble_repository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "helper/credentials/credential_protection.hpp"
#include "repository/repository_support.hpp"
#include "support/scrobble_fixture.hpp"

namespace tavrelo::test {
namespace {

namespace repo = repository;
using ::testing::ElementsAre;

// A data folder of its own and no session bus: the credential key goes to
// a file of the test.
class ScrobbleStore : public ::testing::Test {
protected:
    // The key location is set before any test can save an account. Members are built before this
    // body runs, so keys_ already has its folder. Only profile 2 is inserted; the tests use
    // profile 1 without adding it.
    ScrobbleStore() {
        use_test_credential_key(keys_.path());
        db.exec("INSERT INTO profil (id, name) VALUES (2, 'Autre')");
    }
    // The key is held outside this object, so it has to be dropped here or the next test would go
    // on with it. The body runs before the members are destroyed, while the key folder still
    // exists.
    ~ScrobbleStore() override { helper::credentials::forget_credential_key_for_tests(); }

    // A listen with only the required fields; album and duration are left absent so that tests can
    // check they stay so.
    static entity::ScrobbleTrack track(std::int64_t at, std::string title = "T") {
        return {.artist = "A", .title = std::move(title), .album = std::nullopt, .duration_ms = std::nullopt,
                .listened_at = at};
    }

    TempDir keys_;
    SchemaDatabase db;
};

// A second save for the same profile and service updates the one row. Token and user name are
// replaced, and passing no key pair clears the old one, so own_key turns false.
TEST_F(ScrobbleStore, ReconnectingReplacesCredentialsAndKeepsTheSwitch) {
    repo::save_scrobble_account(db.pool(), 1, repo::kLastfm, "session-1", "alice", repo::OwnKeyPair{"k1", "s1"});
    // A new account starts with the switch on, so it is turned off first. Otherwise a save that
    // reset it to the default would go unnoticed.
    repo::set_scrobble_now_playing(db.pool(), 1, repo::kLastfm, false);
    repo::save_scrobble_account(db.pool(), 1, repo::kLastfm, "session-2", "alice2", std::nullopt);

    EXPECT_EQ(db.cli("SELECT COUNT(*), now_playing, user_name, api_key IS NULL, api_secret IS NULL FROM "
                     "scrobble_accounts"),
              "1|0|alice2|1|1\n");
    const auto account = repo::get_scrobble_account(db.pool(), 1, repo::kLastfm);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->token, "session-2");
    EXPECT_FALSE(account->now_playing);
    EXPECT_FALSE(account->api_key);
    const auto status = repo::get_scrobble_status(db.pool(), 1, repo::kLastfm);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->own_key);
    EXPECT_FALSE(status->now_playing);
}

TEST_F(ScrobbleStore, TokensAndSecretsAreStoredProtectedAndReadBackClear) {
    repo::save_scrobble_account(db.pool(), 1, repo::kListenbrainz, "lb-clear-token", "bob", std::nullopt);
    repo::save_scrobble_account(db.pool(), 1, repo::kLastfm, "lastfm-clear-session", "alice",
                                repo::OwnKeyPair{"own-key", "own-clear-secret"});
    // In WAL mode fresh writes may still be in the separate log. The checkpoint moves them into
    // the main file; without it the search below could find nothing just because the rows weren't
    // there yet.
    db.db().fetch_all("PRAGMA wal_checkpoint(TRUNCATE)");

    // The raw bytes of the file are searched, not the result of a query, so a clear value left
    // anywhere in the main file would be found.
    std::ifstream in(db.file(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    for (const char* clear : {"lb-clear-token", "lastfm-clear-session", "own-clear-secret"})
        EXPECT_EQ(bytes.str().find(clear), std::string::npos) << clear;
    // Each protected value starts with the same five characters. The account without a key pair
    // has a NULL secret, which prints as an empty last field.
    EXPECT_EQ(db.cli("SELECT service, substr(token, 1, 5), substr(api_secret, 1, 5) FROM scrobble_accounts "
                     "ORDER BY service"),
              "lastfm|tvp1:|tvp1:\nlistenbrainz|tvp1:|\n");

    const auto accounts = repo::list_scrobble_accounts(db.pool(), 1);
    ASSERT_EQ(accounts.size(), 2u);
    // The test doesn't rely on the order of the accounts, so each one is recognised by its
    // service.
    for (const auto& a : accounts) {
        if (a.service == repo::kLastfm) {
            EXPECT_EQ(a.token, "lastfm-clear-session");
            EXPECT_EQ(a.api_key, "own-key");
            EXPECT_EQ(a.api_secret, "own-clear-secret");
        } else {
            EXPECT_EQ(a.token, "lb-clear-token");
        }
    }
    // A value stored in clear by an older build still reads.
    db.exec("UPDATE scrobble_accounts SET token = 'old-clear' WHERE service = 'listenbrainz'");
    EXPECT_EQ(repo::get_scrobble_account(db.pool(), 1, repo::kListenbrainz)->token, "old-clear");
}

// Listens can be queued before an account exists, but the status stays empty until one is saved.
// The counts 3, 5 and 1 differ, so adding up the wrong service or profile would give another
// number than the expected 3.
TEST_F(ScrobbleStore, StatusCountsOnlyItsServiceAndNeedsAnAccount) {
    for (int i = 0; i < 3; ++i) repo::queue_listen(db.pool(), 1, repo::kLastfm, track(100 + i));
    for (int i = 0; i < 5; ++i) repo::queue_listen(db.pool(), 1, repo::kListenbrainz, track(100 + i));
    repo::queue_listen(db.pool(), 2, repo::kLastfm, track(1));
    EXPECT_FALSE(repo::get_scrobble_status(db.pool(), 1, repo::kLastfm));

    repo::save_scrobble_account(db.pool(), 1, repo::kLastfm, "s", "alice", repo::OwnKeyPair{"k", "s"});
    const auto status = repo::get_scrobble_status(db.pool(), 1, repo::kLastfm);
    ASSERT_TRUE(status);
    // The exact text is compared, so the names and the order of the fields are fixed here as well.
    EXPECT_EQ(entity::record::to_json_text(*status),
              R"({"user_name":"alice","now_playing":true,"pending":3,"own_key":true})");
}

TEST_F(ScrobbleStore, BatchesComeOldestFirstAndKeepEveryField) {
    // The product goes up to 119 * 7 = 833, below the modulus, so the times run from 10000 down to
    // 9167 in steps of 7. Insertion order is thus the reverse of the expected order, and a queue
    // read by id would fail.
    for (int i = 0; i < 120; ++i) repo::queue_listen(db.pool(), 1, repo::kLastfm, track(10'000 - i * 7 % 997, std::to_string(i)));
    entity::ScrobbleTrack full{.artist = "Ar", .title = "Ti", .album = "Al", .duration_ms = 215400, .listened_at = 1};
    repo::queue_listen(db.pool(), 1, repo::kLastfm, full);
    // This listen is older than all the others but for another service. If the service weren't
    // filtered, it would be at the front instead of the one at time 1.
    repo::queue_listen(db.pool(), 1, repo::kListenbrainz, track(0));

    const auto batch = repo::next_queued_listens(db.pool(), 1, repo::kLastfm, 50);
    ASSERT_EQ(batch.size(), 50u);
    for (std::size_t i = 1; i < batch.size(); ++i) EXPECT_LE(batch[i - 1].listened_at, batch[i].listened_at);
    EXPECT_EQ(batch.front().listened_at, 1);
    EXPECT_EQ(batch.front().album, "Al");
    EXPECT_EQ(batch.front().duration_ms, 215400);
    // OFFSET 49 skips 49 rows and so gives the fiftieth. After the listen at 1 come 9167, 9174 and
    // so on, which makes it 9167 + 48 * 7 = 9503.
    const auto fiftieth = db.cli("SELECT listened_at FROM scrobble_queue WHERE service = 'lastfm' "
                                 "ORDER BY listened_at LIMIT 1 OFFSET 49");
    EXPECT_EQ(std::to_string(batch.back().listened_at) + "\n", fiftieth);
    // The listen right after the full one has neither field, so values carried over from the row
    // before would show here.
    EXPECT_FALSE(batch[1].album);
    EXPECT_FALSE(batch[1].duration_ms);

    // The queue held 120 listens and the full one for this service; removing one by its id leaves
    // 120.
    repo::delete_queued_listen(db.pool(), batch.front().id);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM scrobble_queue WHERE service = 'lastfm'"), "120\n");
    repo::queue_listen(db.pool(), 2, repo::kLastfm, track(1));
    auto profiles = repo::profiles_with_queued_listens(db.pool());
    // Sorted because the test expects no particular order. Profile 1 has listens for two services
    // and must still be listed once.
    std::sort(profiles.begin(), profiles.end());
    EXPECT_THAT(profiles, ElementsAre(1, 2));
}

// The queue is set up with a neighbour on each side: the same profile with another service, and
// another profile with the same service. Both must survive the removal.
TEST_F(ScrobbleStore, ForgettingAnAccountTakesItsQueueOnlyAndAllOrNothing) {
    repo::save_scrobble_account(db.pool(), 1, repo::kLastfm, "s", "alice", std::nullopt);
    repo::save_scrobble_account(db.pool(), 1, repo::kListenbrainz, "t", "bob", std::nullopt);
    repo::queue_listen(db.pool(), 1, repo::kLastfm, track(1));
    repo::queue_listen(db.pool(), 1, repo::kListenbrainz, track(1));
    repo::queue_listen(db.pool(), 2, repo::kLastfm, track(1));

    // A queue deletion that fails takes the account deletion back with it.
    db.exec("CREATE TRIGGER keep_queue BEFORE DELETE ON scrobble_queue BEGIN SELECT RAISE(ABORT, 'kept'); END");
    // The trigger aborts the deletion of queued listens, so the call must throw and both accounts
    // must still be there. If the two deletions ran outside one transaction, the account could be
    // gone while its listens stayed.
    EXPECT_THROW(repo::forget_scrobble_account(db.pool(), 1, repo::kLastfm), helper::database::DatabaseError);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM scrobble_accounts"), "2\n");
    // The trigger would also block the successful removal below and the cascade at the end.
    db.exec("DROP TRIGGER keep_queue");

    repo::forget_scrobble_account(db.pool(), 1, repo::kLastfm);
    EXPECT_EQ(db.cli("SELECT service FROM scrobble_accounts"), "listenbrainz\n");
    EXPECT_EQ(db.cli("SELECT profil_id, service FROM scrobble_queue ORDER BY profil_id, service"),
              "1|listenbrainz\n2|lastfm\n");

    // Deleting a profile takes its accounts and listens with it.
    repo::save_scrobble_account(db.pool(), 2, repo::kLastfm, "s2", "carol", std::nullopt);
    // No repository call is involved: the rows go because the schema ties them to the profile.
    // SQLite applies foreign keys per connection, so this also depends on how the test's
    // connection was opened.
    db.exec("DELETE FROM profil WHERE id = 2");
    EXPECT_EQ(db.cli("SELECT profil_id, service FROM scrobble_accounts"), "1|listenbrainz\n");
    EXPECT_EQ(db.cli("SELECT profil_id, service FROM scrobble_queue"), "1|listenbrainz\n");
}

}  // namespace
}  // namespace tavrelo::test
