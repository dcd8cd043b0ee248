/*
 * Finds a newer release, downloads its package and puts it in the place of the program, in three
 * separate steps. check_for_release asks the configured endpoints in turn and returns a Release
 * only when its version ranks above the running one. download_package takes that Release, streams
 * the package into a private temporary folder and returns it only once verify_file accepts its
 * signature; the returned object owns the folder. install_package then copies the package beside
 * the program and renames it over the old file. Both network steps go through get_checked, which
 * applies the address rule at each redirect, and failures reach the caller as UpdateError.
 */
#include "shell/updater/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <boost/url.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "helper/string/replace.hpp"
#include "helper/string/ascii.hpp"
#include "platform/files/posix_file.hpp"
#include "platform/files/unique_fd.hpp"

namespace tavrelo::shell::updater {

namespace {

namespace json = boost::json;
namespace http = helper::http;

// Counts redirects followed, not requests: with 5, up to six requests go out, and a redirect in
// the sixth answer is an error.
constexpr int kMaxRedirects = 5;
constexpr std::size_t kMaxReleaseAnswer = 1024 * 1024;

std::string errno_text(int e) { return std::strerror(e); }

struct Semver {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

// False for an empty string, so an empty version part such as the middle of "1..2" is refused by
// number_of.
bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Refuses leading zeros ("01", though "0" alone is fine) and numbers that overflow 64 bits, which
// from_chars reports as an error. `whole` serves only the message, so that it shows the full
// version instead of one part.
std::uint64_t number_of(std::string_view s, std::string_view whole) {
    std::uint64_t n = 0;
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0') ||
        std::from_chars(s.data(), s.data() + s.size(), n).ec != std::errc())
        throw std::invalid_argument("version illisible : " + std::string(whole));
    return n;
}

// "v1.4.0-beta.2+7" loses the "v", then "+7", and splits into the core "1.4.0" and the pre-release
// parts "beta" and "2". The build part is cut first because it may itself contain a '-', and it
// plays no role in the order. Throws std::invalid_argument on anything else than three numbers.
Semver parse_version(std::string_view text) {
    const std::string_view whole = text;
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    text = text.substr(0, text.find('+'));
    Semver v;
    std::string_view core = text.substr(0, text.find('-'));
    if (core.size() < text.size()) {
        std::string_view pre = text.substr(core.size() + 1);
        while (true) {
            std::size_t dot = pre.find('.');
            std::string_view id = pre.substr(0, dot);
            // Also refuses an empty part, so "1.0.0-" and "1.0.0-a..b" are errors.
            if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                                  std::string_view::npos)
                throw std::invalid_argument("version illisible : " + std::string(whole));
            v.pre.emplace_back(id);
            if (dot == std::string_view::npos) break;
            pre.remove_prefix(dot + 1);
        }
    }
    std::size_t a = core.find('.');
    std::size_t b = a == std::string_view::npos ? a : core.find('.', a + 1);
    if (b == std::string_view::npos) throw std::invalid_argument("version illisible : " + std::string(whole));
    v.major = number_of(core.substr(0, a), whole);
    v.minor = number_of(core.substr(a + 1, b - a - 1), whole);
    v.patch = number_of(core.substr(b + 1), whole);
    return v;
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // A release without pre-release part ranks above its pre-releases.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool na = all_digits(a[i]), nb = all_digits(b[i]);
        if (na && nb) {
            // Digits are compared by length and then as text, which gives the numeric order
            // without converting, so a part of any length cannot overflow: "9" ranks below "10"
            // because it is shorter.
            if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
            if (int c = a[i].compare(b[i])) return c < 0 ? -1 : 1;
        } else if (na != nb) {
            // A numeric part ranks below one with letters, so "1.0.0-2" comes before "1.0.0-beta".
            return na ? -1 : 1;
        } else if (int c = a[i].compare(b[i])) {
            return c < 0 ? -1 : 1;
        }
    }
    // With equal common parts the longer list is the later version: "beta" ranks below "beta.1".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Decides from the address as written, without a name lookup: the whole 127.x.x.x range, the IPv6
// loopback, or the name "localhost". Another name counts as remote even if it resolves to this
// machine.
bool loopback_host(const boost::urls::url_view& u) {
    switch (u.host_type()) {
        case boost::urls::host_type::ipv4:
            return u.host_ipv4_address().to_bytes()[0] == 127;
        case boost::urls::host_type::ipv6:
            return u.host_ipv6_address().is_loopback();
        case boost::urls::host_type::name: {
            return helper::string::ascii_iequals(u.host(), "localhost");
        }
        default:
            return false;
    }
}

// Without credentials or query, for messages.
std::string shown(std::string_view url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return std::string(url.substr(0, 200));
    boost::urls::url u(*parsed);
    u.remove_userinfo();
    u.remove_query();
    u.remove_fragment();
    return std::string(u.buffer());
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// A GET whose every redirect is followed by hand, each target held to the
// same address rule as the first.
http::Result get_checked(const http::HttpClient& client, std::string url, http::Request base,
                         const std::function<bool(const http::Response&)>& on_final) {
    // Leaves only by a return or a throw. The client must have its own redirect following switched
    // off, as both callers do, or the targets in between would not pass the address rule.
    for (int hop = 0;; ++hop) {
        if (!update_url_allowed(url))
            throw UpdateError("adresse de mise à jour refusée (https exigé) : " + shown(url));
        // Each hop starts from a fresh copy of `base`, so the URL and the response hook of the
        // previous hop do not carry over, while headers, sink and cancel flag stay the same.
        http::Request request = base;
        request.url = url;
        std::optional<std::string> location;
        request.on_response = [&](const http::Response& r) {
            if (is_redirect(r.status)) {
                // A redirect without a Location header is stored as an empty string, not as none:
                // `location` then still marks the answer as a redirect, and the empty target is
                // reported as unreadable below.
                location = r.header("Location").value_or("");
                return false;
            }
            // Only a response that is no redirect reaches the caller's hook, so `on_final` sees
            // the final answer's status and headers.
            return on_final ? on_final(r) : true;
        };
        http::Result result = client.send(request);
        if (!location) return result;
        if (hop + 1 > kMaxRedirects) throw UpdateError("trop de redirections vers " + shown(url));
        auto base_url = boost::urls::parse_absolute_uri(url);
        auto reference = boost::urls::parse_uri_reference(*location);
        if (!base_url || !reference || location->empty())
            throw UpdateError("redirection illisible depuis " + shown(url));
        boost::urls::url next;
        if (!boost::urls::resolve(*base_url, *reference, next))
            throw UpdateError("redirection illisible depuis " + shown(url));
        url = std::string(next.buffer());
    }
}

std::string failure_text(const http::Failure& f) { return f.message.empty() ? "échec de la connexion" : f.message; }

// The placeholders are filled one after another on the whole text; a pattern without any is used
// unchanged.
std::string endpoint_url(const std::string& pattern, const UpdaterSettings& s) {
    using helper::string::replace_all;
    std::string url = replace_all(pattern, "{{current_version}}", s.current_version);
    url = replace_all(url, "{{target}}", s.target);
    url = replace_all(url, "{{arch}}", s.arch);
    return replace_all(url, "{{bundle_type}}", "bin");
}

// A missing member and one that is not a string (a number, null) both give nullopt, so callers
// need a single test.
std::optional<std::string> text_member(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->as_string());
}

// Reads two forms of answer: the address and signature at the top level, or one entry per platform
// under "platforms", keyed by target and arch joined with a dash ("linux-x86_64"). Version, date
// and notes come from the top level in both.
Release release_of(const json::value& answer, const UpdaterSettings& s) {
    const json::object* o = answer.if_object();
    if (!o) throw UpdateError("réponse du serveur des mises à jour illisible");
    Release r;
    r.current_version = s.current_version;
    std::optional<std::string> version = text_member(*o, "version");
    if (!version) throw UpdateError("réponse du serveur des mises à jour sans version");
    r.version = *version;
    r.date = text_member(*o, "pub_date");
    r.body = text_member(*o, "notes");
    const json::object* where = o;
    // Once "platforms" is present, only this machine's entry counts; a top-level url or signature
    // is then no substitute for a missing one.
    if (const json::value* platforms = o->if_contains("platforms")) {
        const json::object* table = platforms->if_object();
        const json::value* mine = table ? table->if_contains(s.target + "-" + s.arch) : nullptr;
        if (!mine || !mine->is_object())
            throw UpdateError("aucun paquet pour " + s.target + "-" + s.arch + " dans la version " + r.version);
        where = &mine->as_object();
    }
    std::optional<std::string> url = text_member(*where, "url");
    std::optional<std::string> signature = text_member(*where, "signature");
    if (!url || url->empty()) throw UpdateError("adresse du paquet absente de la version " + r.version);
    if (!signature || signature->empty()) throw UpdateError("signature absente de la version " + r.version);
    r.url = *url;
    r.signature = *signature;
    r.raw_json = answer;
    return r;
}

// Writes the body in large blocks: the pieces curl hands over are small.
class PackageWriter {
public:
    explicit PackageWriter(int fd) : fd_(fd) { buffer_.reserve(kBlock); }
    bool write(std::string_view piece) {
        // What is buffered goes out before a piece that would overflow the block, which keeps the
        // bytes in order. For the same reason a piece of a full block or more can be written
        // directly below: the buffer is empty by then.
        if (buffer_.size() + piece.size() > kBlock && !flush()) return false;
        if (piece.size() >= kBlock) return write_all(piece);
        buffer_.append(piece);
        return true;
    }
    // The destructor writes nothing, so the owner must call this after the last piece or the tail,
    // up to 1 MiB, never reaches the file.
    bool flush() {
        bool ok = write_all(buffer_);
        buffer_.clear();
        return ok;
    }
    int error() const { return error_; }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    bool write_all(std::string_view data) {
        error_ = platform::files::write_fully(fd_, data.data(), data.size());
        return error_ == 0;
    }
    int fd_;
    int error_ = 0;
    std::string buffer_;
};

}  // namespace

// https is accepted for any host, plain http only for this machine. An address that does not
// parse, is relative or has no host is refused.
bool update_url_allowed(std::string_view url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed || parsed->encoded_host().empty()) return false;
    if (parsed->scheme_id() == boost::urls::scheme::https) return true;
    return parsed->scheme_id() == boost::urls::scheme::http && loopback_host(*parsed);
}

// Negative when `a` is older, 0 when equal in rank, positive when newer. Throws
// std::invalid_argument if either text is no version, which callers have to turn into their own
// error.
int compare_versions(std::string_view a, std::string_view b) {
    const Semver x = parse_version(a), y = parse_version(b);
    if (x.major != y.major) return x.major < y.major ? -1 : 1;
    if (x.minor != y.minor) return x.minor < y.minor ? -1 : 1;
    if (x.patch != y.patch) return x.patch < y.patch ? -1 : 1;
    return compare_pre(x.pre, y.pre);
}

std::optional<Release> check_for_release(const UpdaterSettings& settings, const http::HttpClient& http) {
    if (settings.endpoints.empty()) throw UpdateError("aucune adresse de mise à jour configurée");
    http::ClientOptions options = http.options();
    options.request_timeout = settings.timeout;
    // The release settings can only shorten the connection timeout of the given client, never
    // lengthen it.
    options.connect_timeout = std::min(options.connect_timeout, settings.timeout);
    options.body_cap = kMaxReleaseAnswer;
    options.follow_redirects = false;
    if (!settings.ca_file.empty()) options.ca_file = settings.ca_file;
    const http::HttpClient client = http.with(options);
    std::string last_error;
    // An endpoint that is refused, unreachable or answers with an error status passes the turn to
    // the next one. The first that answers with success decides alone: malformed JSON or an
    // incomplete release ends the check with an error, without asking the rest.
    for (const std::string& pattern : settings.endpoints) {
        const std::string url = endpoint_url(pattern, settings);
        http::Request request;
        request.headers = settings.headers;
        request.headers.emplace_back("Accept", "application/json");
        http::Result result;
        try {
            result = get_checked(client, url, request, {});
        } catch (const UpdateError& e) {
            last_error = e.what();
            continue;
        }
        if (!result.ok()) {
            last_error = "serveur des mises à jour injoignable (" + shown(url) + ") : " + failure_text(result.failure);
            continue;
        }
        const http::Response& r = *result.response;
        // 204 is the server's "nothing newer" and ends the search as a normal result, before the
        // status test and the parsing, for which there would be no body.
        if (r.status == 204) return std::nullopt;
        if (!r.success()) {
            last_error = "le serveur des mises à jour a répondu " + std::to_string(r.status);
            continue;
        }
        json::value answer;
        try {
            answer = json::parse(r.body);
        } catch (const std::exception&) {
            throw UpdateError("réponse du serveur des mises à jour illisible");
        }
        Release release = release_of(answer, settings);
        int order = 0;
        try {
            order = compare_versions(release.version, settings.current_version);
        } catch (const std::invalid_argument& e) {
            throw UpdateError(e.what());
        }
        // The same or an older version counts as no update, so a server that still offers 1.3.0 to
        // a running 1.4.0 causes no downgrade.
        if (order <= 0) return std::nullopt;
        return release;
    }
    // Reached only when every endpoint failed; each `continue` above has set the text, so this is
    // the last endpoint's reason.
    throw UpdateError(last_error);
}

DownloadedPackage::DownloadedPackage(std::filesystem::path folder, std::filesystem::path file, std::uint64_t size)
    : folder_(std::move(folder)), file_(std::move(file)), size_(size) {}

// The error_code form keeps a failed removal from throwing out of the destructor. The package file
// is gone after this, so install_package has to run while the object lives.
DownloadedPackage::~DownloadedPackage() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

std::unique_ptr<DownloadedPackage> download_package(const Release& release, const UpdaterSettings& settings,
                                                    const DownloadProgress& progress, const std::atomic<bool>* cancel,
                                                    const http::HttpClient& http) {
    // The key and the signature first: nothing is fetched that could not be checked.
    const std::optional<MinisignKey> key = parse_public_key(settings.pubkey);
    if (!key) throw UpdateError("clé publique des mises à jour illisible");
    const std::optional<MinisignSignature> signature = parse_signature(release.signature);
    if (!signature) throw UpdateError("signature de la version " + release.version + " illisible");

    std::string pattern = (std::filesystem::temp_directory_path() / "tavrelo-update-XXXXXX").string();
    // mkdtemp writes the final name over the X's in the string itself, so `pattern` holds the real
    // path only after this call. The folder is created for the current user alone.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw UpdateError("dossier temporaire impossible à créer : " + errno_text(errno));
    const std::filesystem::path folder = pattern;
    const std::filesystem::path file = folder / "package";
    // Removed with everything in it unless a verified package leaves here.
    struct FolderGuard {
        std::filesystem::path path;
        ~FolderGuard() {
            std::error_code ec;
            if (!path.empty()) std::filesystem::remove_all(path, ec);
        }
    } guard{folder};
    platform::files::UniqueFd out = platform::files::open_file(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (!out.valid()) throw UpdateError("fichier temporaire impossible à créer : " + errno_text(errno));

    http::ClientOptions options = http.options();
    options.request_timeout = std::chrono::milliseconds(0);  // large bodies: the stall limit instead
    options.connect_timeout = std::min(options.connect_timeout, settings.timeout);
    // The cap also holds when the server announces no length, in which case the check in
    // `on_final` has nothing to compare.
    options.body_cap = static_cast<std::size_t>(settings.max_package_bytes);
    options.follow_redirects = false;
    if (!settings.ca_file.empty()) options.ca_file = settings.ca_file;
    const http::HttpClient client = http.with(options);

    PackageWriter writer(out.get());
    Blake2bHasher hasher;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    std::string refusal;
    http::Request request;
    request.headers = settings.headers;
    request.headers.emplace_back("Accept", "application/octet-stream");
    request.cancel = cancel;
    request.piece_timeout = std::max(settings.timeout, std::chrono::milliseconds(20'000));
    // Runs for each piece of the body. The digest is built here from the same bytes that are
    // written, which spares a second read of the file; the legacy form needs the file itself, so
    // its pieces are not hashed.
    request.body_sink = [&](std::string_view piece) {
        received += piece.size();
        if (signature->prehashed) hasher.update(piece);
        if (!writer.write(piece)) return false;
        if (progress.chunk) progress.chunk(piece.size());
        return true;
    };
    auto on_final = [&](const http::Response& r) {
        if (!r.success()) {
            refusal = "le serveur a répondu " + std::to_string(r.status) + " pour le paquet";
            return false;
        }
        if (std::optional<std::string> length = r.header("Content-Length")) {
            std::uint64_t n = 0;
            // An unreadable length leaves `announced` empty: the download goes on, with no total
            // for the progress and no completeness check at the end.
            if (std::from_chars(length->data(), length->data() + length->size(), n).ec == std::errc()) announced = n;
        }
        if (announced && *announced > settings.max_package_bytes) {
            refusal = "paquet annoncé trop volumineux (" + std::to_string(*announced) + " octets)";
            return false;
        }
        if (progress.started) progress.started(announced);
        return true;
    };
    http::Result result = get_checked(client, release.url, request, on_final);
    // Causes found on this side are reported before the client's own result, so that the user
    // reads of the refused answer or the full disk rather than of an interrupted download.
    if (!refusal.empty()) throw UpdateError(refusal);
    if (writer.error() != 0) throw UpdateError("écriture du paquet impossible : " + errno_text(writer.error()));
    if (!result.ok()) {
        if (result.failure.kind == http::FailureKind::too_large)
            throw UpdateError("paquet trop volumineux (plus de " + std::to_string(settings.max_package_bytes) + " octets)");
        throw UpdateError("téléchargement interrompu : " + failure_text(result.failure));
    }
    // Must come before the check: the digest covers the received pieces, so it would not notice a
    // tail still waiting in the buffer.
    if (!writer.flush()) throw UpdateError("écriture du paquet impossible : " + errno_text(writer.error()));
    if (announced && received != *announced)
        throw UpdateError("paquet incomplet : " + std::to_string(received) + " octets sur " + std::to_string(*announced));
    // No fsync: a download lost to a crash is fetched again; the copy put
    // in place of the program is synced before its rename.
    out.close();

    std::optional<Blake2b512> digest;
    if (signature->prehashed) digest = hasher.finish();
    std::string why = verify_file(*key, *signature, file, digest);
    if (!why.empty()) throw UpdateError("paquet refusé : " + why);
    // Disarms the guard; from here the returned package owns the folder and removes it at its own
    // end.
    guard.path.clear();
    return std::make_unique<DownloadedPackage>(folder, file, received);
}

void install_package(const DownloadedPackage& package, const std::filesystem::path& program) {
    const std::filesystem::path dir = program.parent_path();
    const auto status = platform::files::file_status(program.c_str());
    if (!status)
        throw UpdateError("programme introuvable : " + program.string() + " (" + errno_text(errno) + ")");
    const struct stat& st = *status;
    // The rename needs write permission on the directory, not only on the program, so both are
    // tested before anything is created.
    if (::access(program.c_str(), W_OK) != 0 || ::access(dir.c_str(), W_OK) != 0)
        throw UpdateError("Le programme ne peut pas être remplacé : " + program.string() +
                          " n'est pas modifiable (" + errno_text(errno) + ")");

    // The copy lies in the program's own directory because rename replaces a file in one step only
    // within a file system, and the temporary folder may be on another. For a program "app" the
    // name is ".app.update-" and six random characters.
    std::string staging = (dir / ("." + program.filename().string() + ".update-XXXXXX")).string();
    platform::files::UniqueFd out(::mkostemp(staging.data(), O_CLOEXEC));
    if (!out.valid())
        throw UpdateError("Le programme ne peut pas être remplacé : " + errno_text(errno));
    // Throws on every call, so the steps below need no return after it. The error number is passed
    // by value because unlink may change errno.
    auto fail = [&](const std::string& what, int e) {
        ::unlink(staging.c_str());
        throw UpdateError("Le programme ne peut pas être remplacé : " + what + " (" + errno_text(e) + ")");
    };
    const platform::files::UniqueFd in = platform::files::open_file(package.file().c_str(), O_RDONLY | O_CLOEXEC);
    if (!in.valid()) fail("paquet illisible", errno);
    std::uint64_t left = package.size();
    while (left > 0) {
        // sendfile may copy less than asked, hence the loop over `left`; a 2.5 GiB package takes
        // at least three calls at 1 GiB each. A result of 0 means the file ended before the
        // recorded size and is reported as EIO.
        ssize_t n = ::sendfile(out.get(), in.get(), nullptr, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("copie du paquet", n < 0 ? errno : EIO);
        left -= static_cast<std::uint64_t>(n);
    }
    // mkostemp creates the file readable and writable by its owner only, so the old program's mode
    // is copied or the new one could not be executed. The mask drops the file type bits.
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) fail("droits du programme", errno);
    // The content has to be on disk before the name points to it; otherwise a crash soon after the
    // rename could leave an empty or partial program.
    if (::fsync(out.get()) != 0) fail("écriture du programme", errno);
    out.close();
    if (::rename(staging.c_str(), program.c_str()) != 0) fail("remplacement du programme", errno);
    const platform::files::UniqueFd d = platform::files::open_file(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Makes the rename itself last through a crash. The program is already replaced at this point,
    // so a failure here is not reported.
    if (d.valid()) ::fsync(d.get());
}

}  // namespace tavrelo::shell::updater
