#pragma once
// The SQL of the `profil` rows. Each statement commits by itself (no
// transaction). Every call blocks: run it on the blocking pool. Failures are
// the access layer's DatabaseError; a lookup that finds no row fails with
// the no-rows text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/profile.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository {

using helper::database::Pool;

entity::Profil find_profil(Pool& pool, std::int64_t id);
// Active profiles, by ascending id; one unreadable row fails the list.
std::vector<entity::Profil> list_profils(Pool& pool);
// A new active profile with role "user", read back by its new id.
entity::Profil insert_profil(Pool& pool, const std::string& name, const std::optional<std::string>& avatar,
                             const std::string& color);
// Name, avatar, colour and the update time, then the row read back.
entity::Profil save_profil(Pool& pool, const entity::UpdateProfilPayload& payload);
// Deletes the row (its data goes by cascade); a missing row is no error.
void delete_profil(Pool& pool, std::int64_t id);

}  // namespace tavrelo::repository
