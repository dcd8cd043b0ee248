#pragma once
// The whole catalogue of one DLNA container: its tree of sub-containers
// walked depth first, each container read page by page.

#include <string_view>
#include <vector>

#include "core/remote/catalogue.hpp"

namespace tavrelo::core::dlna_client {

inline constexpr unsigned kMaxDlnaDepth = 32;
// Pages of one container: 200 entries each, so 4 million entries; a
// server that keeps answering full pages without a total ends there.
inline constexpr std::uint32_t kMaxDlnaPages = 20'000;

// Each container once, each track once (from the first container that
// lists it: items of one id, one resource URL, or referring by refID to an
// item already listed are one track), none deeper than 32 below the
// folder. Throws RemoteFailure.
std::vector<remote::RemoteSong> dlna_folder_songs(const helper::http::HttpClient& http, const remote::DlnaClient& client,
                                                  std::string_view folder_id, const remote::ImportReporter& report);

}  // namespace tavrelo::core::dlna_client
