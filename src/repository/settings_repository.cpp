/*
 * Stores settings as text pairs and protects the secret ones on their way in. Single-key reads all
 * end in get_setting_value, which lets failures through; setting_value_or_none turns them into
 * none. Writes all pass through upsert_setting. Nothing here unseals, so readers get a sealed
 * key's text as stored.
 */
#include "repository/settings_repository.hpp"

#include "helper/database/sqlite.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/credentials/credential_protection.hpp"

namespace tavrelo::repository {

namespace db = helper::database;

std::optional<std::string> get_setting_value(Pool& pool, std::string_view key) {
    auto row = pool.fetch_optional("SELECT value FROM settings WHERE key = ? LIMIT 1", db::params(key));
    if (!row) return std::nullopt;
    return row->get_text("value");
}

bool network_setting_enabled(Pool& pool, std::string_view key) noexcept {
    return helper::settings::true_flag(setting_value_or_none(pool, key));
}

helper::settings::SettingLookup stored_setting_lookup(Pool& pool) {
    // Nothing is cached: each lookup runs its own query.
    return [&pool](std::string_view key) { return get_setting_value(pool, key); };
}

std::optional<std::string> setting_value_or_none(Pool& pool, std::string_view key) noexcept {
    try {
        return get_setting_value(pool, key);
    } catch (...) {
        // a failed read counts as an absent setting: every caller has a default
        return std::nullopt;
    }
}

void upsert_setting(Pool& pool, std::string_view key, std::string_view value) {
    // Declared outside the if because value may end up viewing it, and it must live until the
    // statement has run.
    std::string sealed;
    // The is_protected test keeps a value that was read back and stored again from being sealed
    // twice.
    if (helper::settings::is_sealed_setting(key) && !value.empty() && !helper::credentials::is_protected(value)) {
        sealed = helper::credentials::protect_credential(value);
        value = sealed;
    }
    pool.execute("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 db::params(key, value));
}

void seal_clear_settings(Pool& pool) {
    for (std::string_view key : helper::settings::kSealedSettingKeys) {
        // A failed read skips that key and the loop goes on; a failed write throws and leaves the
        // later keys for another call.
        const auto value = setting_value_or_none(pool, key);
        if (value && !value->empty() && !helper::credentials::is_protected(*value)) upsert_setting(pool, key, *value);
    }
}

std::vector<std::pair<std::string, std::string>> list_settings(Pool& pool) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : pool.fetch_all("SELECT key, value FROM settings ORDER BY key"))
        out.emplace_back(row.get_text("key"), row.get_text("value"));
    return out;
}

}  // namespace tavrelo::repository
