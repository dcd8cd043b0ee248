/*
 * Turns a media-server call into a URL, a GET and a parsed JSON object, and reads small records
 * out of that object. subsonic_get_json drives the path: subsonic_request_url adds the
 * credentials, the body is parsed into a RecycledReplyArena, and parse_subsonic_response unwraps
 * the envelope or throws. The record readers then take the unwrapped content; they treat a member
 * of an unexpected type as absent instead of throwing. The only state kept here between calls is
 * each thread's list of spare arena blocks.
 */
#include "core/subsonic/client.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "helper/http/http_client.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/hex.hpp"
#include "helper/string/md5.hpp"
#include "helper/string/unicode.hpp"
#include "helper/uuid/uuid_v4.hpp"

namespace tavrelo::core::subsonic {

namespace {

// The arena of one parsed reply. It starts in a block of memory kept per
// thread from one reply to the next, so a catalogue read page after page
// does not map, fault in and unmap fresh memory for each page; what a reply
// needs beyond the block comes from the heap and goes with the reply.
class RecycledReplyArena final : public boost::json::memory_resource {
public:
    RecycledReplyArena() : arena_(block_.bytes.get(), kBlockSize) {}

private:
    // 4 << 20 is 4,194,304 bytes, or 4 MiB.
    static constexpr std::size_t kBlockSize = 4u << 20;
    // Two replies alive at once on a thread use two blocks; when both end there, one is kept and
    // the other freed, so an idle thread holds at most 4 MiB.
    static constexpr std::size_t kSpareBlocks = 1;
    using Bytes = std::unique_ptr<unsigned char[]>;

    static std::vector<Bytes>& spare_blocks() {
        // Being per thread, the list needs no lock. A reply destroyed on another thread leaves its
        // block with that thread, not with the one that parsed it.
        thread_local std::vector<Bytes> blocks;
        return blocks;
    }
    // The first block: taken from the thread's spares, given back once the
    // arena over it is gone (members end in reverse order).
    struct Block {
        Bytes bytes;
        Block() {
            auto& spare = spare_blocks();
            if (spare.empty()) {
                // Plain new[] leaves the bytes uninitialised, so the block isn't written through
                // before the parser uses it.
                bytes.reset(new unsigned char[kBlockSize]);
            } else {
                // The move leaves a null pointer in the list, which pop_back must remove so that
                // no later arena is given it.
                bytes = std::move(spare.back());
                spare.pop_back();
            }
        }
        ~Block() {
            auto& spare = spare_blocks();
            // When the list is full the bytes stay in this Block, and the unique_ptr frees them.
            if (spare.size() < kSpareBlocks) spare.push_back(std::move(bytes));
        }
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
    };

    void* do_allocate(std::size_t n, std::size_t align) override { return arena_.allocate(n, align); }
    // Single values are not freed: a buffer outgrown during parsing stays in place until the whole
    // arena goes.
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    // Boost.JSON moves a value by handing over its pointers only between equal resources, and
    // copies otherwise. Two arenas own separate memory, so only the same object may count as
    // equal.
    bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

    // Must stay declared before arena_: the constructor passes its bytes to arena_, and
    // destruction in reverse order ends arena_ before the block can be reused.
    Block block_;
    boost::json::monotonic_resource arena_;
};

using remote::RemoteFailure;

void strip_trailing_slashes(std::string_view& text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
}

std::string server_error_text(std::int64_t code) {
    return "erreur du serveur (" + std::to_string(code) + ")";
}

std::string envelope_error_message(std::int64_t code, const std::string& server_message) {
    // A code listed here replaces the server's own text. Any other code, such as 10, shows the
    // server's message, or "erreur du serveur (10)" when that is empty.
    switch (code) {
        case 20:
        case 30: return "version du serveur incompatible";
        case 40: return "identifiant ou mot de passe incorrect";
        case 41: return "ce serveur refuse la connexion par mot de passe : utilisez une cl\u00e9 d'API";
        case 42:
        case 43:
        case 44: return "m\u00e9thode de connexion refus\u00e9e par le serveur";
        case 50: return "acc\u00e8s refus\u00e9 pour cet utilisateur";
        case 70: return "\u00e9l\u00e9ment introuvable sur le serveur";
        default: break;
    }
    if (!server_message.empty()) return server_message;
    return server_error_text(code);
}

// Null both when the key is missing and when its value is not a string, so callers need a single
// test.
const boost::json::string* string_member(const boost::json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v ? v->if_string() : nullptr;
}

}  // namespace

std::string normalize_subsonic_base_url(std::string_view address) {
    std::string_view text = helper::string::trim_white_space(address);
    strip_trailing_slashes(text);
    if (helper::string::ascii_iends_with(text, "/rest")) text.remove_suffix(5);
    if (helper::string::ascii_iends_with(text, "/app")) text.remove_suffix(4);
    strip_trailing_slashes(text);
    return std::string(text);
}

remote::SubsonicTokenAuth subsonic_token_auth(std::string username, std::string_view password) {
    std::string uuid = helper::uuid::new_uuid_v4();
    std::string hex;
    hex.reserve(32);
    // The 36-character UUID loses its four hyphens, leaving 32 digits. The first 12 come before
    // the version digit, so none of the salt is a fixed digit.
    for (char c : uuid)
        if (c != '-') hex += c;
    std::string salt = hex.substr(0, 12);
    std::string salted(password);
    salted += salt;
    std::string token = helper::string::md5_hex(salted);
    // The salt travels with the token because the server has to repeat the same MD5 over password
    // and salt to compare.
    return {std::move(username), std::move(token), std::move(salt)};
}

std::string subsonic_hex_password(std::string_view password) {
    // For example, "ab" becomes "enc:6162".
    return "enc:" + helper::string::to_hex({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()});
}

bool refuses_token_login(const remote::SubsonicServerError& error) noexcept {
    // 41 is the code for it; servers that do not know tokens at all answer
    // the token request as one whose password is missing (10).
    return error.code() == 41 || error.code() == 10;
}

std::string subsonic_request_url(const SubsonicClient& client, std::string_view method, const QueryPairs& pairs) {
    std::string text = client.base_url;
    text += "/rest/";
    text += method;
    // The parse only validates; the request is built from the text itself. A base address without
    // a scheme, such as "/music", stops here before any network call.
    const auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) throw RemoteFailure(parsed.error().message());
    QueryPairs all;
    // Six is the largest number of added pairs: u, t and s for a token, then v, c and f.
    all.reserve(pairs.size() + 6);
    if (const auto* token = std::get_if<remote::SubsonicTokenAuth>(&client.auth)) {
        all.emplace_back("u", token->username);
        all.emplace_back("t", token->token);
        all.emplace_back("s", token->salt);
    } else if (const auto* password = std::get_if<remote::SubsonicPasswordAuth>(&client.auth)) {
        all.emplace_back("u", password->username);
        all.emplace_back("p", subsonic_hex_password(password->password));
    } else {
        // std::get relies on the API key being the only alternative left; a further kind of
        // credentials needs its own branch above, or this throws std::bad_variant_access. No user
        // name is sent with a key.
        all.emplace_back("apiKey", std::get<remote::SubsonicApiKeyAuth>(client.auth).api_key);
    }
    all.emplace_back("v", std::string(kApiVersion));
    all.emplace_back("c", std::string(kClientName));
    all.emplace_back("f", "json");
    all.insert(all.end(), pairs.begin(), pairs.end());
    return helper::http::append_form_query(text, all);
}

boost::json::object subsonic_get_json(const helper::http::HttpClient& http, const SubsonicClient& client,
                                      std::string_view method, const QueryPairs& pairs) {
    const std::string url = subsonic_request_url(client, method, pairs);
    const auto result = helper::http::with_request_limit(http, std::chrono::seconds(30)).get(url);
    // Past this check a response exists, whatever its HTTP status, so it can be dereferenced.
    if (!result.ok()) throw RemoteFailure("serveur injoignable : " + result.failure.message);
    const auto& response = *result.response;
    boost::system::error_code ec;
    // One arena per reply: a catalogue page holds thousands of small values,
    // and the content handed back keeps the arena alive.
    boost::json::value parsed =
        boost::json::parse(response.body, ec, boost::json::make_shared_resource<RecycledReplyArena>());
    // The HTTP status matters only when the body is not JSON. A JSON error envelope sent with an
    // error status still reaches parse_subsonic_response and gives its own message, while an HTML
    // page with status 502 gives "serveur : HTTP 502".
    if (ec) {
        if (response.success()) throw RemoteFailure("ce n'est pas un serveur Subsonic");
        throw RemoteFailure("serveur : HTTP " + std::to_string(response.status));
    }
    return parse_subsonic_response(std::move(parsed));
}

boost::json::object subsonic_get_json(const SubsonicClient& client, std::string_view method, const QueryPairs& pairs) {
    return subsonic_get_json(helper::http::shared_http_client(), client, method, pairs);
}

boost::json::object parse_subsonic_response(const boost::json::value& reply) {
    // The deep copy leaves the caller's reply intact, and being a temporary it selects the
    // overload that moves the content out.
    return parse_subsonic_response(boost::json::value(reply));
}

boost::json::object parse_subsonic_response(boost::json::value&& reply) {
    auto* top = reply.if_object();
    auto* member = top ? top->if_contains("subsonic-response") : nullptr;
    if (!member) throw RemoteFailure("ce n'est pas un serveur Subsonic");
    auto* envelope = member->if_object();
    if (!envelope || envelope->empty()) throw RemoteFailure(server_error_text(0));
    // The content is moved out, not copied: a catalogue page is large.
    if (const auto* status = string_member(*envelope, "status"); status && *status == "ok") return std::move(*envelope);
    // Reached when status is missing, not a string, or anything but exactly "ok".
    const auto* error_value = envelope->if_contains("error");
    const auto* error = error_value ? error_value->if_object() : nullptr;
    // The call never returns, which is what makes the dereferences of error below valid.
    if (!error) throw_subsonic_envelope_failure(std::nullopt);
    EnvelopeError failure;
    // Only a JSON integer counts: 40 is taken, while "40" in quotes leaves the code at 0 and so
    // falls back to the server's message.
    if (const auto* c = error->if_contains("code"); c && c->is_int64()) failure.code = c->get_int64();
    if (const auto* m = string_member(*error, "message")) failure.message = std::string(*m);
    throw_subsonic_envelope_failure(failure);
}

void throw_subsonic_envelope_failure(const std::optional<EnvelopeError>& error) {
    if (!error) throw RemoteFailure(server_error_text(0));
    // The numeric code goes along with the text so that refuses_token_login can still tell 41 and
    // 10 apart from other failures.
    throw remote::SubsonicServerError(envelope_error_message(error->code, error->message), error->code);
}

ServerInfo parse_subsonic_server_info(const boost::json::object& content) {
    ServerInfo info;
    if (const auto* type = string_member(content, "type"); type && !type->empty()) info.kind = std::string(*type);
    // The server's own version is preferred; "version", the protocol version found in Subsonic
    // envelopes, stands in when "serverVersion" is missing, empty or not a string.
    if (const auto* v = string_member(content, "serverVersion"); v && !v->empty())
        info.version = std::string(*v);
    else if (const auto* v2 = string_member(content, "version"); v2 && !v2->empty())
        info.version = std::string(*v2);
    if (const auto* flag = content.if_contains("openSubsonic"); flag && flag->is_bool())
        info.open_subsonic = flag->get_bool();
    return info;
}

std::vector<std::string> parse_subsonic_extensions(const boost::json::object& content) {
    std::vector<std::string> names;
    const auto* list_value = content.if_contains("openSubsonicExtensions");
    const auto* list = list_value ? list_value->if_array() : nullptr;
    if (!list) return names;
    for (const auto& element : *list) {
        const auto* o = element.if_object();
        // One malformed entry is skipped without losing the others; duplicates and empty names are
        // kept as sent.
        if (!o) continue;
        if (const auto* name = string_member(*o, "name")) names.emplace_back(*name);
    }
    return names;
}

std::vector<RemoteFolder> parse_subsonic_music_folders(const boost::json::object& content) {
    std::vector<RemoteFolder> folders;
    // The list sits two levels down, as musicFolders.musicFolder; if either level is missing or
    // has another type the result is empty, not an error.
    const auto* outer_value = content.if_contains("musicFolders");
    const auto* outer = outer_value ? outer_value->if_object() : nullptr;
    const auto* list_value = outer ? outer->if_contains("musicFolder") : nullptr;
    const auto* list = list_value ? list_value->if_array() : nullptr;
    if (!list) return folders;
    for (const auto& element : *list)
        if (auto folder = parse_subsonic_music_folder(element)) folders.push_back(std::move(*folder));
    return folders;
}

std::optional<RemoteFolder> parse_subsonic_music_folder(const boost::json::value& element) {
    const auto* o = element.if_object();
    if (!o) return std::nullopt;
    const auto* id_value = o->if_contains("id");
    if (!id_value) return std::nullopt;
    RemoteFolder folder;
    // Ids come as strings or numbers and are kept as text, so 3 and "3" both give "3". An empty
    // string, null or any other type rejects the folder.
    if (const auto* s = id_value->if_string(); s && !s->empty())
        folder.id = std::string(*s);
    else if (id_value->is_number())
        folder.id = boost::json::serialize(*id_value);
    else
        return std::nullopt;
    if (const auto* name = string_member(*o, "name")) {
        const auto trimmed = helper::string::trim_white_space(*name);
        if (!trimmed.empty()) folder.name = std::string(trimmed);
    }
    // A folder always ends up with a name to show: id 3 with a blank name is called "3".
    if (folder.name.empty()) folder.name = folder.id;
    return folder;
}

}  // namespace tavrelo::core::subsonic
