/*
 * Prepares an HTTP client for pictures and downloads one on the blocking pool, so the awaiting
 * coroutine does not hold up its own thread. Every failure becomes none, without a reason.
 */
#include "helper/library/image_fetch.hpp"

#include "helper/task/runtime.hpp"

namespace tavrelo::helper::library {

http::HttpClient image_http_client(std::uint64_t seconds) {
    http::ClientOptions options;
    options.user_agent.reset();
    options.connect_timeout = std::chrono::milliseconds(0);
    options.request_timeout = std::chrono::seconds(seconds);
    options.body_cap = kImageBodyCap;
    return http::HttpClient(std::move(options));
}

boost::asio::awaitable<std::optional<std::vector<std::uint8_t>>> fetch_image_bytes(http::HttpClient client,
                                                                                   std::string url) {
    // Addresses come from feeds and answers of outside services: only http
    // and https are fetched, and never an unbounded body.
    if (!http::is_http_url(url)) co_return std::nullopt;
    // A cap of 0 is replaced as well as one that is too large: 64 MiB becomes 32 MiB, while 5 MiB
    // stays.
    if (client.options().body_cap == 0 || client.options().body_cap > kImageBodyCap) {
        http::ClientOptions capped = client.options();
        capped.body_cap = kImageBodyCap;
        client = client.with(std::move(capped));
    }
    // The job owns its client and address.
    auto job = task::on_blocking_pool([client = std::move(client), url = std::move(url)] {
        std::optional<std::vector<std::uint8_t>> bytes;
        auto result = client.get(url);
        // A successful answer with an empty body gives an empty vector, not none.
        if (result.success()) bytes.emplace(result.response->body.begin(), result.response->body.end());
        return bytes;
    });
    co_return co_await std::move(job);
}

}  // namespace tavrelo::helper::library
