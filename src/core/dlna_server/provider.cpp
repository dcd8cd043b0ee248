/*
 * Gives a cover kind its fixed name, falling back to "Album" for a value outside the enumerators.
 */
#include "core/dlna_server/provider.hpp"

namespace tavrelo::core::dlna_server {

std::string_view cover_kind_name(CoverKind kind) noexcept {
    switch (kind) {
        case CoverKind::Album: return "Album";
        case CoverKind::Artist: return "Artist";
        case CoverKind::Track: return "Track";
    }
    return "Album";
}

}  // namespace tavrelo::core::dlna_server
