#include "service/library/artist_split.hpp"

#include <mutex>
#include <shared_mutex>

#include "helper/database/sqlite.hpp"
#include "repository/library/artist_split_repository.hpp"

namespace tavrelo::service::library {

namespace {

struct Slot {
    std::shared_mutex lock;
    std::shared_ptr<const entity::SplitRuleMap> rules;
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

std::shared_ptr<const entity::SplitRuleMap> split_rules_snapshot() {
    {
        std::shared_lock read(slot().lock);
        if (slot().rules) return slot().rules;
    }
    return std::make_shared<const entity::SplitRuleMap>();
}

void replace_split_rules(entity::SplitRuleMap rules) {
    auto fresh = std::make_shared<const entity::SplitRuleMap>(std::move(rules));
    std::shared_ptr<const entity::SplitRuleMap> old;
    {
        std::unique_lock write(slot().lock);
        old = std::exchange(slot().rules, std::move(fresh));
    }
    // `old` is released outside the lock; readers that hold it keep it.
}

void reload_split_rules(helper::database::Pool& pool) {
    std::vector<entity::ArtistSplitRule> rules;
    try {
        rules = repository::library::list_split_rules(pool);
    } catch (const helper::database::DatabaseError&) {
        // No rule applies until the next successful reload.
    }
    replace_split_rules(entity::collect_split_decisions(rules));
}

std::unordered_map<std::string, std::string> list_artist_images(helper::database::Pool& pool) {
    std::vector<std::pair<std::string, std::string>> rows;
    try {
        rows = repository::library::list_artist_image_rows(pool);
    } catch (const helper::database::DatabaseError&) {
    }
    std::unordered_map<std::string, std::string> images;
    images.reserve(rows.size());
    for (auto& [key, url] : rows) images.emplace(std::move(key), std::move(url));
    return images;
}

}  // namespace tavrelo::service::library
