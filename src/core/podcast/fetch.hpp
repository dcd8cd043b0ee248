#pragma once
// What stands between a pasted or listed feed address, a fetched feed body
// and the feed parser: one stored form of a feed's address, and the text of
// a body whatever its encoding.

#include <string>
#include <string_view>
#include <vector>

#include "entity/radio.hpp"
#include "core/podcast/podcast_error.hpp"

namespace tavrelo::core::podcast {

inline constexpr std::string_view kInvalidFeedAddress = "adresse de flux invalide";

// The stored form of a feed address: trimmed; "feed:" before an http(s)
// address dropped; the podcast applications' schemes ("feed://", "itpc://",
// "pcast://", "podcast://", any case) and bare host names turned into https.
// The case of what is kept stays as written. Throws PodcastError "adresse de flux
// invalide" for any other scheme, for text that is no host name, and for
// anything that is not a valid absolute http(s) address.
std::string normalize_feed_url(std::string_view address);

// A feed body as text: the bytes themselves when they are UTF-8 (a leading
// byte-order mark dropped), otherwise each byte read as one ISO 8859-1
// character. The XML declaration's encoding is not consulted.
std::string fetch_text_lossy(std::string_view bytes);

// `results` without the later repeats of a feed address (compared exactly),
// in their order.
std::vector<entity::DirectoryPodcast> dedupe_directory_results(std::vector<entity::DirectoryPodcast> results);

}  // namespace tavrelo::core::podcast
