/*
 * Assembles what the application needs to start: names and version, window, content security
 * policy, icon, updater settings and the plugin and permission tables. `spawn_context_thread` runs
 * a builder on a thread with its own stack size, waits for it and moves the result out. A version
 * or development URL that does not parse throws, and the process then ends with status 101. An
 * icon that cannot be decoded is merely logged, and the context goes on without it.
 */
#include "shell/app_context.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pthread.h>
#include <unistd.h>

#include <boost/url/parse.hpp>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "helper/files/app_dirs.hpp"
#include "helper/glib/handles.hpp"
#include "helper/log/log.hpp"
#include "version.hpp"
#include "platform/thread_name.hpp"

namespace tavrelo::shell {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::shell";

// Accepts 1 to 9 digits without a leading zero: "0" and "10" pass, "01" does not. The limit of
// nine digits keeps the value at 999999999 or less, which fits a 32-bit unsigned, so the loop
// needs no overflow check.
unsigned parse_number(std::string_view part, std::string_view whole) {
    if (part.empty() || part.size() > 9 || (part.size() > 1 && part[0] == '0'))
        throw std::invalid_argument("not a semantic version: " + std::string(whole));
    unsigned n = 0;
    for (char c : part) {
        if (c < '0' || c > '9') throw std::invalid_argument("not a semantic version: " + std::string(whole));
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

std::optional<DefaultIcon> load_default_icon() {
    std::span<const unsigned char> png = embedded_icon_png();
    helper::glib::Error error;
    const helper::glib::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", error.out()));
    std::optional<DefaultIcon> icon;
    // Closing marks the end of the data, and a truncated image may fail only there, so the pixbuf
    // is used once both calls have succeeded.
    if (loader && gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out()) &&
        gdk_pixbuf_loader_close(loader.get(), error.out())) {
        // The loader owns this pixbuf: it is not released here, and its pixels must be copied
        // before `loader` goes away.
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
        // The copy below reads one byte per channel in red, green, blue order, so any other layout
        // is refused.
        if (pixbuf && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
            gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
            DefaultIcon out;
            out.width = gdk_pixbuf_get_width(pixbuf);
            out.height = gdk_pixbuf_get_height(pixbuf);
            const int channels = gdk_pixbuf_get_n_channels(pixbuf);
            const int stride = gdk_pixbuf_get_rowstride(pixbuf);
            const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
            out.rgba.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
            for (int y = 0; y < out.height; ++y) {
                // Rows may be padded, so each start comes from the stride: 3 RGB pixels take 9
                // bytes, but with a stride of 12 row 2 starts at byte 24, not 18. The cast makes
                // the product wider than int on 64-bit systems.
                const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
                for (int x = 0; x < out.width; ++x) {
                    const guchar* p = row + x * channels;
                    // The output has four bytes per pixel in every case; an image without alpha
                    // becomes fully opaque.
                    out.rgba.insert(out.rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar(255)});
                }
            }
            icon = std::move(out);
        } else {
            LOG_WARN(kTarget, "failed to load the default window icon: unsupported pixel format");
        }
    } else if (!loader) {
        LOG_WARN(kTarget, "failed to load the default window icon: {}", helper::glib::message_or(error));
    }
    // A failed write or close has logged nothing so far; its message is logged here.
    if (error) {
        LOG_WARN(kTarget, "failed to load the default window icon: {}", error->message);
        icon.reset();
    }
    return icon;
}

// Shared between the waiting thread and the one that builds. It needs no lock, because the waiting
// side reads it only after the join. An empty `result` means failure, with the reason in
// `failure`.
struct ContextJob {
    const AssetTable* table;
    ContextBuilder builder;
    std::optional<AppContext> result;
    std::string failure;
};

// No exception may leave a thread's start function, as that would end the process without the
// message, so both handlers turn it into text.
void* run_context_job(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    platform::name_this_thread("tavrelo-context");
    try {
        job->result.emplace(job->builder(*job->table));
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        // reported to the window's thread through job->failure
        job->failure = "unknown error";
    }
    return nullptr;
}

}  // namespace

SemVer parse_semver(std::string_view text) {
    SemVer v;
    std::size_t a = text.find('.');
    // Without a first dot the second search is skipped, since `npos + 1` would wrap to 0. For
    // "1.12.3" the dots are at 1 and 4, which gives the parts "1", "12" and "3".
    std::size_t b = a == std::string_view::npos ? a : text.find('.', a + 1);
    if (a == std::string_view::npos || b == std::string_view::npos)
        throw std::invalid_argument("not a semantic version: " + std::string(text));
    v.major = parse_number(text.substr(0, a), text);
    v.minor = parse_number(text.substr(a + 1, b - a - 1), text);
    v.patch = parse_number(text.substr(b + 1), text);
    return v;
}

AppContext build_context(const AssetTable& table) {
    AppContext ctx;
    ctx.product_name = "Tavrelo";
    ctx.version = std::string(kAppVersion);
    ctx.identifier = std::string(helper::files::kAppIdentifier);
    ctx.description =
        "Audiophile-grade desktop music player with native DSD playback, multichannel SACD support, DLNA server, "
        "synced lyrics, and OS media controls.";

    ctx.window = WindowConfig{};

    const std::string app_scheme = std::string(kAppScheme) + ":";
    ctx.csp.insert("connect-src", "'self' ipc: " + app_scheme +
                                      " http://ipc.localhost https://ipc.localhost http://localhost https://localhost");
    // Directives that are not set fall back to `default-src`, but one that is set replaces it
    // entirely. That is why `connect-src` and `img-src` repeat 'self' and the local hosts they
    // need.
    ctx.csp.insert("default-src", "'self' http://localhost https://localhost ipc: " + app_scheme);
    ctx.csp.insert("img-src", "'self' " + std::string(kFileScheme) +
                                  ": http://asset.localhost https://asset.localhost blob: data: https://*.mzstatic.com "
                                  "https://*.dzcdn.net https://coverartarchive.org https://archive.org "
                                  "https://*.archive.org");

    ctx.asset_scope_allowed = {"$APPDATA/**", "$LIBRARIES/**"};

    ctx.dev_url = "http://localhost:1420/";
    if (!boost::urls::parse_uri(ctx.dev_url)) throw std::invalid_argument("development URL does not parse");
    ctx.frontend_dist = "../build";

    ctx.bundle_icons = {"icons/icon.png",      "icons/32x32.png", "icons/128x128.png",
                        "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    // The context keeps the address, not a copy, so the table must outlive it. The same goes for
    // the manifests and permissions below.
    ctx.assets = &table;
    ctx.default_icon = load_default_icon();
    ctx.package_version = parse_semver(ctx.version);
    // The release server of this build is a local one, and the key is the
    // test key of tests/fixtures/updater (a public key: only packages signed
    // by its secret half install). Real releases set both in the
    // configuration file.
    ctx.updater.endpoints = {"http://127.0.0.1:47319/api/releases/{{target}}/{{current_version}}"};
    ctx.updater.pubkey =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkNGNDhDQTM1ODJCRTk3OApSV1I0NlN0WW80ejB2SUYrSmxZK2ttUHp0"
        "UlM5V09LcnZTc1dyUVFCdnkycnJhUHBMMHl1OEMxZwo=";
    ctx.plugin_manifests = &plugin_manifests();
    ctx.permissions = &main_window_permissions();
    return ctx;
}

// Blocks until the builder is done. `job` lives on this stack and the new thread writes to it, so
// the join must come before any return.
AppContext spawn_context_thread(const AssetTable& table, ContextBuilder builder) {
    ContextJob job{&table, builder, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, run_context_job, &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error code and does not set errno, hence `strerror(rc)`.
    if (rc != 0) log::panic("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)));
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "failed to build the application context: %s\n", job.failure.c_str());
        // `_exit` runs no exit handlers or static destructors and flushes no streams, so the
        // message is flushed first.
        std::fflush(stderr);
        _exit(101);
    }
    return std::move(*job.result);
}

}  // namespace tavrelo::shell
