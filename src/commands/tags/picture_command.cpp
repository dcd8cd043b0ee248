/*
 * Prepares a picture for a tag, from a local file or from a URL, and answers a preview of the
 * prepared bytes. Both commands do their blocking work in pool jobs that hand back either the
 * image or an error text, and throw the CommandError only once they are back in the coroutine. The
 * URL command uses two jobs in turn: download_image fetches the body under a size cap, then a
 * second one prepares it and writes the body to the private folder from downloaded_images_dir.
 */
#include "commands/tags/picture_command.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "commands/blocking_read.hpp"
#include "core/audio_metadata/folder_cover.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "core/audio_metadata/injector/picture_rule.hpp"
#include "entity/tag_edit.hpp"
#include "entity/tag_preview.hpp"
#include "helper/files/read_scope.hpp"
#include "helper/http/http_client.hpp"
#include "helper/http/reason_phrase.hpp"
#include "helper/string/hex.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "helper/vips/picture.hpp"
#include "platform/files/atomic_file.hpp"
#include "platform/files/posix_file.hpp"
#include "service/library/read_roots.hpp"

namespace tavrelo::commands::tags {

namespace {

namespace fs = std::filesystem;
namespace injector = core::audio_metadata::injector;
namespace http = helper::http;
using helper::task::on_blocking_pool;

// Shared by both answers, whose common fields it fills; a DownloadedImage still needs its path
// from the caller. The data URL is built first because it reads the MIME type that the next line
// moves away.
template <class Image>
Image preview_of(injector::PreparedImageData&& prepared) {
    Image out;
    out.src = core::audio_metadata::data_url(prepared.mime_type, prepared.data);
    out.mime_type = std::move(prepared.mime_type);
    out.width = prepared.width;
    out.height = prepared.height;
    out.bytes = prepared.data.size();
    out.original_bytes = prepared.input_length;
    out.recompressed = prepared.recompressed;
    return out;
}

std::string extension_by_content(std::span<const std::uint8_t> b) {
    // Tests the length before comparing, so a short or empty body matches nothing and ends as
    // "img".
    auto starts = [&](std::size_t at, std::string_view magic) {
        return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
    };
    if (starts(0, "\x89PNG")) return "png";
    if (starts(0, "\xFF\xD8")) return "jpg";
    if (starts(0, "GIF")) return "gif";
    // RIFF is a container for several formats, so the name at byte 8, after the four size bytes,
    // has to match as well.
    if (b.size() >= 12 && starts(0, "RIFF") && starts(8, "WEBP")) return "webp";
    return "img";
}

// SipHash-1-3 under an all-zero key, as the 64-bit number it gives.
std::uint64_t siphash13(std::span<const std::uint8_t> data) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    if (mac == nullptr) throw std::runtime_error("SipHash indisponible");
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    unsigned char key[16] = {};
    std::size_t size = 8;
    unsigned int c_rounds = 1, d_rounds = 3;
    // Size and rounds are set because OpenSSL's SipHash otherwise runs 2 and 4 rounds, which would
    // give other numbers and so other file names. The parameters point at the locals above, which
    // must live until EVP_MAC_init has read them.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_construct_end()};
    unsigned char out[8] = {};
    std::size_t written = 0;
    const bool ok = ctx != nullptr && EVP_MAC_init(ctx, key, sizeof key, params) == 1 &&
                    EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                    EVP_MAC_final(ctx, out, &written, sizeof out) == 1 && written == 8;
    // Both objects are freed before the result is looked at, so the throw below leaks nothing; a
    // null ctx is fine here.
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (!ok) throw std::runtime_error("SipHash a échoué");
    std::uint64_t v = 0;
    // Reads the eight bytes as little-endian whatever the machine: out[7] ends up highest and
    // out[0] lowest, so 01 followed by seven zero bytes gives 1.
    for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
    return v;
}

}  // namespace

ImageDownload download_image(const std::string& url, std::chrono::milliseconds limit) {
    http::ClientOptions options;
    options.user_agent = std::nullopt;
    options.request_timeout = limit;
    options.connect_timeout = limit;
    options.body_cap = 0;  // our own sink caps it
    const http::HttpClient client(std::move(options));

    ImageDownload out;
    bool oversized = false;
    std::optional<long> status;
    http::Request request;
    request.url = url;
    request.on_response = [&](const http::Response& response) {
        // Noted outside the response because the checks after send need it: an empty status there
        // means that no answer ever arrived.
        status = response.status;
        return response.success();
    };
    // One byte past the limit is enough to know: the rest is never read.
    request.body_sink = [&](std::string_view piece) {
        // The body never grows beyond 20971521 bytes, so this subtraction cannot wrap. With
        // 20971500 bytes held and a piece of 100, room is 21: the body reaches 20971521, is marked
        // oversized and the sink returns false.
        const std::size_t room = kLargestDownloadedImage + 1 - out.body.size();
        out.body.append(piece.substr(0, std::min(room, piece.size())));
        if (out.body.size() > kLargestDownloadedImage) oversized = true;
        return !oversized;
    };
    const http::Result result = client.send(request);
    // The order of these checks matters. A refused status and a full sink both make a callback
    // return false, so their own messages are chosen before the transfer's general result is
    // consulted.
    if (status && (*status < 200 || *status > 299)) {
        out.failure = "Téléchargement de l'image : " + http::status_line(*status);
        return out;
    }
    if (oversized) {
        out.failure = "Image trop lourde (" + std::to_string(out.body.size() / 1'048'576) + " Mo).";
        return out;
    }
    if (!result.ok()) {
        // Nothing answered yet: the request failed; else the body did.
        out.failure = (status ? "Lecture de l'image : " : "Téléchargement de l'image : ") + result.failure.message;
        return out;
    }
    if (out.body.empty()) out.failure = "Image vide.";
    return out;
}

std::string downloaded_image_name(std::string_view url, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> bytes(url.begin(), url.end());
    bytes.push_back(0xFF);
    // The name depends on the URL and the kind of picture alone, so fetching the same URL again
    // replaces its file unless the format has changed. The hash is padded with zeros to 16 digits.
    return fmt::format("tavrelo-cover-{:016x}.{}", siphash13(bytes), extension_by_content(body));
}

fs::path downloaded_images_dir() {
    const fs::path dir = fs::temp_directory_path() / ("tavrelo-covers-" + std::to_string(::geteuid()));
    // An existing entry is accepted at this point, since it is normally the folder of an earlier
    // download; the checks below decide whether it may be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw std::system_error(errno, std::generic_category());
    const auto st_status = platform::files::link_status(dir.c_str());
    if (!st_status) throw std::system_error(errno, std::generic_category());
    const struct stat& st = *st_status;
    // The mask picks the group and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and
    // is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw std::system_error(EPERM, std::generic_category(), dir.string());
    return dir;
}

boost::asio::awaitable<Json> prepare_image(CommandContext& ctx, PathArgs args) {
    // The pool handle is null when the context carries no state. Failures travel as the string
    // side of the variant, which keeps a scope refusal's own text apart from a read error, which
    // gets a prefix.
    auto job = [path = std::move(args.path), pool = ctx.state ? ctx.state->db : nullptr]() -> std::variant<entity::PreparedImage, std::string> {
        std::vector<std::uint8_t> bytes;
        try {
            // Its preview goes to the page: only a picture the page may read,
            // or one the user chose in a dialog.
            bytes = helper::vips::read_file_bytes(service::library::page_readable_file(pool, path, /*chosen=*/true));
        } catch (const helper::files::ReadScopeError& e) {
            return std::string(e.what());
        } catch (const std::system_error& e) {
            return std::string("Lecture de l'image : ") + e.code().message();
        }
        try {
            return preview_of<entity::PreparedImage>(injector::prepare_image_bytes(bytes));
        } catch (const injector::InjectError& e) {
            return std::string(e.what());
        }
    };
    auto running = on_blocking_pool(std::move(job));
    auto answer = co_await std::move(running);
    if (auto* failure = std::get_if<std::string>(&answer)) throw CommandError(*failure);
    co_return entity::record::to_json(std::get<entity::PreparedImage>(answer));
}

boost::asio::awaitable<Json> prepare_image_from_url(CommandContext&, UrlArgs args) {
    std::string url = std::move(args.url);
    auto fetching = on_blocking_pool([url] { return download_image(url); });
    ImageDownload got = co_await std::move(fetching);
    if (got.failure) throw CommandError(*got.failure);

    auto job = [url, body = std::move(got.body)]() -> std::variant<entity::DownloadedImage, std::string> {
        // A view of the body that the job itself owns, so it stays valid for the preparation, the
        // file name and the write.
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
        entity::DownloadedImage image;
        try {
            // Preparation comes before any file is written, so a body that is not a usable picture
            // leaves nothing on disk.
            image = preview_of<entity::DownloadedImage>(injector::prepare_image_bytes(bytes));
        } catch (const injector::InjectError& e) {
            return std::string(e.what());
        }
        try {
            const fs::path file = downloaded_images_dir() / downloaded_image_name(url, bytes);
            platform::files::replace_file(file, bytes);
            // The path is answered as JSON text, so bytes that are not valid UTF-8 are replaced in
            // it; the file on disk keeps its real name.
            image.path = helper::string::utf8_lossy(file.string());
        } catch (const std::system_error& e) {
            return std::string("Écriture du fichier temporaire : ") + e.code().message();
        }
        return image;
    };
    std::variant<entity::DownloadedImage, std::string> answer;
    // The job catches only the failures it has a text for. Others, such as the std::runtime_error
    // of siphash13, leave it and are handled by run_or_fail under this prefix.
    auto preparing = run_or_fail("Préparation de l'image : ", std::move(job));
    answer = co_await std::move(preparing);
    if (auto* failure = std::get_if<std::string>(&answer)) throw CommandError(*failure);
    co_return entity::record::to_json(std::get<entity::DownloadedImage>(answer));
}

}  // namespace tavrelo::commands::tags
