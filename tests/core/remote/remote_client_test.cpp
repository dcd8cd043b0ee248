/*
 * Checks how a client for a media server is built from stored credentials, along with the small
 * helpers around it: the kind read from text, addresses moved to another host, numbers taken from
 * XML and messages sorted by whether the server was reached. The first tests call these functions
 * directly, mostly through tables of inputs and expected answers. The StoredAccounts tests go the
 * whole way: insert() writes a row into a real database and load() has load_server_client read it,
 * unseal its secrets and build the client. No server is contacted.
 */
#include "core/remote/client.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "helper/database/sqlite.hpp"
#include "helper/credentials/credential_protection.hpp"
#include "service/server/server_client.hpp"
#include "support/test_support.hpp"
#include "support/remote_checks.hpp"

namespace remote = tavrelo::core::remote;
namespace helper = tavrelo::helper;
using remote::RemoteFailure;
using remote::ServerKind;
using tavrelo::test::TempDir;

using tavrelo::test::failure_of;

namespace {

TEST(RemoteClient, KindFromItsText) {
    // Case is ignored but spaces are not: "DLNA" is recognised while "dlna " is not. Text that
    // matches neither DLNA nor Jellyfin falls back to Subsonic, so server names such as
    // "navidrome" need no entry of their own.
    const std::pair<const char*, ServerKind> cases[] = {
        {"DLNA", ServerKind::Dlna},          {"JellyFin", ServerKind::Jellyfin}, {"dlna ", ServerKind::Subsonic},
        {"", ServerKind::Subsonic},          {"subsonic", ServerKind::Subsonic}, {" jellyfin", ServerKind::Subsonic},
        {"navidrome", ServerKind::Subsonic},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(remote::parse_server_kind(text), kind) << text;
    EXPECT_EQ(remote::server_kind_text(ServerKind::Dlna), "dlna");
}

TEST(RemoteClient, CredentialsEachKindNeeds) {
    using O = std::optional<std::string>;
    const O none;
    // API key wins for Subsonic, and no user name is kept with it.
    auto key = remote::build_remote_client(ServerKind::Subsonic, "http://s", "ann", O("t"), O("s"), O(""), none);
    ASSERT_TRUE(std::holds_alternative<remote::SubsonicClient>(key));
    const auto& auth = std::get<remote::SubsonicClient>(key).auth;
    ASSERT_TRUE(std::holds_alternative<remote::SubsonicApiKeyAuth>(auth));
    EXPECT_EQ(std::get<remote::SubsonicApiKeyAuth>(auth).api_key, "");

    // With no API key, a token and its salt together give the token login, and here the user name
    // is kept, since the server needs it to check the token.
    auto token = remote::build_remote_client(ServerKind::Subsonic, "http://s", "ann", O("t"), O("s"), none, none);
    const auto& t = std::get<remote::SubsonicTokenAuth>(std::get<remote::SubsonicClient>(token).auth);
    EXPECT_EQ(t.username, "ann");
    EXPECT_EQ(t.token, "t");
    EXPECT_EQ(t.salt, "s");
    // A token with no salt is the password of a server that takes no token.
    auto password = remote::build_remote_client(ServerKind::Subsonic, "http://127.0.0.1:4040", "ann", O("pw"), none, none, none);
    const auto& p = std::get<remote::SubsonicPasswordAuth>(std::get<remote::SubsonicClient>(password).auth);
    EXPECT_EQ(p.username, "ann");
    EXPECT_EQ(p.password, "pw");

    // The key wins over the token for Jellyfin as well, and the flag records which of the two was
    // kept. The user id is needed either way.
    auto both = remote::build_remote_client(ServerKind::Jellyfin, "http://j", "", O("tok"), none, O("key"), O("u1"));
    const auto& j = std::get<remote::JellyfinClient>(both);
    EXPECT_EQ(j.token, "key");
    EXPECT_TRUE(j.token_is_api_key);
    EXPECT_EQ(j.user_id, "u1");

    // DLNA takes no credentials; the address is that of the device description and is kept as
    // given.
    auto dlna = remote::build_remote_client(ServerKind::Dlna, "http://d/desc.xml", "", none, none, none, none);
    EXPECT_EQ(std::get<remote::DlnaClient>(dlna).description_url, "http://d/desc.xml");

    // Builds a client from one incomplete set and returns the text of its failure. The address and
    // user name are filled in, so the credentials are what is lacking.
    const auto missing = [&](ServerKind kind, O tok, O salt, O api, O user) {
        return failure_of([&] { remote::build_remote_client(kind, "http://x", "u", tok, salt, api, user); });
    };
    // Four incomplete sets: a salt without its token, a Jellyfin key without a user id, a Jellyfin
    // token without one, and a user id with no token or key, where the salt does not help.
    EXPECT_EQ(missing(ServerKind::Subsonic, none, O("s"), none, none), remote::kMissingCredentials);
    EXPECT_EQ(missing(ServerKind::Jellyfin, none, none, O("key"), none), remote::kMissingCredentials);
    EXPECT_EQ(missing(ServerKind::Jellyfin, O("tok"), none, none, none), remote::kMissingCredentials);
    EXPECT_EQ(missing(ServerKind::Jellyfin, none, O("s"), none, O("u")), remote::kMissingCredentials);
}

TEST(RemoteClient, RebaseMovesOnlyTheHostOnTheSamePort) {
    const struct {
        const char* reference;
        const char* candidate;
        const char* expected;
    } cases[] = {
        {"http://10.0.0.5:8200/desc.xml", "http://nas.local:8200/ctl?x=1#f", "http://10.0.0.5:8200/ctl?x=1#f"},
        {"http://a/desc.xml", "http://B:80/x", "http://a/x"},
        {"http://a:8200/d", "http://b:9000/x", "http://b:9000/x"},
        {"http://a:8200/d", "https://b/x", "https://b/x"},
        {"http://a/d", "https://b:80/x", "https://a:80/x"},  // explicit port equals the reference's default
        {"http://a:8200/d", "HTTP://A:8200/x/../y", "HTTP://A:8200/x/../y"},  // same host: byte for byte
        {"http://a:8200/d", "/relative/path", "/relative/path"},
        {"not a url", "http://b/x", "http://b/x"},
        {"http://[::1]:8200/d", "http://b:8200/x", "http://[::1]:8200/x"},
        {"http://a/d", "mailto:x@y", "mailto:x@y"},
    };
    for (const auto& c : cases) EXPECT_EQ(remote::rebase_url_host(c.reference, c.candidate), c.expected) << c.candidate;
}

TEST(RemoteClient, FirstNumberOfAnXmlAnswer) {
    // The element is found by its local name, so "u:n" and "x:n" match "n", and the first match
    // decides. A plus sign and surrounding spaces are accepted. A negative, empty or non-numeric
    // value gives 0, and so does 4294967296, one past the largest 32-bit number, instead of
    // wrapping round. A missing element also gives 0, so the caller can't tell it from a real
    // zero.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"<n>+25</n>", 25},    {"<n>-1</n>", 0},         {"<n>abc</n>", 0},  {"<n></n>", 0},
        {"<n>4294967296</n>", 0}, {"<n>4294967295</n>", 4294967295u}, {"<n> 7 </n>", 7}, {"<m>3</m>", 0},
        {"<u:n>+</u:n>", 0},   {"<x:n>12</x:n><n>3</n>", 12},
    };
    for (const auto& [xml, value] : cases) EXPECT_EQ(remote::xml_first_u32(xml, "n"), value) << xml;
}

TEST(RemoteClient, UnreachableMessages) {
    // The decision rests on the message text alone, so rewording one of these messages where it is
    // raised can change its class. A 503 counts as unreachable although something did answer; a
    // refused login or a server of the wrong type does not.
    EXPECT_TRUE(remote::is_server_unreachable_error("serveur : HTTP 503"));
    EXPECT_TRUE(remote::is_server_unreachable_error("serveur injoignable : Connection refused"));
    EXPECT_TRUE(remote::is_server_unreachable_error("le serveur est injoignable"));
    EXPECT_TRUE(remote::is_server_unreachable_error("t\u00e9l\u00e9chargement fig\u00e9"));
    EXPECT_FALSE(remote::is_server_unreachable_error("identifiant ou mot de passe incorrect"));
    EXPECT_FALSE(remote::is_server_unreachable_error("ce n'est pas un serveur Subsonic"));
}

TEST(RemoteClient, ServerInfoAsTheInterfaceGetsIt) {
    remote::ServerInfo info;
    info.kind = "navidrome";
    info.open_subsonic = true;
    info.extensions = {"songLyrics", "apiKeyAuthentication"};
    info.name = "never sent";
    // The whole text is compared, so the order of the keys counts too. An unset version is sent as
    // null instead of being left out, and the name must not appear.
    EXPECT_EQ(remote::server_info_json(info),
              R"({"kind":"navidrome","version":null,"open_subsonic":true,"extensions":["songLyrics","apiKeyAuthentication"]})");
}

// Accounts stored in a real database, their secrets protected as the
// server commands store them.
class StoredAccounts : public ::testing::Test {
protected:
    StoredAccounts() {
        ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        // Comes after the two variables are set, so that a key fetched from here on is looked for
        // in this test's directory, with a bus address that leads nowhere, and not taken over from
        // an earlier test.
        helper::credentials::forget_credential_key_for_tests();
        // Each test works on its own copy of the migrated template, so the rows it inserts are not
        // seen by the next one.
        std::filesystem::copy_file(tavrelo::test::migrated_database_template(), dir / "db.sqlite");
        pool = tavrelo::test::open_test_pool(dir / "db.sqlite");
    }
    // Runs while the directory still exists, and keeps the key of this test from being used by
    // whatever runs next in the process.
    ~StoredAccounts() override { helper::credentials::forget_credential_key_for_tests(); }

    // Stores the values as they come: a test seals a secret itself or passes it in clear, which
    // lets one row mix both. A value left out becomes NULL, not an empty string. The profile is 1
    // and the user "ann" in each row.
    void insert(std::int64_t id, const std::string& kind, std::optional<std::string> token,
                std::optional<std::string> salt, std::optional<std::string> api_key,
                std::optional<std::string> user_id) {
        using tavrelo::helper::database::Value;
        const auto opt = [](const std::optional<std::string>& v) { return v ? Value(*v) : Value(nullptr); };
        auto conn = pool->acquire();
        conn->execute(
            "INSERT INTO media_servers (id, profil_id, kind, name, url, username, token, salt, api_key, user_id) "
            "VALUES (?, 1, ?, 'n', ?, 'ann', ?, ?, ?, ?)",
            {Value(id), Value(kind), Value(url_of(id)), opt(token), opt(salt), opt(api_key), opt(user_id)});
    }

    // The id is part of the address, so a loaded client shows which row it came from.
    static std::string url_of(std::int64_t id) { return "http://127.0.0.1:1/" + std::to_string(id); }

    // Failures of load_server_client pass through to the caller, where failure_of turns them into
    // text.
    remote::RemoteClient load(std::int64_t id) {
        auto conn = pool->acquire();
        return tavrelo::service::server::load_server_client(*conn, id);
    }

    // Declared before the pool, so the pool is destroyed first and the database is closed before
    // its directory goes.
    TempDir dir;
    std::shared_ptr<tavrelo::helper::database::Pool> pool;
};

TEST_F(StoredAccounts, ClientFromProtectedAndClearColumns) {
    // Three ways a row may look: sealed token and salt; an upper-case kind with a token in clear
    // beside a sealed user id; and a token that looks sealed but can't be read.
    insert(1, "subsonic", helper::credentials::protect_credential("0123456789abcdef0123456789abcdef"),
           helper::credentials::protect_credential("a1b2c3d4e5f6"), std::nullopt, std::nullopt);
    insert(2, "JELLYFIN", "clear-token-from-before", std::nullopt, std::nullopt, helper::credentials::protect_credential("u-9"));
    insert(3, "dlna", "tvp1:garbage", std::nullopt, std::nullopt, std::nullopt);

    // Kept in a variable because auth refers into it.
    const auto subsonic = load(1);
    const auto& auth = std::get<remote::SubsonicTokenAuth>(std::get<remote::SubsonicClient>(subsonic).auth);
    EXPECT_EQ(auth.token, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(auth.salt, "a1b2c3d4e5f6");
    EXPECT_EQ(auth.username, "ann");

    const auto jellyfin = std::get<remote::JellyfinClient>(load(2));
    // A token stored in clear must come back unchanged instead of being refused as unreadable.
    EXPECT_EQ(jellyfin.token, "clear-token-from-before");
    EXPECT_EQ(jellyfin.user_id, "u-9");
    EXPECT_FALSE(jellyfin.token_is_api_key);

    // A DLNA account needs no secret, so an unreadable one does not matter.
    EXPECT_EQ(std::get<remote::DlnaClient>(load(3)).description_url, url_of(3));
}

TEST_F(StoredAccounts, UnreadableUnknownOrMissingCredentialsFail) {
    // The API key is the one secret in this row and can't be unsealed. If that were treated as an
    // absent key, the failure would be the one for missing credentials; the checks below require
    // another message, so that the two cases can be told apart.
    insert(1, "subsonic", std::nullopt, std::nullopt, "tvp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", std::nullopt);
    // A salt alone gives no login, even though it can be read.
    insert(2, "subsonic", std::nullopt, helper::credentials::protect_credential("s"), std::nullopt, std::nullopt);
    // A sealed token with no salt is the password of a server without token login.
    insert(4, "subsonic", helper::credentials::protect_credential("pw"), std::nullopt, std::nullopt, std::nullopt);
    // The token is in clear and usable, but a Jellyfin client also needs the user id.
    insert(3, "jellyfin", "tok", std::nullopt, std::nullopt, std::nullopt);

    const std::string unreadable = failure_of([&] { load(1); });
    EXPECT_NE(unreadable, "(no failure)");
    EXPECT_NE(unreadable, remote::kMissingCredentials);
    EXPECT_EQ(failure_of([&] { load(2); }), remote::kMissingCredentials);
    EXPECT_EQ(std::get<remote::SubsonicPasswordAuth>(std::get<remote::SubsonicClient>(load(4)).auth).password, "pw");
    EXPECT_EQ(failure_of([&] { load(3); }), remote::kMissingCredentials);
    // No row has this id, which must be reported as an unknown server and not as missing
    // credentials.
    EXPECT_EQ(failure_of([&] { load(42); }), remote::kUnknownServer);
}

}  // namespace
