#include "repository/settings_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository {

namespace db = helper::database;

std::optional<std::string> get_setting_value(Pool& pool, std::string_view key) {
    auto row = pool.fetch_optional("SELECT value FROM settings WHERE key = ? LIMIT 1", db::params(key));
    if (!row) return std::nullopt;
    return row->get_text("value");
}

std::optional<std::string> setting_value_or_none(Pool& pool, std::string_view key) noexcept {
    try {
        return get_setting_value(pool, key);
    } catch (...) {
        return std::nullopt;
    }
}

void upsert_setting(Pool& pool, std::string_view key, std::string_view value) {
    pool.execute("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 db::params(key, value));
}

std::vector<std::pair<std::string, std::string>> list_settings(Pool& pool) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : pool.fetch_all("SELECT key, value FROM settings ORDER BY key"))
        out.emplace_back(row.get_text("key"), row.get_text("value"));
    return out;
}

}  // namespace tavrelo::repository
