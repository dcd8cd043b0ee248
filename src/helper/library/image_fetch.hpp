#pragma once
// Downloads of pictures (covers, portraits) with a caller's HTTP client.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helper/http/http_client.hpp"

namespace tavrelo::helper::library {

// Pictures above this are abandoned while they are read.
inline constexpr std::size_t kImageBodyCap = 32u * 1024 * 1024;

// The client of the cover and portrait look-ups: `seconds` for each whole
// request, no User-Agent of its own, bodies capped at kImageBodyCap.
http::HttpClient image_http_client(std::uint64_t seconds);

// The body of a 2xx answer to a GET of `url`, or none for any failure
// (a non-http(s) address, connection, time-out, status, a body over the
// client's cap or kImageBodyCap, whichever is smaller).
// Runs the request on the blocking pool.
boost::asio::awaitable<std::optional<std::vector<std::uint8_t>>> fetch_image_bytes(http::HttpClient client,
                                                                                   std::string url);

}  // namespace tavrelo::helper::library
