#include "commands/library/cover_command.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <stdexcept>
#include <system_error>

#include "core/audio_metadata/audio_probe.hpp"
#include "core/audio_metadata/folder_cover.hpp"
#include "helper/library/blurred_cover.hpp"
#include "helper/library/cover_store.hpp"
#include "helper/library/thumbnail_helper.hpp"
#include "helper/task/runtime.hpp"
#include "helper/vips/picture.hpp"

namespace tavrelo::commands::library {

namespace covers = helper::library;

namespace {

std::string store_error_text(const std::exception& e) {
    if (auto* s = dynamic_cast<const std::system_error*>(&e)) return s->code().message();
    return e.what();
}

std::string store_cover(const std::vector<std::uint8_t>& bytes) {
    try {
        return covers::store_album_cover(covers::covers_dir(), bytes);
    } catch (const std::exception& e) {
        throw CommandError(store_error_text(e));
    }
}

}  // namespace

Json resolve_cover_thumbnail(CommandContext& ctx) {
    const std::string path = ctx.args.string("path");
    if (auto answer = covers::regenerate_thumbnail(path)) return Json(*answer);
    throw CommandError("Impossible de générer la miniature pour: " + path);
}

Json read_cover_as_base64(CommandContext& ctx) {
    const std::string path = ctx.args.string("path");
    if (path.find('\0') != std::string::npos) throw CommandError("chemin invalide");
    const std::string source = covers::regenerate_thumbnail(path).value_or(path);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = helper::vips::read_file_bytes(source);
    } catch (const std::system_error& e) {
        throw CommandError(e.code().message());
    }
    const bool png = bytes.size() >= 4 && !(bytes[0] == 0xFF && bytes[1] == 0xD8) && bytes[0] == 0x89 &&
                     bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
    return Json(core::audio_metadata::data_url(png ? "image/png" : "image/jpeg", bytes));
}

boost::asio::awaitable<Json> resolve_blurred_cover(CommandContext& ctx) {
    const std::string path = ctx.args.string("path");
    const auto saturation = static_cast<float>(ctx.args.real("saturation"));
    const auto flou = static_cast<float>(ctx.args.real("flou"));
    auto job = helper::task::on_blocking_pool([path, saturation, flou]() -> std::pair<std::string, bool> {
        try {
            return {covers::blurred_cover_path(path, saturation, flou), true};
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

Json save_thumbnail(CommandContext& ctx) {
    const Json& value = ctx.args.required("imageData");
    if (!value.is_array()) ctx.args.fail("imageData", "invalid type: expected a sequence");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.as_array().size());
    for (const auto& item : value.as_array()) {
        if (!item.is_int64() && !item.is_uint64()) ctx.args.fail("imageData", "invalid type: expected u8");
        const auto n = item.is_int64() ? item.as_int64() : static_cast<std::int64_t>(std::min<std::uint64_t>(item.as_uint64(), 256));
        if (n < 0 || n > 255) ctx.args.fail("imageData", "invalid value: expected u8");
        bytes.push_back(static_cast<std::uint8_t>(n));
    }
    return Json(store_cover(bytes));
}

Json save_thumbnail_from_file(CommandContext& ctx) {
    const std::string path = ctx.args.string("path");
    core::audio_metadata::TrackFormatInfo info;
    try {
        info = core::audio_metadata::probe_audio_file(path, {.light = true, .folder_cover = true});
    } catch (const std::exception& e) {
        throw CommandError("Analyse de " + path + " : " + e.what());
    }
    const auto& images = info.tags.attached_images;
    if (images.empty() || images.front().data.empty()) return nullptr;
    return Json(store_cover(images.front().data));
}

}  // namespace tavrelo::commands::library
