// The media-server account commands through the real dispatch, against a
// real database and servers of the test's own on 127.0.0.1 that speak
// Subsonic (token or API key checked on every call), Jellyfin and a DLNA
// ContentDirectory; the moved-server search runs inside the test's network
// namespace with an SSDP responder of its own.

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "commands/handler.hpp"
#include "commands/network/media_server_command.hpp"
#include "core/dlna_client/client.hpp"
#include "core/remote/stream_plan.hpp"
#include "entity/record/json_parse.hpp"
#include "helper/string/md5.hpp"
#include "helper/xml/xml.hpp"
#include "helper/credentials/credential_protection.hpp"
#include "support/log_capture.hpp"
#include "support/net_namespace.hpp"
#include "support/remote_stream_fixture.hpp"
#include "support/ssdp_responder.hpp"
#include "support/supysonic_server.hpp"
#include "service/remote/remote_stream.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests send commands with JSON arguments, compare the text answers, and then read the
// database with SQL to see what was stored. The servers are loopback HTTP servers whose handlers
// read the flags of their own struct at each request, so a test can add a server first and change
// its behaviour afterwards. The fixture gathers the answers, which are then searched for
// credentials, as are the database dump and the log in some tests. It also resets state that
// outlives a test, such as the credential key and the check limits. Many expected ids rest on the
// first server added getting id 1.
constexpr std::string_view kPassword = "s\u00e9same ouvre-toi";
constexpr std::string_view kApiKey = "key-3f9a";

std::map<std::string, std::string> query_of(const std::string& target) {
    std::map<std::string, std::string> out;
    const auto parsed = boost::urls::parse_origin_form(target);
    // A target that cannot be parsed gives an empty map, so the credential check then fails as it
    // does for a request without parameters.
    if (!parsed) return out;
    boost::urls::encoding_opts opts;
    // A "+" in the query is read as a space, so a value with a space compares equal however the
    // client encoded it.
    opts.space_as_plus = true;
    for (const auto& p : parsed->params(opts)) out[p.key] = p.value;
    return out;
}

// `content` is a list of JSON members without outer braces. The comma is added only when there is
// content, so that an empty one still gives valid JSON.
std::string subsonic_ok(std::string_view content) {
    return R"({"subsonic-response":{"status":"ok","version":"1.16.1")" + std::string(content.empty() ? "" : ",") +
           std::string(content) + "}}";
}

// A Subsonic server with the folders "1" Music and "f1" Jazz; it checks
// t = md5(password + s) or the API key, and can be told to stall.
struct FakeSubsonic {
    // Applied before each reply, whatever the request; zero answers at once.
    std::chrono::milliseconds stall{0};
    bool extensions_fail = false;
    // Turns away the token login only: a request with the right API key still passes.
    bool refuse = false;
    // The handler captures `this`, so the struct must stay where it was built. The flags are
    // declared before the server, hence they exist before it starts and are destroyed after it.
    LoopbackHttpServer server{[this](const SeenRequest& r, LoopbackConnection& c) {
        if (stall.count() > 0) c.hold(stall);
        auto q = query_of(r.target);
        const std::string method = r.target.substr(0, r.target.find('?'));
        const bool key_ok = q["apiKey"] == kApiKey;
        const bool token_ok = q["u"] == "ann" && !refuse &&
                              q["t"] == helper::string::md5_hex(std::string(kPassword) + q["s"]);
        // Subsonic reports a refusal as HTTP 200 with a failed status in the body, so a client
        // that looked at the HTTP status alone would take this for a success.
        if (!key_ok && !token_ok)
            return c.respond(200, R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":40,"message":"Wrong username or password"}}})");
        if (method == "/rest/ping")
            return c.respond(200, subsonic_ok(R"("type":"navidrome","serverVersion":"0.53","openSubsonic":true)"));
        if (method == "/rest/getOpenSubsonicExtensions") {
            // Only this call fails, while the ping still succeeds, so a test can tell a server
            // without an extension list from one that is offline.
            if (extensions_fail) return c.respond(500, "no");
            return c.respond(200, subsonic_ok(R"("openSubsonicExtensions":[{"name":"songLyrics"},{"name":"apiKeyAuthentication"}])"));
        }
        // One id is a number and the other a string; the client has to take both, and the
        // libraries store them as the texts "1" and "f1".
        if (method == "/rest/getMusicFolders")
            return c.respond(200, subsonic_ok(R"("musicFolders":{"musicFolder":[{"id":1,"name":"Music"},{"id":"f1","name":"Jazz"}]})"));
        // Any other method gets an empty search result, so a synchronisation started by an
        // addition finds no tracks here.
        c.respond(200, subsonic_ok(R"("searchResult3":{})"));
    }};
};

// The Jellyfin replies of a login by password and of a later check.
struct FakeJellyfin {
    // Affects only the calls that carry the access token: the public information and the login
    // still answer, as they are handled before the token is looked at.
    bool revoked = false;
    LoopbackHttpServer server{[this](const SeenRequest& r, LoopbackConnection& c) {
        const auto json = std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}};
        if (r.target == "/System/Info/Public") return c.respond(200, R"({"Id":"jf1","Version":"10.9.1"})", json);
        if (r.target == "/Users/AuthenticateByName") {
            const auto body = boost::json::parse(r.body).as_object();
            if (body.at("Pw").as_string() != kPassword) return c.respond(401, "");
            return c.respond(200, R"({"AccessToken":"jf-token-77","User":{"Id":"jf-user-5"}})", json);
        }
        // The token is looked for anywhere in the header, so the scheme and the other fields
        // around it are not checked by this server.
        const bool authorised = r.headers.count("authorization") &&
                                r.headers.at("authorization").find("jf-token-77") != std::string::npos;
        if (!authorised || revoked) return c.respond(401, "");
        if (r.target == "/System/Info") return c.respond(200, R"({"Id":"jf1","Version":"10.9.1"})", json);
        // A prefix match, because the client may add a query after the path.
        if (r.target.starts_with("/Users/jf-user-5/Views"))
            return c.respond(200, R"({"Items":[{"Id":"v1","Name":"Musique","CollectionType":"music"}]})", json);
        c.respond(404, "");
    }};
};

// A DLNA media server: its description (UDN `udn`) and a ContentDirectory
// whose root holds two containers and a track.
struct FakeDlna {
    // An empty value leaves the UDN element out of the description altogether.
    std::string udn = "uuid:5eed0000-0000-4000-8000-00000000abcd";
    // The angle brackets have to be escaped in the XML and come back unescaped in the answers,
    // where the tests expect "Salon <NAS>".
    std::string friendly = "Salon <NAS>";
    // When false, each request gets 503, the description as well as the control address.
    bool up = true;
    LoopbackHttpServer server{[this](const SeenRequest& r, LoopbackConnection& c) {
        if (!up) return c.respond(503, "");
        if (r.method == "GET" && r.target == "/rootDesc.xml")
            return c.respond(200, std::string(R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>)") +
                                      (udn.empty() ? "" : "<UDN>" + udn + "</UDN>") + "<friendlyName>" +
                                      helper::xml::xml_escape(friendly) +
                                      "</friendlyName><modelName>MiniDLNA</modelName><modelNumber>1.3.3</modelNumber>"
                                      "<serviceList><service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1"
                                      "</serviceType><controlURL>/ctl/ContentDir</controlURL></service></serviceList>"
                                      "</device></root>");
        // The control address is the one announced in the description, so a client that did not
        // read it from there gets 404.
        if (r.method != "POST" || r.target != "/ctl/ContentDir") return c.respond(404, "");
        const std::string id = helper::xml::xml_first_text(r.body, "ObjectID").value_or("");
        // BrowseMetadata asks about the object itself, any other flag about its children. The
        // metadata title is "Titre " followed by the id, which differs from the title in the
        // listing, so a test can see which of the two the client used.
        const bool metadata = helper::xml::xml_first_text(r.body, "BrowseFlag").value_or("") == "BrowseMetadata";
        std::string didl = "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
        // Sent as both the returned and the total count, so a listing is complete in one reply. An
        // unknown id keeps 0 and gets an empty listing.
        int n = 0;
        if (metadata) {
            didl += "<container id=\"" + id + "\"><dc:title>Titre " + id + "</dc:title></container>";
            n = 1;
        } else if (id == "0") {
            // Only the first container has a childCount, which gives 12 and null when browsed. The
            // track beside the two containers must not appear among the folders.
            didl += "<container id=\"1\" childCount=\"12\"><dc:title>Musique</dc:title></container>"
                    "<container id=\"2\"><dc:title>Photos</dc:title></container>"
                    "<item id=\"t1\"><dc:title>Piste</dc:title><res>http://x/t.flac</res></item>";
            n = 3;
        } else if (id == "1") {
            didl += "<item id=\"t2\"><dc:title>Piste</dc:title><res>http://x/t2.flac</res></item>";
            n = 1;
        }
        didl += "</DIDL-Lite>";
        // The DIDL document travels as the text of the Result element, so it is escaped as a
        // whole; the client has to unescape it before it can parse it.
        c.respond(200, "<?xml version=\"1.0\"?><s:Envelope><s:Body><u:BrowseResponse><Result>" +
                           helper::xml::xml_escape(didl) + "</Result><NumberReturned>" + std::to_string(n) +
                           "</NumberReturned><TotalMatches>" + std::to_string(n) +
                           "</TotalMatches></u:BrowseResponse></s:Body></s:Envelope>");
    }};
    std::string description_url() const { return server.url("/rootDesc.xml"); }
};

class MediaServerCommands : public RemoteStreamFixture {
protected:
    // The remembered control addresses and the credential key belong to the process, not to the
    // test's database, so what an earlier test left is dropped before this one starts.
    MediaServerCommands() {
        core::dlna_client::forget_control_urls_for_tests();
        helper::credentials::forget_credential_key_for_tests();
    }
    ~MediaServerCommands() override {
        // Some tests shorten the limits; assigning an empty value gives the next test the defaults
        // again.
        commands::network::server_check_limits() = {};
        helper::credentials::forget_credential_key_for_tests();
    }

    // Keeps every answer, for the look for credentials.
    std::string call(std::string name, std::string_view args_json = "{}") {
        std::string text = RemoteStreamFixture::call(std::move(name), args_json);
        // Refusals are kept too, since an error message could carry a credential as easily as a
        // result.
        answers_ += text + "\n";
        return text;
    }
    static boost::json::object object_of(const std::string& answer) {
        // The expectation records a failure but does not stop, so a refused command goes on to the
        // parser, which throws on text that is not JSON and ends the test there.
        EXPECT_TRUE(answer.starts_with("ok:")) << answer;
        return boost::json::parse(answer.substr(3)).as_object();
    }
    // The result is one line per row, with "|" between the columns and a line break after the last
    // row too, which is why the expected texts end in "\n".
    std::string sql(std::string_view statement) const { return sqlite_cli(root.path() / "db.sqlite", statement); }
    // `extra` is a raw JSON fragment placed after the password, and passing one replaces the
    // default folders, so it must name its own folderIds. The spaces around "ann" are deliberate:
    // the fake server accepts only the exact name, so the login works only if the command trims
    // it.
    std::string add_subsonic(const FakeSubsonic& s, std::string extra = R"("folderIds": ["f1", "1"])") {
        return call("server_add", R"({"profilId": 1, "url": ")" + s.server.base() + R"(", "username": " ann ", "password": ")" +
                                      std::string(kPassword) + R"(", )" + extra + "}");
    }

    // Every answer given so far, for the look for credentials.
    std::string answers_;
};

// None of `secrets` is in `text`.
void expect_absent(std::string_view where, std::string_view text, const std::vector<std::string>& secrets) {
    // The secrets must not be empty, since an empty text is found in every string and would fail
    // the check.
    for (const auto& secret : secrets)
        EXPECT_EQ(text.find(secret), std::string_view::npos) << where << " holds " << secret << ":\n" << text;
}

// No answer names a credential column or the owner.
void expect_no_secret(std::string_view where, std::string_view text) {
    // The first column names are searched with their JSON quotes, so the bare word "token" in a
    // message does not count; profil_id is refused anywhere.
    expect_absent(where, text,
                  {std::string(kPassword), "jf-token-77", std::string(kApiKey), "\"token\"", "\"salt\"", "\"api_key\"",
                   "\"user_id\"", "profil_id"});
}

TEST_F(MediaServerCommands, AddingLogsInSealsTheTokenAndMakesUniquelyNamedLibraries) {
    FakeSubsonic subsonic;
    // Created before the first command, so that the lines logged during the login are searched as
    // well.
    LogCapture logs;
    // Takes the name of the folder "Music" in other letters: names are compared without regard to
    // case, so that library becomes "Music (Maison)" while "Jazz" keeps its plain name.
    pool->execute("INSERT INTO library (profil_id, name) VALUES (1, 'music')");
    // The folder "nope" does not exist on the server; it is left out without failing the addition,
    // because two known folders remain.
    const auto added = object_of(add_subsonic(subsonic, R"("name": "  Maison ", "folderIds": ["f1", "1", "nope"])"));
    EXPECT_EQ(added.at("name"), "Maison");
    EXPECT_EQ(added.at("url"), boost::json::value(subsonic.server.base()));
    EXPECT_EQ(added.at("username"), "ann");
    EXPECT_EQ(added.at("kind"), "subsonic");
    EXPECT_EQ(added.at("server_type"), "navidrome");
    EXPECT_EQ(added.at("extensions"), "songLyrics,apiKeyAuthentication");
    EXPECT_EQ(added.at("enabled"), true);
    // In the server's order; the taken name gets the server's name.
    EXPECT_EQ(boost::json::serialize(added.at("libraries")),
              R"~([{"id":3,"name":"Music (Maison)","remote_folder_id":"1","total_tracks":0},)~"
              R"({"id":4,"name":"Jazz","remote_folder_id":"f1","total_tracks":0}])");
    EXPECT_EQ(sql("SELECT position, description IS NULL, server_id FROM library WHERE id IN (3, 4)"), "0|1|1\n0|1|1\n");

    // Token and salt sealed; read back they still authenticate.
    const auto stored = pool->fetch_one("SELECT token, salt, api_key, user_id FROM media_servers WHERE id = 1");
    const std::string token = stored.get_text("token"), salt = stored.get_text("salt");
    EXPECT_TRUE(token.starts_with("tvp1:") && salt.starts_with("tvp1:")) << token << " " << salt;
    // The unsealed token equals md5(password + unsealed salt), which is the sum that the server
    // recomputes. The stored pair is therefore enough to log in, with no need to keep the
    // password.
    EXPECT_EQ(helper::credentials::unprotect_credential(token),
              helper::string::md5_hex(std::string(kPassword) + helper::credentials::unprotect_credential(salt)));
    EXPECT_TRUE(stored.is_null("api_key") && stored.is_null("user_id"));

    // Again, disabled meanwhile: the same row, its name kept, enabled, only
    // the new folder... none here, and both libraries kept.
    EXPECT_EQ(call("server_set_enabled", R"({"serverId": 1, "enabled": false})"), "ok:null");
    // The server is recognised by its address and user. The new name is ignored, and leaving "f1"
    // out of the folders does not remove its library.
    const auto again = object_of(add_subsonic(subsonic, R"("name": "Autre", "folderIds": ["1"])"));
    EXPECT_EQ(again.at("id"), 1);
    EXPECT_EQ(again.at("name"), "Maison");
    EXPECT_EQ(again.at("enabled"), true);
    EXPECT_EQ(again.at("libraries").as_array().size(), 2u);

    // An API key instead: the key sealed, token and salt gone.
    const auto keyed = object_of(call("server_add", R"({"profilId": 1, "url": ")" + subsonic.server.base() +
                                                        R"(", "username": "ann", "apiKey": ")" + std::string(kApiKey) +
                                                        R"(", "folderIds": ["f1"]})"));
    EXPECT_EQ(keyed.at("id"), 1);
    const auto rekeyed = pool->fetch_one("SELECT token IS NULL AS t, salt IS NULL AS s, api_key FROM media_servers");
    // Each IS NULL gives 0 or 1, so a sum of 2 means that both columns are empty.
    EXPECT_EQ(rekeyed.get_int("t") + rekeyed.get_int("s"), 2);
    EXPECT_EQ(helper::credentials::unprotect_credential(rekeyed.get_text("api_key")), kApiKey);

    // Neither the password nor the token, salt or key in clear, anywhere.
    const std::vector<std::string> clear = {std::string(kPassword), std::string(kApiKey),
                                            helper::credentials::unprotect_credential(token), helper::credentials::unprotect_credential(salt)};
    expect_no_secret("the answers", answers_);
    expect_absent("the answers", answers_, clear);
    expect_absent("the database", sql(".dump"), clear);
    std::string log_text;
    for (const auto& m : logs.messages()) log_text += m + "\n";
    expect_absent("the log", log_text, clear);
}

// A login of another kind at the address and user of a stored server is
// refused with the stored server left as it was, never turned into the new one.
TEST_F(MediaServerCommands, AddingNeverChangesTheKindOfAStoredServer) {
    FakeSubsonic subsonic;
    FakeJellyfin jellyfin;
    // The Jellyfin server is added at its own address, because its login has to succeed there. The
    // row is then moved to the Subsonic address by SQL, since two servers cannot listen on the
    // same port.
    ASSERT_TRUE(call("server_add", R"({"profilId": 1, "kind": "jellyfin", "name": "Salon", "url": ")" + jellyfin.server.base() +
                                       R"(", "username": "ann", "password": ")" + std::string(kPassword) +
                                       R"(", "folderIds": ["v1"]})")
                    .starts_with("ok:"));
    // The same address and user as the Subsonic server about to be added.
    sql("UPDATE media_servers SET url = '" + subsonic.server.base() + "'");
    const std::string before = sql("SELECT id, name, kind, token, api_key, user_id FROM media_servers");
    EXPECT_EQ(add_subsonic(subsonic, R"("folderIds": ["1"])"),
              "Un serveur d'un autre type est déjà enregistré à cette adresse pour cet utilisateur : " +
                  subsonic.server.base() + ". Supprime-le d'abord pour ajouter celui-ci.");
    EXPECT_EQ(sql("SELECT id, name, kind, token, api_key, user_id FROM media_servers"), before);
    // The one library counted is Jellyfin's own; the refused addition made none.
    EXPECT_EQ(sql("SELECT count(*) FROM library WHERE server_id IS NOT NULL"), "1\n");
}

TEST_F(MediaServerCommands, AddingRefusesWhatCannotBecomeAServer) {
    FakeSubsonic subsonic;
    const std::string base = subsonic.server.base();
    struct Case {
        std::string args;
        // Empty where only the refusal matters: every text starts with an empty prefix, so what
        // remains is the check that the answer is not "ok:".
        std::string answer;  // a prefix of it
    };
    // The rows also fix the order of the checks. A wrong password with no folder chosen gives the
    // login error, so the login comes before the choice of folders. A folder id given as a number
    // is refused as an argument even though the password is wrong too, so the arguments are read
    // before the login.
    const std::vector<Case> cases = {
        {R"("url": ")" + base + R"(", "username": "ann", "password": "wrong", "folderIds": ["1"])",
         "identifiant ou mot de passe incorrect"},
        {R"("url": ")" + base + R"(", "username": "ann", "password": "x", "folderIds": [])",
         "identifiant ou mot de passe incorrect"},
        {R"("url": ")" + base + R"(", "username": "ann", "password": ")" + std::string(kPassword) +
             R"(", "folderIds": ["nope"])",
         "aucune bibliothèque choisie"},
        {R"("url": ")" + base + R"(", "username": "ann", "password": ")" + std::string(kPassword) +
             R"(", "folderIds": [])",
         "aucune bibliothèque choisie"},
        {R"("url": ")" + base + R"(", "username": "ann", "password": "x", "folderIds": [1])",
         "invalid args `folderIds` for command `server_add`"},
        {R"("url": "file:///etc/passwd", "username": "ann", "password": ")" + std::string(kPassword) +
             R"(", "folderIds": ["1"])",
         ""},
        {R"~("kind": "dlna", "url": "javascript:alert(1)", "username": "", "folderIds": ["1"])~", ""},
        {R"("kind": "dlna", "url": "file:///etc/passwd", "username": "", "folderIds": ["1"])", ""},
        {R"("kind": "dlna", "url": "   ", "username": "", "folderIds": ["1"])", "adresse du serveur vide"},
        {R"("url": "http://127.0.0.1:)" + std::to_string(free_loopback_port()) + "/" + std::string(10'000, 'a') +
             R"(", "username": "ann", "password": "x", "folderIds": ["1"])",
         "serveur injoignable"},
    };
    for (const auto& c : cases) {
        // Cut short because one case holds an address of ten thousand letters.
        SCOPED_TRACE(c.args.substr(0, 120));
        const std::string answer = call("server_add", R"({"profilId": 1, )" + c.args + "}");
        EXPECT_TRUE(answer.starts_with(c.answer) && !answer.starts_with("ok:")) << answer.substr(0, 300);
        // No query (and so no token or salt) in any message.
        EXPECT_EQ(answer.find("?u="), std::string::npos) << answer;
    }
    EXPECT_EQ(sql("SELECT count(*) FROM media_servers"), "0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM library WHERE server_id IS NOT NULL"), "0\n");
}

TEST_F(MediaServerCommands, SettingsOfAServer) {
    FakeSubsonic subsonic;
    ASSERT_TRUE(add_subsonic(subsonic).starts_with("ok:"));
    using helper::database::Value;
    // Written straight to the table with mixed capitals; these two serve the sorted listing at the
    // end and are never contacted.
    pool->execute("INSERT INTO media_servers (profil_id, name, url, username) VALUES (1, 'beta', 'http://b', 'u'), "
                  "(1, 'Alpha', 'http://a', 'u')");
    const std::string dflt = "Navidrome · 127.0.0.1";
    struct Case {
        // `columns` is what server 1 holds after the call. The state carries over from row to row,
        // so the order of the cases matters: a refused call must show the values left by the row
        // before it.
        std::string command, args, answer, columns;  // transcode_format|transcode_bitrate|name
    };
    // A bitrate is brought into its range instead of being refused: 8 becomes 32 and 999 becomes
    // 320. A format without a bitrate gets 192. The format is case-sensitive, so "MP3" is refused
    // and opus|192 stays. Without a format both columns are cleared, even though 256 was given.
    // Renaming the unknown server 99 succeeds and changes nothing, whereas id 0 is refused.
    const std::vector<Case> cases = {
        {"server_set_transcode", R"({"serverId": 1, "format": "mp3", "bitrate": 8})", "ok:null", "mp3|32|" + dflt},
        {"server_set_transcode", R"({"serverId": 1, "format": "opus", "bitrate": 999})", "ok:null", "opus|320|" + dflt},
        {"server_set_transcode", R"({"serverId": 1, "format": "opus"})", "ok:null", "opus|192|" + dflt},
        {"server_set_transcode", R"({"serverId": 1, "format": "MP3", "bitrate": 128})", "format inconnu : MP3",
         "opus|192|" + dflt},
        {"server_set_transcode", R"({"serverId": 1, "bitrate": 256})", "ok:null", "||" + dflt},
        {"server_rename", R"({"serverId": 1, "name": "  Salon  "})", "ok:null", "||Salon"},
        {"server_rename", R"({"serverId": 1, "name": "   "})", "nom vide", "||Salon"},
        {"server_rename", R"({"serverId": 99, "name": "x"})", "ok:null", "||Salon"},
        {"server_rename", R"({"serverId": 0, "name": "x"})", "identifiant de serveur invalide : 0", "||Salon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        EXPECT_EQ(call(c.command, c.args), c.answer);
        // ifnull prints a missing value as an empty text, so cleared settings read as "||" before
        // the name.
        EXPECT_EQ(sql("SELECT ifnull(transcode_format, ''), ifnull(transcode_bitrate, ''), name FROM media_servers "
                      "WHERE id = 1"),
                  c.columns + "\n");
    }
    const std::string listed = call("get_servers", R"({"profilId": 1})");
    std::vector<std::string> names;
    const auto servers = boost::json::parse(listed.substr(3));
    for (const auto& s : servers.as_array())
        names.emplace_back(s.as_object().at("name").as_string());
    // The order ignores case: sorted by bytes, "Salon" would come before "beta".
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Salon"}));
    EXPECT_EQ(call("get_servers", R"({"profilId": 5})"), "ok:[]");
    expect_no_secret("the answers", answers_);
}

TEST_F(MediaServerCommands, MoreLibrariesOnlyForNewFolders) {
    FakeSubsonic subsonic;
    ASSERT_TRUE(add_subsonic(subsonic, R"("folderIds": ["1"])").starts_with("ok:"));
    // Folder "1" already has its library and "f1" is named twice, so just one library is added and
    // the total is two.
    const auto more = object_of(call("server_add_libraries", R"({"serverId": 1, "folderIds": ["1", "f1", "f1"]})"));
    const auto& libraries = more.at("libraries").as_array();
    ASSERT_EQ(libraries.size(), 2u);
    EXPECT_EQ(libraries[1].as_object().at("name"), "Jazz");
    // An empty list is accepted here and adds nothing, while server_add refuses it, as a new
    // server needs at least one library.
    const auto none = object_of(call("server_add_libraries", R"({"serverId": 1, "folderIds": []})"));
    EXPECT_EQ(none.at("libraries").as_array().size(), 2u);
    EXPECT_EQ(call("server_add_libraries", R"({"serverId": 42, "folderIds": ["1"]})"), "serveur inconnu");
    EXPECT_EQ(call("server_add_libraries", R"({"serverId": -1, "folderIds": ["1"]})"),
              "identifiant de serveur invalide : -1");
    EXPECT_EQ(sql("SELECT count(*) FROM library WHERE server_id = 1"), "2\n");
}

TEST_F(MediaServerCommands, RemovalTakesOnlyTheServersRowsAndFiles) {
    using helper::database::Value;
    pool->execute("INSERT OR IGNORE INTO queue_state (profil_id) VALUES (1)");
    for (int id : {7, 71, 17}) {
        pool->execute("INSERT INTO media_servers (id, profil_id, name, url, username) VALUES (?, 1, 'n', ?, 'u')",
                      {Value(std::int64_t{id}), Value("http://s" + std::to_string(id))});
        pool->execute("INSERT INTO library (profil_id, name, server_id, remote_folder_id) VALUES (1, ?, ?, 'f')",
                      {Value("L" + std::to_string(id)), Value(std::int64_t{id})});
        // The path names its server by id, and the same path is stored in the cache, the queue,
        // the offline tracks and the likes, so each of those tables has a row to lose.
        const std::string path = "remote://" + std::to_string(id) + "/_/t";
        pool->execute("INSERT INTO library_cache (path) VALUES (?)", {Value(path)});
        pool->execute("INSERT INTO queue_tracks (queue_id, profil_id, path, title, position) VALUES (?, 1, ?, 't', ?)",
                      {Value("q" + std::to_string(id)), Value(path), Value(std::int64_t{id})});
        pool->execute("INSERT INTO offline_tracks (path, server_id) VALUES (?, ?)", {Value(path), Value(std::int64_t{id})});
        pool->execute("INSERT INTO track_liked (profil_id, path, source_id) VALUES (1, ?, ?)",
                      {Value(path), Value(std::int64_t{id})});
        pool->execute("INSERT INTO playlists (profil_id, name, source_id) VALUES (1, ?, ?)",
                      {Value("P" + std::to_string(id)), Value(std::int64_t{id})});
        // Both folders hold a subfolder per server id with a file in it, so the removal has to
        // delete a directory that is not empty.
        for (const auto* folder : {"servers-cache", "servers-offline"}) {
            fs::create_directories(data_dir() / folder / std::to_string(id));
            std::ofstream(data_dir() / folder / std::to_string(id) / "t.flac") << "x";
        }
    }
    // A local playlist bound to a library of server 7 stays, detached; the
    // default library of the owner was server 7's.
    pool->execute("INSERT INTO playlists (profil_id, name, source_id, library_id) VALUES "
                  "(1, 'local', 0, (SELECT id FROM library WHERE name = 'L7'))");
    pool->execute("INSERT INTO track_liked (profil_id, path, source_id) VALUES (1, '/music/a.flac', 0)");
    // SQLite's LIKE ignores ASCII case and would match this row as well. It has to survive, and it
    // makes up the 3 queue rows counted below together with those of servers 71 and 17.
    pool->execute("INSERT INTO queue_tracks (queue_id, profil_id, path, title, position) VALUES "
                  "('q7b', 1, 'REMOTE://7/_/other-case', 't', 99)");
    // Makes the library that is about to go the only default, so the removal has to hand the mark
    // to another one.
    pool->execute("UPDATE library SET is_default = CASE WHEN name = 'L7' THEN 1 ELSE 0 END");

    EXPECT_EQ(call("server_remove", R"({"serverId": 0})"), "identifiant de serveur invalide : 0");
    EXPECT_EQ(call("server_remove", R"({"serverId": -7})"), "identifiant de serveur invalide : -7");
    EXPECT_EQ(call("server_remove", R"({"serverId": 7})"), "ok:null");
    // A positive id that no server has is accepted and does nothing, while zero and negative ids
    // are refused as invalid.
    EXPECT_EQ(call("server_remove", R"({"serverId": 12345})"), "ok:null");

    EXPECT_EQ(sql("SELECT id FROM media_servers ORDER BY id"), "17\n71\n");
    for (const auto* table : {"library_cache", "queue_tracks", "offline_tracks", "track_liked"})
        EXPECT_EQ(sql(std::string("SELECT count(*) FROM ") + table + " WHERE path GLOB 'remote://7/*'"), "0\n") << table;
    EXPECT_EQ(sql("SELECT count(*) FROM library_cache WHERE path LIKE 'remote://%'"), "2\n");
    // Paths are compared byte for byte: only the server's own prefix goes.
    EXPECT_EQ(sql("SELECT count(*) FROM queue_tracks"), "3\n");
    // The local like with source 0 stays beside those of servers 17 and 71; only the like of
    // server 7 is gone.
    EXPECT_EQ(sql("SELECT source_id, count(*) FROM track_liked GROUP BY source_id"), "0|1\n17|1\n71|1\n");
    EXPECT_EQ(sql("SELECT name, ifnull(library_id, 'null') FROM playlists ORDER BY name"),
              "P17|null\nP71|null\nlocal|null\n");
    EXPECT_EQ(sql("SELECT name FROM library ORDER BY id"), "Serveurs\nL71\nL17\n");
    EXPECT_EQ(sql("SELECT name FROM library WHERE is_default = 1"), "Serveurs\n");
    for (const auto* folder : {"servers-cache", "servers-offline"}) {
        EXPECT_FALSE(fs::exists(data_dir() / folder / "7")) << folder;
        EXPECT_TRUE(fs::exists(data_dir() / folder / "71" / "t.flac")) << folder;
        EXPECT_TRUE(fs::exists(data_dir() / folder / "17" / "t.flac")) << folder;
    }
}

TEST_F(MediaServerCommands, ProbeAnswersFactsAndEveryFolderAndStoresNothing) {
    FakeJellyfin jellyfin;
    FakeDlna dlna;
    // The kind is accepted in mixed capitals and reported in lower case. Nothing here names a
    // folder: a probe lists what the server offers before anything is chosen.
    const auto jf = object_of(call("server_probe", R"({"kind": "JellyFin", "url": ")" + jellyfin.server.base() +
                                                       R"(", "username": "ann", "password": ")" +
                                                       std::string(kPassword) + R"("})"));
    EXPECT_EQ(boost::json::serialize(jf),
              R"({"url":")" + jellyfin.server.base() +
                  R"(","name":"Jellyfin · 127.0.0.1","info":{"kind":"jellyfin","version":"10.9.1","open_subsonic":false,"extensions":[]},"folders":[{"id":"v1","name":"Musique"}]})");
    const auto d = object_of(call("server_probe", R"({"kind": "dlna", "url": ")" + dlna.description_url() +
                                                      R"(", "username": ""})"));
    // The friendly name comes back unescaped, the version is the model number of the description,
    // and the track at the root is missing from the folders.
    EXPECT_EQ(boost::json::serialize(d),
              R"({"url":")" + dlna.description_url() +
                  R"(","name":"Salon <NAS>","info":{"kind":"DLNA","version":"1.3.3","open_subsonic":false,"extensions":[]},"folders":[{"id":"1","name":"Musique"},{"id":"2","name":"Photos"}]})");
    EXPECT_EQ(call("server_probe", R"({"kind": "jellyfin", "url": ")" + jellyfin.server.base() +
                                       R"(", "username": "ann", "password": "faux"})"),
              "identifiant, mot de passe ou jeton refusé");
    // A description above 1 MiB is abandoned unread.
    FakeDlna huge;
    // 1100 * 1024 is 1,126,400 bytes, just above the 1,048,576 of the limit. The name is set after
    // construction, which works because the handler builds the description at each request.
    huge.friendly = std::string(1100 * 1024, 'x');
    EXPECT_EQ(call("server_probe", R"({"kind": "dlna", "url": ")" + huge.description_url() + R"(", "username": ""})"),
              "serveur injoignable : réponse trop volumineuse");
    EXPECT_EQ(sql("SELECT count(*) FROM media_servers"), "0\n");
    expect_no_secret("the answers", answers_);
}

TEST_F(MediaServerCommands, FoldersAndBrowsingOfADlnaServer) {
    FakeDlna dlna;
    FakeJellyfin jellyfin;
    // No name is given, so the stored one is the friendly name of the description. The kind "DLNA"
    // is stored in lower case.
    ASSERT_TRUE(call("server_add", R"({"profilId": 1, "kind": "DLNA", "url": ")" + dlna.description_url() +
                                       R"(", "username": "", "folderIds": ["1"]})")
                    .starts_with("ok:"));
    EXPECT_EQ(sql("SELECT kind, name, device_id FROM media_servers"),
              "dlna|Salon <NAS>|uuid:5eed0000-0000-4000-8000-00000000abcd\n");
    // The chosen DLNA folder is named by the server's metadata.
    EXPECT_EQ(sql("SELECT name, remote_folder_id FROM library WHERE server_id = 1"), "Titre 1|1\n");
    // The server stays disabled for the next call, which shows that its folders can still be
    // listed.
    EXPECT_EQ(call("server_set_enabled", R"({"serverId": 1, "enabled": false})"), "ok:null");
    EXPECT_EQ(call("server_folders", R"({"serverId": 1})"), R"(ok:[{"id":"1","name":"Musique"},{"id":"2","name":"Photos"}])");
    EXPECT_EQ(call("server_folders", R"({"serverId": 9})"), "serveur inconnu");

    const std::string url = dlna.description_url();
    struct Case {
        std::string url, object, answer;
    };
    // Browsing takes an address and an object id, not a stored server. Object "1" holds only a
    // track, so its answer is an empty list and not an error. Addresses with another scheme, and
    // an empty one, are refused as invalid; a port without a listener counts as unreachable.
    const std::vector<Case> cases = {
        {url, "0", R"(ok:[{"id":"1","name":"Musique","children":12},{"id":"2","name":"Photos","children":null}])"},
        {url, "1", "ok:[]"},
        {"file:///etc/passwd", "0", "adresse du serveur invalide"},
        {"javascript:alert(1)", "0", "adresse du serveur invalide"},
        {"", "0", "adresse du serveur invalide"},
        {"http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/d.xml", "0", "serveur injoignable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.object);
        const std::string answer = call("server_browse", R"({"url": ")" + c.url + R"(", "objectId": ")" + c.object + R"("})");
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    }
}

TEST_F(MediaServerCommands, TheCheckAnswersInFinishingOrderWithinItsLimit) {
    // The slow server's 400 ms fits within this limit, and the 5 s set later on the stalled one
    // does not.
    commands::network::server_check_limits().per_server = 2000ms;
    FakeSubsonic quick, slow, stalled, refusing;
    slow.stall = 400ms;
    quick.extensions_fail = true;  // still online
    FakeJellyfin jellyfin, revoked;
    FakeDlna dlna, dlna_without_udn;
    // Without a UDN in its description this server can still be online, but it has no device id to
    // store.
    dlna_without_udn.udn.clear();
    // Listed by name: a (slow), b (quick), c (stalled), ...
    ASSERT_TRUE(add_subsonic(slow, R"("name": "a", "folderIds": ["1"])").starts_with("ok:"));
    ASSERT_TRUE(add_subsonic(quick, R"("name": "b", "folderIds": ["1"])").starts_with("ok:"));
    ASSERT_TRUE(add_subsonic(refusing, R"("name": "d", "folderIds": ["1"])").starts_with("ok:"));
    // Both Jellyfin servers are called "e" and are told apart by their ids, 4 and 5; the two DLNA
    // servers share "f" in the same way.
    for (auto* j : {&jellyfin, &revoked})
        ASSERT_TRUE(call("server_add", R"({"profilId": 1, "kind": "jellyfin", "name": "e", "url": ")" + j->server.base() +
                                           R"(", "username": "ann", "password": ")" + std::string(kPassword) +
                                           R"(", "folderIds": ["v1"]})")
                        .starts_with("ok:"));
    for (auto* d : {&dlna, &dlna_without_udn})
        ASSERT_TRUE(call("server_add", R"({"profilId": 1, "kind": "dlna", "name": "f", "url": ")" + d->description_url() +
                                           R"(", "username": "", "folderIds": ["1"]})")
                        .starts_with("ok:"));
    ASSERT_TRUE(add_subsonic(stalled, R"("name": "c", "folderIds": ["1"])").starts_with("ok:"));
    // Ids: a 1, b 2, d 3, e 4 and 5, f 6 and 7, c 8; a disabled one is left out.
    // A disabled server is left out; one without credentials is offline.
    pool->execute("INSERT INTO media_servers (id, profil_id, name, url, username, enabled) VALUES "
                  "(9, 1, 'z', 'http://z', 'u', 0), (10, 1, 'g', 'http://g', 'u', 1)");
    // The stored device ids: the DLNA server's is forgotten, to be learnt again.
    pool->execute("UPDATE media_servers SET device_id = NULL");
    // The faults are switched on only now, because adding a server needs a working login. Set
    // earlier, they would make the additions fail or wait.
    refusing.refuse = true;
    revoked.revoked = true;
    stalled.stall = 5s;

    const auto started = std::chrono::steady_clock::now();
    const std::string answer = call("servers_check", R"({"profilId": 1})");
    const auto took = std::chrono::steady_clock::now() - started;
    // A check that waited for the stalled reply would need at least 5 s, so this bound tells the
    // two apart and still leaves room above the 2 s limit.
    EXPECT_LT(took, 4500ms);  // the stalled one abandoned at its limit
    ASSERT_TRUE(answer.starts_with("ok:")) << answer;
    const auto pairs = boost::json::parse(answer.substr(3)).as_array();
    // The map checks the states whatever their order, and the vector keeps the order in which the
    // servers were answered.
    std::map<std::int64_t, bool> online;
    std::vector<std::int64_t> order;
    for (const auto& p : pairs) {
        online[p.as_array()[0].as_int64()] = p.as_array()[1].as_bool();
        order.push_back(p.as_array()[0].as_int64());
    }
    EXPECT_EQ(online, (std::map<std::int64_t, bool>{{1, true}, {2, true}, {3, false}, {4, true}, {5, false},
                                                     {6, true}, {7, true}, {8, false}, {10, false}}));
    // The quick one before the slow one, the stalled one last.
    EXPECT_LT(std::find(order.begin(), order.end(), 2), std::find(order.begin(), order.end(), 1));
    EXPECT_EQ(order.back(), 8);
    // Server 6 learns its id again from the description; 7 announces none, and the others are not
    // DLNA servers.
    EXPECT_EQ(sql("SELECT id FROM media_servers WHERE device_id IS NOT NULL"), "6\n");

    // A stored device id is never replaced.
    dlna.udn = "uuid:other";
    // Drops the remembered control addresses, so that the next check reads the description again
    // and meets the changed UDN.
    core::dlna_client::forget_control_urls_for_tests();
    EXPECT_TRUE(call("servers_check", R"({"profilId": 1})").starts_with("ok:"));
    EXPECT_EQ(sql("SELECT device_id FROM media_servers WHERE id = 6"), "uuid:5eed0000-0000-4000-8000-00000000abcd\n");
    EXPECT_EQ(call("servers_check", R"({"profilId": 7})"), "ok:[]");
}

TEST_F(MediaServerCommands, AnUnreadableSealedCredentialIsOfflineAndSaysWhy) {
    FakeSubsonic subsonic;
    ASSERT_TRUE(add_subsonic(subsonic, R"("folderIds": ["1"])").starts_with("ok:"));
    EXPECT_EQ(call("servers_check", R"({"profilId": 1})"), "ok:[[1,true]]");
    // Sealed under another key: its tag no longer matches.
    pool->execute("UPDATE media_servers SET token = 'tvp1:' || substr(token, 6, 20) || 'AAAA' || substr(token, 30)");

    // The update above keeps the prefix and the length: SQLite counts from 1, so characters 6 to
    // 25 stay, 26 to 29 become "AAAA" and the rest follows from 30. The capture starts after it,
    // so it holds the warnings of the two checks below and not those of the addition.
    LogCapture log;
    EXPECT_EQ(call("servers_check", R"({"profilId": 1})"), "ok:[[1,false]]");
    EXPECT_EQ(call("servers_check", R"({"profilId": 1})"), "ok:[[1,false]]");
    // Only the credential warnings: the sync that the addition started may
    // still end, and log its own failure, on a loaded machine.
    std::vector<std::string> lines;
    for (const auto& line : log.messages("tavrelo_lib::commands::network::server_command"))
        if (line.starts_with("🔐")) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);  // not at every check
    EXPECT_TRUE(lines[0].starts_with("🔐 Serveur 1 hors ligne : identifiants enregistrés illisibles (")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(") ; ajoutez-le à nouveau")) << lines[0];
    // The commands that need the client say the same.
    EXPECT_TRUE(call("server_folders", R"({"serverId": 1})").starts_with("identifiant protégé illisible"));
}

TEST_F(MediaServerCommands, ARealSubsonicServerIsProbedAddedAndChecked) {
    if (!SupysonicServer::installed()) GTEST_SKIP() << "supysonic is not installed (scripts/setup installs it)";
    SupysonicServer supysonic;
    ASSERT_EQ(supysonic.prepare(), "");
    ASSERT_TRUE(supysonic.start()) << "supysonic did not start";
    const std::string password = SupysonicServer::kPassword;
    // Members without outer braces, so that the probe and the addition can each wrap the same
    // login in their own arguments.
    const std::string login = R"("url": ")" + supysonic.base() + R"(", "username": ")" + SupysonicServer::kUser +
                              R"(", "password": ")" + password + "\"";

    const auto probe = object_of(call("server_probe", "{" + login + "}"));
    EXPECT_EQ(probe.at("url"), boost::json::value(supysonic.base()));
    // The host, after the server's own product word when it gives one.
    EXPECT_TRUE(std::string(probe.at("name").as_string()).ends_with("127.0.0.1")) << probe.at("name");
    const auto& folders = probe.at("folders").as_array();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].as_object().at("name"), "music");
    EXPECT_EQ(sql("SELECT count(*) FROM media_servers"), "0\n");

    // The server chooses its folder ids, so the addition takes the one that the probe returned.
    const std::string folder_id(folders[0].as_object().at("id").as_string());
    const auto added = object_of(call("server_add", R"({"profilId": 1, "folderIds": [")" + folder_id + R"("], )" + login + "}"));
    EXPECT_EQ(added.at("libraries").as_array()[0].as_object().at("name"), "music");
    EXPECT_EQ(call("servers_check", R"({"profilId": 1})"), "ok:[[1,true]]");
    // The stored row is unchanged; only the server is gone, and the next check has to report it
    // offline.
    supysonic.stop();
    EXPECT_EQ(call("servers_check", R"({"profilId": 1})"), "ok:[[1,false]]");
    expect_no_secret("the answers", answers_);
    expect_absent("the answers", answers_, {password});
}

TEST_F(MediaServerCommands, ASubsonicServerThatRefusesTokensKeepsThePasswordSealedAndPlays) {
    if (!SupysonicServer::installed()) GTEST_SKIP() << "supysonic is not installed (scripts/setup installs it)";
    SupysonicServer supysonic;
    ASSERT_EQ(supysonic.prepare(), "");
    ASSERT_TRUE(supysonic.start()) << "supysonic did not start";
    const std::string password = SupysonicServer::kPassword;
    const auto login = [&](const std::string& secret) {
        return R"("url": ")" + supysonic.direct_base() + R"(", "username": ")" + SupysonicServer::kUser +
               R"(", "password": ")" + secret + "\"";
    };
    // Supysonic answers a token as a request without a password; the
    // password form is what logs in, and a wrong one is still refused.
    EXPECT_EQ(call("server_probe", "{" + login("wrong") + "}"), "identifiant ou mot de passe incorrect");
    const auto probe = object_of(call("server_probe", "{" + login(password) + "}"));
    const std::string folder_id(probe.at("folders").as_array().at(0).as_object().at("id").as_string());
    const auto added =
        object_of(call("server_add", R"({"profilId": 1, "folderIds": [")" + folder_id + R"("], )" + login(password) + "}"));
    const std::int64_t library = added.at("libraries").as_array().at(0).as_object().at("id").as_int64();

    // The token column holds the password itself here, sealed, and not a hash. With no salt and no
    // API key beside it, the row differs from that of a token login, which has both token and
    // salt.
    const auto stored = pool->fetch_one("SELECT token, salt IS NULL AS no_salt, api_key IS NULL AS no_key FROM media_servers");
    EXPECT_TRUE(stored.get_text("token").starts_with("tvp1:"));
    EXPECT_EQ(helper::credentials::unprotect_credential(stored.get_text("token")), password);
    EXPECT_EQ(stored.get_int("no_salt") + stored.get_int("no_key"), 2);
    EXPECT_EQ(call("servers_check", R"({"profilId": 1})"), "ok:[[1,true]]");

    // The first synchronisation brings the twelve tracks, and one streams.
    const std::string count_sql = "SELECT count(*) FROM library_files WHERE library_id = " + std::to_string(library);
    // The synchronisation goes on after server_add has answered, so the count is polled for up to
    // a minute instead of being read once.
    ASSERT_TRUE(eventually([&] { return sql(count_sql) == "12\n"; }, std::chrono::seconds(60))) << sql(count_sql);
    const std::string path = sql("SELECT path FROM library_files WHERE library_id = " + std::to_string(library) + " LIMIT 1");
    // The path read by the SQL tool ends with a line break, which the substr removes; left in, it
    // would become part of the path being planned.
    const auto url = service::remote::remote_stream_url(
        *pool, service::remote::plan_remote_stream(*pool, path.substr(0, path.size() - 1)));
    const auto streamed = helper::http::shared_http_client().get(url);
    ASSERT_TRUE(streamed.success());
    // A size well above that of a short error text, since the exact length of the track is of no
    // interest here.
    EXPECT_GT(streamed.response->body.size(), 1000u);

    expect_no_secret("the answers", answers_);
    expect_absent("the answers", answers_, {password});
    expect_absent("the database", sql(".dump"), {password});
}

TEST(ServerUdn, ComparedWithAsciiCaseFoldingOnly) {
    using commands::network::same_udn;
    struct Case {
        std::string_view a, b;
        bool same;
    };
    // Only the letters A to Z are folded: the accented É and é are different bytes in UTF-8 and
    // stay different. The comparison covers the whole text, so a trailing space or a missing last
    // letter makes two ids differ, and two empty ids are equal.
    const std::vector<Case> cases = {
        {"uuid:ABCDEF-01", "uuid:abcdef-01", true},
        {"UUID:abc", "uuid:ABC", true},
        {"uuid:abc", "uuid:abc ", false},
        {"uuid:abc", "uuid:ab", false},
        {"uuid:\u00c9t\u00e9", "uuid:\u00e9t\u00e9", false},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(same_udn(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// SSDP answers naming a description URL, for searches of media servers.
std::vector<std::string> ssdp_answers(const std::string& search, const std::vector<std::string>& locations) {
    std::vector<std::string> out;
    // A search for another kind of device gets no answer at all.
    if (search.find("MediaServer:1") == std::string::npos) return out;
    // One answer per address, in the order given. They all have the same USN, so a server can be
    // identified only by reading the description at its address.
    for (const auto& location : locations)
        out.push_back("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nST: urn:schemas-upnp-org:device:MediaServer:1\r\n"
                      "USN: x\r\nLOCATION: " + location + "\r\n\r\n");
    return out;
}

TEST_F(MediaServerCommands, AMovedDlnaServerIsFoundAgainByItsUdn) {
    TAVRELO_IN_NET_NAMESPACE();
    commands::network::server_check_limits() = {1500ms, 800ms};
    // Held by pointer so that it can be shut down in the middle of the test, which leaves the
    // stored address without a listener.
    auto old_place = std::make_unique<FakeDlna>();
    FakeDlna new_place, stranger;
    new_place.udn = "UUID:5EED0000-0000-4000-8000-00000000ABCD";  // the same device, in other letters
    // Differs from the stored id in its last digit only, so a comparison of part of the id would
    // choose the wrong server.
    stranger.udn = "uuid:5eed0000-0000-4000-8000-00000000abce";
    ASSERT_TRUE(call("server_add", R"({"profilId": 1, "kind": "dlna", "url": ")" + old_place->description_url() +
                                       R"(", "username": "", "folderIds": ["1"]})")
                    .starts_with("ok:"));
    old_place.reset();
    // The usable address comes last: the file address must be passed over and the stranger's
    // description rejected before the right one is reached. The lambda refers to servers declared
    // before the responder, which therefore outlive it.
    SsdpResponder responder([&](const std::string& search) {
        return ssdp_answers(search, {"file:///etc/passwd", stranger.description_url(), new_place.description_url()});
    });
    ASSERT_TRUE(responder.ok());
    LogCapture logs;
    EXPECT_EQ(call("servers_check", R"({"profilId": 1})"), "ok:[[1,true]]");
    EXPECT_EQ(sql("SELECT url FROM media_servers"), new_place.description_url() + "\n");
    EXPECT_TRUE(logs.contains("📡 Serveur DLNA 1 retrouvé à " + new_place.description_url()));
    // The device found again was not asked again at its new address.
    const auto seen = new_place.server.requests();
    // That one request is the reading done during the search, which already proves that the device
    // is there.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const SeenRequest& r) { return r.target == "/rootDesc.xml"; }), 1);

    // Gone everywhere: offline, nothing written.
    new_place.up = false;
    // With `up` false the description gets 503 at the stored address and at the one the search
    // finds again, so there is no match and the stored address stays.
    EXPECT_EQ(call("servers_check", R"({"profilId": 1})"), "ok:[[1,false]]");
    EXPECT_EQ(sql("SELECT url FROM media_servers"), new_place.description_url() + "\n");
}

TEST_F(MediaServerCommands, DiscoveryLeavesOutThisComputersOwnServer) {
    TAVRELO_IN_NET_NAMESPACE();
    commands::network::server_check_limits().search = 800ms;
    // b keeps the default UDN and the other two get their own, so the three count as different
    // devices.
    FakeDlna own, b, a;
    own.udn = "uuid:0000aaaa-1111";
    own.friendly = "Tavrelo";
    b.friendly = "b";
    a.udn = "uuid:a";
    a.friendly = "A";
    SsdpResponder responder([&](const std::string& search) {
        // b answers twice, as a device may do to one search, and must be listed once. The order of
        // the answers is not that of the list, which is sorted by name without regard to case.
        return ssdp_answers(search, {own.description_url(), b.description_url(), a.description_url(),
                                     b.description_url()});
    });
    ASSERT_TRUE(responder.ok());
    const auto names = [&] {
        std::vector<std::string> out;
        const std::string answer = call("server_discover");
        const auto listed = boost::json::parse(answer.substr(3));
        for (const auto& s : listed.as_array())
            out.emplace_back(s.as_object().at("name").as_string());
        return out;
    };
    // Without the setting below, nothing marks the server called "Tavrelo" as this computer's, so
    // it is listed like the others; its name alone does not hide it.
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "b", "Tavrelo"}));
    // The setting holds the bare id in capitals, while the device announces "uuid:0000aaaa-1111",
    // so the match has to allow for the prefix and ignore case.
    pool->execute("INSERT INTO settings (key, value) VALUES ('dlna_uuid', '0000AAAA-1111')");
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "b"}));
    const std::string answer = call("server_discover");
    // Compared as parsed JSON, so the order of the keys does not count. The id is the UDN, and the
    // location is the address of the description, not the control address.
    EXPECT_EQ(boost::json::parse(answer.substr(3)).as_array()[0],
              boost::json::parse(R"({"id":"uuid:a","name":"A","model":"MiniDLNA","location":")" + a.description_url() +
                                 R"("})"));
}

}  // namespace
}  // namespace tavrelo::test
