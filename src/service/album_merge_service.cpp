#include "service/album_merge_service.hpp"

namespace tavrelo::service {

// Nothing to consolidate until album merging exists; the hook keeps its place
// in the start-up order.
void merge_duplicate_albums(helper::database::Pool&) {}

}  // namespace tavrelo::service
