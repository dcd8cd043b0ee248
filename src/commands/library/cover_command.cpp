/*
 * Finds, checks and stores covers and portraits, and answers with paths, data URLs or reports.
 * Most coroutines copy their arguments into a job and give it to `run_job`; the job reports an
 * expected failure as a text in its `Outcome`, or throws. The commands that change an album's
 * cover keep one order: get the bytes, store the file, then write its path to the database, so the
 * catalogue is given a path only once the file is there. The two scans over many pictures await a
 * service coroutine instead.
 */
#include "commands/library/cover_command.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <stdexcept>
#include <system_error>

#include "commands/blocking_read.hpp"
#include "app/app_handle.hpp"
#include "core/audio_metadata/audio_probe.hpp"
#include "core/audio_metadata/folder_cover.hpp"
#include "helper/library/blurred_cover.hpp"
#include "entity/browse_payload.hpp"
#include "entity/record/record.hpp"
#include "helper/files/bounded_read.hpp"
#include "helper/files/read_scope.hpp"
#include "helper/library/cover_store.hpp"
#include "core/metadata/web_service.hpp"
#include "helper/library/deezer.hpp"
#include "helper/library/image_fetch.hpp"
#include "helper/log/log.hpp"
#include "repository/library/cover_repository.hpp"
#include "service/covers/cache_clean.hpp"
#include "service/covers/cover_fetch.hpp"
#include "service/covers/portraits.hpp"
#include "service/library/read_roots.hpp"
#include "app/app_state.hpp"
#include "helper/library/thumbnail_helper.hpp"
#include "helper/task/runtime.hpp"
#include "helper/vips/picture.hpp"

namespace tavrelo::commands::library {

namespace covers = helper::library;

namespace {

// A `system_error` puts its context before the reason in `what()`; only the reason is kept. "open:
// No such file or directory" becomes "No such file or directory".
std::string store_error_text(const std::exception& e) {
    if (auto* s = dynamic_cast<const std::system_error*>(&e)) return s->code().message();
    return e.what();
}

// Gives a store failure as a bare `CommandError`. The commands that want their own prefix before
// the reason call `store_album_cover` directly.
std::string store_cover(const std::vector<std::uint8_t>& bytes) {
    try {
        return covers::store_album_cover(covers::covers_dir(), bytes);
    } catch (const std::exception& e) {
        throw CommandError(store_error_text(e));
    }
}

constexpr std::string_view kCoverLog = "tavrelo_lib::commands::library::library_command";

// The outcome of a blocking job: an answer, or the error text to fail with.
struct Outcome {
    // Read only when `error` is empty. Null with no error is a success whose answer is null, as
    // when no cover was found.
    Json value;
    std::optional<std::string> error;
};

// Runs the job away from the task and turns an error text in its `Outcome` into a `CommandError`
// here. The prefix is empty because the jobs word their own messages.
template <class F>
boost::asio::awaitable<Json> run_job(F job) {
    auto running = run_or_fail("", std::move(job));
    Outcome outcome = co_await std::move(running);
    if (outcome.error) throw CommandError(*outcome.error);
    co_return std::move(outcome.value);
}

// The real path of a picture the page names, inside the data folder or a
// library's folder (or, with `chosen`, picked by the user in a dialog).
// Without a catalogue (a body called alone) only the data folder counts.
std::string scoped_picture_path(const std::shared_ptr<helper::database::Pool>& pool, const std::string& path,
                                bool chosen = false) {
    try {
        return service::library::page_readable_file(pool, path, chosen).string();
    } catch (const helper::files::ReadScopeError& e) {
        throw CommandError(e.what());
    }
}

// The picture's bytes, at most `max_bytes`, refused unless they start like
// a JPEG, PNG, WebP, GIF or BMP. Throws BoundedReadError, or CommandError
// for other content.
std::vector<std::uint8_t> read_picture_file(const std::string& real,
                                            std::uint64_t max_bytes = helper::vips::kMaxDecodedBytes) {
    // The size limit applies to the read itself, before the content is looked at. A matching
    // signature does not prove that the picture decodes; `set_album_cover` passes the bytes on to
    // `verified_cover_bytes` for that.
    auto bytes = helper::files::read_bounded_bytes(real, max_bytes);
    if (!helper::files::has_picture_signature(bytes.data(), bytes.size()))
        throw CommandError("Lecture refusée : " + real + " (pas une image JPEG, PNG, WebP, GIF ou BMP)");
    return bytes;
}

// The most a picture the page reads as a data URL may weigh: the answer is
// a third larger, and a cover is far smaller (a 400 MB file that starts like
// a PNG made an answer of 559 MB).
constexpr std::uint64_t kPageCoverBytes = 32ull * 1024 * 1024;

// A picture as the cover cache keeps it (a ".jpg" file): every pixel
// decoded once within the decoders' size limit, so a broken or oversized
// picture is refused before it is stored; a JPEG is kept byte for byte,
// another format re-encoded as JPEG. Throws CommandError.
std::vector<std::uint8_t> verified_cover_bytes(std::vector<std::uint8_t> bytes) {
    try {
        // Decoding comes before the type test, so that a JPEG returned unchanged on the next line
        // has been decoded in full too.
        helper::vips::decode_whole_picture(bytes);
        if (helper::files::picture_media_type(bytes.data(), bytes.size()) == "image/jpeg") return bytes;
        const helper::vips::Image image = helper::vips::open_picture(bytes);
        // JPEG has no alpha channel, so a PNG or WebP goes through 8-bit RGB before it is encoded.
        const helper::vips::Image rgb = helper::vips::to_rgb8(image.get());
        return helper::vips::with_jfif_segment(helper::vips::encode_jpeg(rgb.get(), 92));
    } catch (const helper::vips::VipsError& e) {
        throw CommandError(std::string("image invalide : ") + e.what());
    }
}

}  // namespace

Json resolve_cover_thumbnail(CommandContext& ctx, PathArgs args) {
    const std::string path = args.path;
    // No thumbnail is a failure here, while `read_cover_as_base64` falls back to the path it was
    // given.
    if (auto answer = covers::regenerate_thumbnail(path)) return Json(*answer);
    throw CommandError("Impossible de générer la miniature pour: " + path);
}

Json read_cover_as_base64(CommandContext& ctx, PathArgs args) {
    const std::string path = args.path;
    // A JSON string may hold a NUL, at which a system call ends the path: "a.jpg", NUL, "x" would
    // open "a.jpg".
    if (path.find('\0') != std::string::npos) throw CommandError("chemin invalide");
    // The scope check is made on the path that will be read: the thumbnail when there is one,
    // otherwise the page's own path.
    const std::string source = scoped_picture_path(ctx.state ? ctx.state->db : nullptr, covers::regenerate_thumbnail(path).value_or(path));
    std::vector<std::uint8_t> bytes;
    try {
        // At the full 32 MiB (33,554,432 bytes) the base64 text has 44,739,244 characters.
        bytes = read_picture_file(source, kPageCoverBytes);
    } catch (const helper::files::BoundedReadError& e) {
        throw CommandError(e.what());
    }
    // The media type comes from the bytes, not from the file's extension: a PNG named ".jpg" is
    // announced as a PNG.
    return Json(core::audio_metadata::data_url(helper::files::picture_media_type(bytes.data(), bytes.size()), bytes));
}

boost::asio::awaitable<Json> resolve_blurred_cover(CommandContext& ctx, ResolveBlurredCoverArgs args) {
    const std::string path = args.path;
    const auto saturation = static_cast<float>(args.saturation);
    const auto flou = static_cast<float>(args.flou);
    auto pool = ctx.state ? ctx.state->db : nullptr;
    // The job answers a text and a flag: the blurred picture's path with true, or an error text
    // with false. The order of the handlers matters, because `invalid_argument` is also a
    // `std::exception` and would lose its prefix if the general handler came first.
    auto job = helper::task::on_blocking_pool([pool, path, saturation, flou]() -> std::pair<std::string, bool> {
        try {
            // The answer keeps the path as the page gave it (it keys the
            // cache); only its real path is checked.
            (void)scoped_picture_path(pool, path);
            return {covers::blurred_cover_path(path, saturation, flou), true};
        } catch (const CommandError& e) {
            return {e.what(), false};
        } catch (const std::invalid_argument& e) {
            return {std::string("pochette floue : ") + e.what(), false};
        } catch (const std::exception& e) {
            return {e.what(), false};
        }
    });
    auto [text, ok] = co_await std::move(job);
    if (!ok) throw CommandError(text);
    co_return Json(text);
}

// Reads a picture sent as a JSON array of numbers, one per byte. The first item that is not a
// whole number from 0 to 255 refuses the argument; 3.0 is refused too, since it is parsed as a
// double.
ImageBytes ImageBytes::read_argument(const CommandArgs& in, std::string_view key) {
    const Json& value = in.required(key);
    if (!value.is_array()) in.fail(key, "invalid type: expected a sequence");
    ImageBytes out;
    out.bytes.reserve(value.as_array().size());
    for (const auto& item : value.as_array()) {
        if (!item.is_int64() && !item.is_uint64()) in.fail(key, "invalid type: expected u8");
        // A large unsigned number is cut to 256 before the cast, which keeps it in the signed
        // range and still out of bounds for the next line: 18446744073709551615 becomes 256 and is
        // refused.
        const auto n = item.is_int64() ? item.as_int64() : static_cast<std::int64_t>(std::min<std::uint64_t>(item.as_uint64(), 256));
        if (n < 0 || n > 255) in.fail(key, "invalid value: expected u8");
        out.bytes.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

Json save_thumbnail(CommandContext&, SaveThumbnailArgs args) { return Json(store_cover(args.image_data.bytes)); }

Json save_thumbnail_from_file(CommandContext& ctx, PathArgs args) {
    const std::string path = args.path;
    const core::audio_metadata::TrackFormatInfo info = or_command_error("Analyse de " + path + " : ", [&] {
        return core::audio_metadata::probe_audio_file(path, {.light = true, .folder_cover = true});
    });
    const auto& images = info.tags.attached_images;
    // A file without a picture is no error: the answer is null and nothing is stored. Only the
    // first attached picture is considered.
    if (images.empty() || images.front().data.empty()) return nullptr;
    return Json(store_cover(images.front().data));
}

boost::asio::awaitable<Json> search_deezer_covers(CommandContext& ctx, QueryLimitArgs args) {
    const std::string query = args.query;
    const auto limit = args.limit.value_or(12);
    // Refused before the cast to unsigned in the job, where -1 would ask for 18446744073709551615
    // results. Zero passes.
    if (limit < 0) ctx.args.fail("limit", "invalid value: expected u32");
    auto job = [query, limit]() -> Outcome {
        const auto client = covers::image_http_client(5);
        const auto url = covers::deezer_search_url(core::metadata::service_bases().deezer, "album", query,
                                                   static_cast<std::uint64_t>(limit));
        std::vector<entity::CoverCandidate> candidates;
        for (auto& hit : covers::search_deezer_cover_candidates(client, url))
            candidates.push_back({std::move(hit.title), std::move(hit.artist), std::move(hit.cover_small), std::move(hit.cover_xl)});
        return {entity::record::to_json(candidates), std::nullopt};
    };
    co_return co_await run_job(std::move(job));
}

// Looks for a cover by itself, so finding none is an ordinary result: a failed look-up, no hit or
// a failed download answers null, and only the look-up's failure is logged. Failing to store the
// picture or to record its path does fail the call.
boost::asio::awaitable<Json> fetch_album_cover(CommandContext& ctx, FetchAlbumCoverArgs args) {
    const std::string album_id = args.album_id;
    const std::string title = args.album_title;
    const auto artist = args.artist_name;
    auto pool = ctx.state->db;
    auto job = [pool, album_id, title, artist]() -> Outcome {
        const auto client = covers::image_http_client(3);
        // The artist goes before the title, with one space; without an artist the title is
        // searched alone. One result is requested, so the first hit decides.
        const std::string text = artist ? *artist + " " + title : title;
        const auto url = covers::deezer_search_url(core::metadata::service_bases().deezer, "album", text, 1);
        const auto lookup = covers::deezer_first_image_url(client, url, covers::kAlbumCoverFields);
        if (lookup.failure) {
            LOG_WARN(kCoverLog, "[pochettes] '{}' : {}", title, *lookup.failure);
            return {nullptr, std::nullopt};
        }
        if (!lookup.url) return {nullptr, std::nullopt};
        auto image = client.get(*lookup.url);
        if (!image.success()) return {nullptr, std::nullopt};
        const auto& body = image.response->body;
        const std::string path = store_cover(std::vector<std::uint8_t>(body.begin(), body.end()));
        // By now the file is stored; an error here fails the call and leaves the album's row
        // without the new path.
        or_command_error("Pochette non enregistrée : ",
                         [&] { repository::library::set_album_cover_url(*pool, album_id, path); });
        return {Json(path), std::nullopt};
    };
    co_return co_await run_job(std::move(job));
}

// Stores the picture at a given address as the album's cover. Unlike `fetch_album_cover`, it
// answers no failure with null: each step that fails ends the call with a text naming that step.
boost::asio::awaitable<Json> apply_deezer_cover(CommandContext& ctx, AlbumIdCoverUrlArgs args) {
    const std::string album_id = args.album_id;
    const std::string cover_url = args.cover_url;
    auto pool = ctx.state->db;
    auto job = [pool, album_id, cover_url]() -> Outcome {
        const auto client = covers::image_http_client(5);
        auto image = client.get(cover_url);
        // Without a response there is only the failure's message to report, so this test must come
        // before the status is read. A 404 passes here and is refused by the next test.
        if (!image.ok()) return {nullptr, "téléchargement de la pochette impossible : " + image.failure.message};
        // An error page is no picture: it never becomes the album's cover.
        if (!image.response->success())
            return {nullptr, "téléchargement de la pochette impossible : HTTP " + covers::status_line(image.response->status)};
        const auto& body = image.response->body;
        std::vector<std::uint8_t> picture;
        try {
            // A picture that does not decode is reported as part of the download: its text becomes
            // "téléchargement de la pochette impossible : image invalide : ...".
            picture = verified_cover_bytes(std::vector<std::uint8_t>(body.begin(), body.end()));
        } catch (const CommandError& e) {
            return {nullptr, "téléchargement de la pochette impossible : " + std::string(e.what())};
        }
        std::string path;
        try {
            path = covers::store_album_cover(covers::covers_dir(), picture);
        } catch (const std::exception& e) {
            return {nullptr, "enregistrement de la pochette impossible : " + store_error_text(e)};
        }
        or_command_error("pochette non enregistrée dans la bibliothèque : ",
                         [&] { repository::library::set_album_cover_url(*pool, album_id, path); });
        return {Json(path), std::nullopt};
    };
    co_return co_await run_job(std::move(job));
}

boost::asio::awaitable<Json> set_album_cover(CommandContext& ctx, AlbumIdImagePathArgs args) {
    const std::string album_id = args.album_id;
    const std::string image_path = args.image_path;
    auto pool = ctx.state->db;
    auto job = [pool, album_id, image_path]() -> Outcome {
        std::error_code ec;
        // The order of the three tests counts: a NUL keeps the path from reaching `status`, and
        // `ec` is read after that call has set it.
        const bool readable = image_path.find('\0') == std::string::npos &&
                              std::filesystem::status(image_path, ec).type() != std::filesystem::file_type::none && !ec;
        if (!readable) return {nullptr, std::string("fichier image introuvable")};
        std::vector<std::uint8_t> bytes;
        try {
            // A scope refusal or a wrong signature arrives as a `CommandError`, which the handler
            // below does not catch: its text reaches the page without the "lecture de l'image"
            // prefix.
            bytes = read_picture_file(scoped_picture_path(pool, image_path, /*chosen=*/true));
        } catch (const helper::files::BoundedReadError& e) {
            return {nullptr, "lecture de l'image impossible : " + std::string(e.what())};
        }
        try {
            // The picture is decoded, and re-encoded if it is no JPEG, before anything is written:
            // a broken file leaves the album's present cover in place.
            bytes = verified_cover_bytes(std::move(bytes));
        } catch (const CommandError& e) {
            return {nullptr, "lecture de l'image impossible : " + std::string(e.what())};
        }
        std::string path;
        try {
            path = covers::store_album_cover(covers::covers_dir(), bytes);
        } catch (const std::exception& e) {
            return {nullptr, "enregistrement de la pochette impossible : " + store_error_text(e)};
        }
        or_command_error("pochette non enregistrée dans la bibliothèque : ",
                         [&] { repository::library::set_album_cover_url(*pool, album_id, path); });
        return {Json(path), std::nullopt};
    };
    co_return co_await run_job(std::move(job));
}

boost::asio::awaitable<Json> fetch_all_album_covers(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    // The context's handle is used first, then the program's own. Either may be null, and the
    // pointer is passed on as it is.
    const AppHandle* app = ctx.app ? ctx.app : app_handle();
    auto run = awaited_or_fail("", service::covers::fetch_all_album_covers(ctx.state->db, app, library_id, covers::covers_dir()));
    const std::optional<entity::CoverScanReport> report = co_await std::move(run);
    // A scan may end without a report; the call then fails with an empty text instead of answering
    // null.
    if (!report) throw CommandError("");
    co_return entity::record::to_json(*report);
}

namespace {

// A missing portrait is an answer, null, not an error.
Json path_or_null(const std::optional<std::string>& path) { return path ? Json(*path) : Json(nullptr); }

}  // namespace

boost::asio::awaitable<Json> fetch_artist_image(CommandContext& ctx, ArtistIdArtistNameArgs args) {
    const std::string artist_id = args.artist_id;
    const std::string artist_name = args.artist_name;
    auto pool = ctx.state->db;
    // The job owns its strings and its share of the pool, so it reads nothing from the coroutine's
    // frame.
    auto job = [pool, artist_id, artist_name]() -> Outcome {
        return {path_or_null(service::covers::fetch_artist_image(*pool, artist_id, artist_name, covers::artist_images_dir())),
                std::nullopt};
    };
    co_return co_await run_job(std::move(job));
}

boost::asio::awaitable<Json> fetch_composer_image(CommandContext& ctx, NameArgs args) {
    const std::string name = args.name;
    auto pool = ctx.state->db;
    // Same course as `fetch_artist_image`, but a composer is known by name alone, without an id.
    auto job = [pool, name]() -> Outcome {
        return {path_or_null(service::covers::fetch_composer_image(*pool, name, covers::artist_images_dir())), std::nullopt};
    };
    co_return co_await run_job(std::move(job));
}

boost::asio::awaitable<Json> fetch_all_artist_images(CommandContext& ctx, ForceArgs args) {
    const bool force = args.force;
    const AppHandle* app = ctx.app ? ctx.app : app_handle();
    // `force` is only handed on; the scan decides what it changes. The report is treated as in
    // `fetch_all_album_covers`.
    auto run = awaited_or_fail("", service::covers::fetch_all_artist_images(ctx.state->db, app, force, covers::artist_images_dir()));
    const std::optional<entity::CoverScanReport> report = co_await std::move(run);
    if (!report) throw CommandError("");
    co_return entity::record::to_json(*report);
}

boost::asio::awaitable<Json> clean_image_cache(CommandContext& ctx) {
    auto pool = ctx.state->db;
    // The clean needs both the database and the covers folder, so it runs as one job, and its
    // result is turned into JSON there too.
    auto job = [pool]() -> Outcome {
        return {entity::record::to_json(service::covers::clean_image_cache(*pool, covers::covers_dir())), std::nullopt};
    };
    co_return co_await run_job(std::move(job));
}

}  // namespace tavrelo::commands::library
