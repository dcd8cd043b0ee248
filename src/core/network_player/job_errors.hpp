#pragma once
// The refusal of a library job started while another one runs; the page
// recognises this exact text and shows its import-busy notice.

#include <string>

namespace tavrelo::core::network_player {

inline std::string already_running_error() { return "deja_en_cours"; }

}  // namespace tavrelo::core::network_player
