#pragma once
// The SQL of the `profil` rows. Each statement commits by itself; a creation
// or a rename checks the name and writes in one transaction. Every call
// blocks: run it on the blocking pool. Failures are the access layer's
// DatabaseError; a lookup that finds no row fails with the no-rows text.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "entity/profile.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository {

using helper::database::Pool;

// Profile names are unique per installation, compared trimmed and ignoring
// case (the way the profile form compares them): a creation or a rename to a
// name another profile carries writes nothing and throws this, with
// `kProfilNameTaken` as its text.
inline constexpr std::string_view kProfilNameTaken = "Un profil porte déjà ce nom";
struct ProfilNameTaken : std::runtime_error {
    ProfilNameTaken() : std::runtime_error(std::string(kProfilNameTaken)) {}
};

entity::Profil find_profil(Pool& pool, std::int64_t id);
// The profile that carries `name`, compared as the uniqueness rule compares
// names (the lowest id should older rows hold the same name); none when no
// profile does.
std::optional<std::int64_t> find_profil_id_named(Pool& pool, std::string_view name);
// Active profiles, by ascending id; one unreadable row fails the list.
std::vector<entity::Profil> list_profils(Pool& pool);
// A new active profile with role "user", read back by its new id;
// ProfilNameTaken when the name is in use.
entity::Profil insert_profil(Pool& pool, const std::string& name, const std::optional<std::string>& avatar,
                             const std::string& color);
// Name, avatar, colour and the update time, then the row read back;
// ProfilNameTaken when another profile carries the name.
entity::Profil save_profil(Pool& pool, const entity::UpdateProfilPayload& payload);
// Deletes the row (its data goes by cascade); a missing row is no error.
void delete_profil(Pool& pool, std::int64_t id);

}  // namespace tavrelo::repository
