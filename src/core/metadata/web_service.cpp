#include "core/metadata/web_service.hpp"

#include <thread>

#include "core/settings_manager/settings_manager.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::metadata {

namespace {

class SteadyClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::steady_clock::duration pause) override { std::this_thread::sleep_for(pause); }
};

}  // namespace

Clock& steady_clock() {
    // Process-wide and stateless: the system's clock, which every service's
    // pacing reads.
    static SteadyClock clock;
    return clock;
}

HttpGet http_get_with(helper::http::ClientOptions options) {
    helper::http::HttpClient client(std::move(options));
    return [client](const std::string& url) -> std::variant<HttpReply, std::string> {
        auto result = client.get(url);
        if (!result.response) return result.failure.message;
        return HttpReply{result.response->status, std::move(result.response->body)};
    };
}

void Pacer::wait_turn() {
    std::lock_guard lock(mutex_);
    auto now = clock_.now();
    if (last_start_) {
        // A reading before the last start (another clock) counts as no time.
        const auto elapsed = now > *last_start_ ? now - *last_start_ : std::chrono::steady_clock::duration::zero();
        if (elapsed < interval_) {
            clock_.sleep_for(interval_ - elapsed);
            now = clock_.now();
        }
    }
    last_start_ = now;
}

Pacer& process_pacer() {
    static Pacer pacer(steady_clock(), std::chrono::milliseconds(1100));
    return pacer;
}

Pacer& deezer_pacer() {
    static Pacer pacer(steady_clock(), std::chrono::milliseconds(150));
    return pacer;
}

std::string service_base(const std::optional<std::string>& configured, std::string_view fallback) {
    std::string base(fallback);
    if (configured) {
        // An address the user wrote is used even when it is no HTTP
        // address: its requests then fail, none goes to the public service.
        std::string text(helper::string::trim_white_space(*configured));
        if (!text.empty()) base = std::move(text);
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

ServiceBases service_bases() {
    settings_manager::Config config;
    try {
        config = settings_manager::load_config();
    } catch (const std::exception&) {
        // A file that cannot be opened may name other services: none is
        // replaced by a public one, every look-up fails until it opens.
        for (auto* address : {&config.lrclib_url, &config.musicbrainz_url, &config.cover_art_url, &config.deezer_url})
            *address = std::string(settings_manager::kUnreadableAddress);
    }
    ServiceBases bases;
    bases.lrclib = service_base(config.lrclib_url, kLrclibBase);
    bases.musicbrainz = service_base(config.musicbrainz_url, kMusicBrainzBase);
    bases.cover_art = service_base(config.cover_art_url, kCoverArtBase);
    bases.deezer = service_base(config.deezer_url, kDeezerBase);
    return bases;
}

}  // namespace tavrelo::core::metadata
