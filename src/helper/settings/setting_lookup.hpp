#pragma once
// How an engine below the repository reads its stored settings: its caller
// hands it a lookup by key (repository::stored_setting_lookup reads the
// `settings` table), so the engine never names the store. A lookup may throw
// when the store cannot be read; `value_or_none` counts that as unset.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::helper::settings {

using SettingLookup = std::function<std::optional<std::string>(std::string_view key)>;

// The stored value, none when the key is absent or the read fails.
inline std::optional<std::string> value_or_none(const SettingLookup& lookup, std::string_view key) noexcept {
    try {
        return lookup(key);
    } catch (...) {
        // a failed read counts as an absent setting, as the function promises
        return std::nullopt;
    }
}

}  // namespace tavrelo::helper::settings
