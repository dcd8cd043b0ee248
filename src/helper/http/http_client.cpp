/*
 * Sends one blocking HTTP request through libcurl and turns the outcome into either a response or
 * a failure with a French message. send checks the address, sets up the thread's handle and runs
 * the transfer, during which libcurl calls on_header, on_body and on_progress with a shared
 * Transfer. A callback can only stop the transfer through its return value, so the reason is noted
 * in Transfer flags, which failure_of reads afterwards. announce publishes status and address
 * once, at the first body piece or after a transfer without a body.
 */
#include "helper/http/http_client.hpp"

#include <curl/curl.h>

#include "helper/http/form_encoding.hpp"
#include "helper/string/ascii.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

namespace tavrelo::helper::http {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle per thread, reset before each request: its connection
// cache keeps connections to the same hosts open between requests.
struct EasyHandle {
    CURL* curl = nullptr;
    EasyHandle() : curl(curl_easy_init()) {}
    ~EasyHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

// The callbacks of a request run while this handle is in use, so they must not send another
// request on the same thread, which would reset it mid-transfer.
CURL* thread_handle() {
    thread_local EasyHandle handle;
    return handle.curl;
}

struct Transfer {
    const Request* request = nullptr;
    std::size_t cap = 0;
    std::size_t received = 0;
    bool too_large = false;
    bool stopped = false;
    bool stalled = false;
    bool answered = false;  // `on_response` has seen the answer
    // Time of the last body piece, or of the start while none has come; on_progress measures the
    // silence from here.
    std::chrono::steady_clock::time_point last_piece{};
    CURL* curl = nullptr;
    Response response;
};

// Fills status and final address from the handle, then lets the caller look
// at the answer once.
bool announce(Transfer& t) {
    // on_body calls this for each piece and send once more at the end; the flag keeps on_response
    // to a single call.
    if (t.answered) return true;
    t.answered = true;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    char* final_url = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &final_url);
    t.response.status = status;
    if (final_url) t.response.final_url = final_url;
    if (!t.request->on_response) return true;
    if (!t.request->on_response(t.response)) {
        t.stopped = true;
        return false;
    }
    return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_piece = std::chrono::steady_clock::now();
    // Returning a count other than n makes libcurl abort with a write error, which is how the
    // refusals below end the transfer.
    if (!announce(t)) return 0;
    t.received += n;
    // The cap itself is allowed: with a cap of 100, pieces of 60 and 40 pass and one more byte
    // fails. The piece that goes over is neither stored nor passed on.
    if (t.cap != 0 && t.received > t.cap) {
        t.too_large = true;
        return 0;
    }
    if (t.request->body_sink) {
        if (!t.request->body_sink(std::string_view(data, n))) {
            t.stopped = true;
            return 0;
        }
    } else {
        if (t.response.body.empty()) {
            // The announced length, once: a large body then grows without
            // being copied again and again (the cap bounds what is trusted).
            curl_off_t length = -1;
            if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
                const auto wanted = static_cast<std::uint64_t>(length);
                const std::uint64_t bound = t.cap != 0 ? t.cap : default_body_cap;
                t.response.body.reserve(static_cast<std::size_t>(std::min(wanted, bound)));
            }
        }
        t.response.body.append(data, n);
    }
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/") || line.starts_with("ICY ")) {
        // A new answer (after a redirect or a 100 Continue): its headers only.
        t.response.headers.clear();
        return n;
    }
    const auto colon = line.find(':');
    // Lines without a colon, such as the empty one that ends the headers, are passed over; n is
    // still returned because any other count would abort the transfer.
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t.response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return n;
}

// libcurl calls this about once a second even when nothing arrives, so cancelling and the silence
// check work on a mute connection, with a delay of up to about that long. A result other than zero
// aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.request->cancel && t.request->cancel->load(std::memory_order_relaxed)) {
        t.stopped = true;
        return 1;
    }
    if (t.request->piece_timeout.count() > 0 &&
        std::chrono::steady_clock::now() - t.last_piece >= t.request->piece_timeout) {
        t.stalled = true;
        return 1;
    }
    return 0;
}

// The listener reads a French sentence that says what failed; curl's own
// words (English) follow in brackets as the detail.
std::string said(std::string_view sentence, const std::string& detail) {
    return detail.empty() ? std::string(sentence) : std::string(sentence) + " (" + detail + ")";
}

Failure failure_of(CURLcode code, const Transfer& t, const char* detail) {
    // libcurl's text may quote the address, so its credentials are masked before the text goes
    // into a message.
    std::string text = redact_url_credentials(detail && *detail ? detail : curl_easy_strerror(code));
    // The flags come before the code because libcurl reports only that a callback stopped it, and
    // because send also calls this with CURLE_OK when on_response refuses an answer without a
    // body.
    if (t.too_large) return {FailureKind::too_large, "réponse trop volumineuse"};
    if (t.stalled) return {FailureKind::stalled, "aucune donnée reçue à temps"};
    if (t.stopped) return {FailureKind::cancelled, "requête annulée"};
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return {FailureKind::bad_url, said("adresse invalide", text)};
        case CURLE_OPERATION_TIMEDOUT:
            return {FailureKind::timeout, said("le serveur n'a pas répondu à temps", text)};
        case CURLE_FILESIZE_EXCEEDED:
            return {FailureKind::too_large, "réponse trop volumineuse"};
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {FailureKind::connect, said("nom de serveur introuvable", text)};
        case CURLE_COULDNT_CONNECT:
            return {FailureKind::connect, said("connexion au serveur impossible", text)};
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return {FailureKind::connect, said("connexion sécurisée impossible", text)};
        case CURLE_GOT_NOTHING:
            return {FailureKind::transfer, said("le serveur a fermé la connexion sans répondre", text)};
        case CURLE_PARTIAL_FILE:
            return {FailureKind::transfer, said("la réponse s'est interrompue avant la fin", text)};
        case CURLE_TOO_MANY_REDIRECTS:
            return {FailureKind::transfer, said("trop de redirections", text)};
        default:
            return {FailureKind::transfer, said("échange avec le serveur interrompu", text)};
    }
}

}  // namespace

// The first match wins when a header is repeated; a header present with no value gives an empty
// string, not nullopt.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (helper::string::ascii_iequals(key, name)) return value;
    return std::nullopt;
}

HttpClient with_request_limit(const HttpClient& http, std::chrono::milliseconds limit) {
    auto options = http.options();
    // A timeout of zero means none, so it counts as longer than the limit: with a limit of 5000
    // ms, 0 and 30000 become 5000 while 3000 stays. The limit itself must be above zero, or send
    // would set neither timeout.
    const auto shorter = [limit](std::chrono::milliseconds own) {
        return own.count() > 0 && own < limit ? own : limit;
    };
    options.request_timeout = shorter(options.request_timeout);
    options.connect_timeout = shorter(options.connect_timeout);
    return http.with(std::move(options));
}

bool is_http_url(std::string_view url) {
    // An absolute URI in this grammar has no fragment, so an address that still carries "#" and a
    // fragment is refused; without_url_fragment removes it beforehand. A bare "/a" fails too, for
    // want of a scheme.
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return false;
    const auto scheme = parsed->scheme();
    using helper::string::ascii_iequals;
    if (!ascii_iequals(scheme, "http") && !ascii_iequals(scheme, "https")) return false;
    return parsed->has_authority() && !parsed->encoded_host().empty();
}

std::string without_url_fragment(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }

HttpClient::HttpClient(ClientOptions options)
    : options_(std::make_shared<const ClientOptions>(std::move(options))) {}

Result HttpClient::send(const Request& request) const {
    Result result;
    if (!is_http_url(request.url)) {
        result.failure = {FailureKind::bad_url, "adresse non http(s) : " + request.url.substr(0, request.url.find_first_of("?#"))};
        return result;
    }
    global_init();
    CURL* curl = thread_handle();
    if (!curl) {
        result.failure = {FailureKind::transfer, "client HTTP indisponible"};
        return result;
    }
    // Clears the options of the thread's previous request, so its method, body or headers cannot
    // carry over; open connections survive the reset.
    curl_easy_reset(curl);
    const ClientOptions& o = *options_;
    Transfer t;
    t.request = &request;
    t.curl = curl;
    // Counted from here, so piece_timeout also covers connecting and waiting for the first byte.
    t.last_piece = std::chrono::steady_clock::now();
    t.cap = o.body_cap;
    char detail[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect cannot lead to another scheme, such as file.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, o.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, o.max_redirects);
    if (!o.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, o.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can undo
    // The curl tool's own receive buffer: a large body comes in a sixth of
    // the reads and callbacks of libcurl's 16 KiB default.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 102'400L);
    if (o.user_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, o.user_agent->c_str());
    if (o.connect_timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    if (o.request_timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(o.request_timeout.count()));
    if (o.low_speed_bytes > 0 && o.low_speed_time.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, o.low_speed_bytes);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.low_speed_time.count()));
    }
    // Ends the transfer early when the announced length is over the cap; on_body catches bodies
    // that announce no length or that grow when decompressed.
    if (o.body_cap != 0) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.body_cap));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    // An empty POST still has its fields set, because libcurl would otherwise read the body from
    // standard input.
    const bool with_body = !request.body.empty() || request.method == "POST" || request.method == "PUT";
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // A custom method named HEAD would leave libcurl waiting for a body that never comes.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method == "POST") curl_easy_setopt(curl, CURLOPT_POST, 1L);
        if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (with_body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // libcurl keeps only the pointer, so the request must stay unchanged until the transfer
        // returns; the size given apart lets the body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        // A header line cannot carry a line break (it would smuggle another)
        // nor any other control character but the tab.
        const auto is_control = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; };
        if (name.find_first_of("\r\n:") != std::string::npos || std::any_of(value.begin(), value.end(), is_control)) {
            curl_slist_free_all(headers);
            result.failure = {FailureKind::not_sent, "en-tête HTTP invalide : " + name};
            return result;
        }
        // For libcurl, "Name:" with nothing after it removes a header, while "Name;" sends it
        // empty.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
    }
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_slist* aliases = nullptr;
    if (o.accept_icy_status) {
        aliases = curl_slist_append(aliases, "ICY 200 OK");
        curl_easy_setopt(curl, CURLOPT_HTTP200ALIASES, aliases);
    }

    const CURLcode code = curl_easy_perform(curl);
    if (aliases) curl_easy_setopt(curl, CURLOPT_HTTP200ALIASES, nullptr);
    curl_slist_free_all(aliases);
    // The handle outlives this call while the header list and the detail buffer do not, so both
    // pointers are taken out of it here.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    if (code != CURLE_OK) {
        result.failure = failure_of(code, t, detail);
        return result;
    }
    // An answer without a body never reached on_body, so on_response gets its say here and can
    // still refuse.
    if (!announce(t)) {
        result.failure = failure_of(CURLE_OK, t, detail);
        return result;
    }
    result.response = std::move(t.response);
    return result;
}

Result HttpClient::get(std::string url, std::vector<Header> headers) const {
    Request request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return send(request);
}

// Sets no Content-Type of its own: libcurl fills in application/x-www-form-urlencoded when
// `headers` has none.
Result HttpClient::post(std::string url, std::string body, std::vector<Header> headers) const {
    Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = std::move(body);
    request.headers = std::move(headers);
    return send(request);
}

// The copy can be narrowed through with_request_limit without changing the shared client.
HttpClient shared_http_client() {
    // Built once, even when several threads ask at the same moment.
    static const HttpClient client{ClientOptions{}};
    return client;
}

}  // namespace tavrelo::helper::http
