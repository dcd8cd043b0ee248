#pragma once
// The SQL of the `settings` table: read one key, write one key, list every
// pair. The store knows nothing of the keys (helper/settings reads them)
// but which of them hold a secret: those are written sealed.
// Every call blocks: run it on the blocking pool. A database failure is the
// access layer's DatabaseError, unchanged.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/settings/setting_lookup.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository {

using helper::database::Pool;

// The value stored under `key` (compared exactly), none when no row has it.
// A NULL value, which no writer stores, fails with the decoding error.
std::optional<std::string> get_setting_value(Pool& pool, std::string_view key);
// The same, with a failed read counted as no value: for the readers whose
// unreadable setting means its default.
std::optional<std::string> setting_value_or_none(Pool& pool, std::string_view key) noexcept;
// True only when the value under `key` is exactly "true"; a missing key or
// a failed read gives false (an unreadable switch is off: no feature
// starts on a guess).
bool network_setting_enabled(Pool& pool, std::string_view key) noexcept;
// Inserts the pair or replaces the value of an existing key. The value of a
// sealed key (helper::settings::is_sealed_setting) is stored sealed unless
// it is empty or sealed already; that may throw helper::credentials::CredentialError.
void upsert_setting(Pool& pool, std::string_view key, std::string_view value);
// Seals the sealed keys' values still stored in clear (written before they
// were sealed, or by hand). Throws as upsert_setting does.
void seal_clear_settings(Pool& pool);
// A lookup over the `settings` table for the engines that take one; it
// reads through `pool`, which must outlive it, and throws as
// get_setting_value does.
helper::settings::SettingLookup stored_setting_lookup(Pool& pool);
// Every pair, by key.
std::vector<std::pair<std::string, std::string>> list_settings(Pool& pool);

}  // namespace tavrelo::repository
