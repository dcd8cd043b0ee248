/*
 * Turns stored artist-split decisions into a lookup map and applies that map to lists of names.
 * Stored rules pass through split_parts into the map, and expand_split_rules then looks names up
 * in it. Both sides build their keys by the same trimming and lower-casing, which must stay
 * identical or rules stop matching. The rest shapes the same decisions and the portraits for the
 * artist-check report.
 */
#include "entity/split_rule_map.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "entity/record/codec.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(SplitDecisionEntry)
TAVRELO_RECORD_CODEC(ComposerSplitConfig)

std::string split_rule_key(std::string_view name) {
    return helper::string::to_lower_full(helper::string::trim_white_space(name));
}

std::vector<std::string> expand_split_rules(std::vector<std::string> names, const SplitRuleMap& rules) {
    if (rules.empty())
        return names;
    std::vector<std::string> expanded;
    expanded.reserve(names.size());
    // One buffer serves every name, which spares a new key string on each pass.
    std::string key;
    for (auto& name : names) {
        helper::string::to_lower_full_into(helper::string::trim_white_space(name), key);
        const auto rule = rules.find(key);
        // With a rule from "a & b" to A and B, the names X and " A & B " give X, A, B. Inserted
        // names are not looked up again, so rules do not chain.
        if (rule == rules.end())
            expanded.push_back(std::move(name));
        else
            expanded.insert(expanded.end(), rule->second.begin(), rule->second.end());
    }
    return expanded;
}

std::vector<std::string> split_parts(const std::optional<std::string>& parts) {
    if (!parts)
        return {};
    boost::json::error_code ec;
    const boost::json::value doc = boost::json::parse(*parts, ec);
    const auto* list = ec ? nullptr : doc.if_array();
    if (list == nullptr)
        return {};
    std::vector<std::string> names;
    names.reserve(list->size());
    for (const auto& element : *list) {
        const auto* text = element.if_string();
        // One element that is not a text discards the names already read: ["A", 1] gives an empty
        // list, not A.
        if (text == nullptr)
            return {};
        names.emplace_back(*text);
    }
    return names;
}

SplitRuleMap collect_split_decisions(const std::vector<ArtistSplitRule>& rules) {
    SplitRuleMap map;
    for (const auto& rule : rules) {
        std::vector<std::string> names;
        if (rule.decision == "whole") {
            names.push_back(rule.name);
        } else if (rule.decision == "split") {
            names = split_parts(rule.parts);
            // Skipping here leaves an earlier rule of the same key in force.
            if (names.size() < 2)
                continue;
        } else {
            continue;
        }
        map.insert_or_assign(split_rule_key(rule.name), std::move(names));
    }
    return map;
}

SplitDecisionEntry split_decision_entry(const ArtistSplitRule& rule) {
    return SplitDecisionEntry{rule.name, split_parts(rule.parts), rule.source};
}

void lookup_report_image(const PortraitIndex& index, std::string_view name, std::string_view normalized_name,
                         ReportImages& images) {
    if (index.empty())
        return;
    // Two keys are at work: the index is searched by the normalised name, while the result is
    // stored under the rule key.
    const auto found = index.find(std::string(normalized_name));
    if (found == index.end())
        return;
    images.insert_or_assign(split_rule_key(name), found->second);
}

void write_report_images(record::JsonWriter& writer, const ReportImages& images) {
    writer.key("images");
    writer.begin_object();
    for (const auto& [key, address] : images) {
        writer.key(key);
        writer.string(address);
    }
    writer.end_object();
}

}  // namespace tavrelo::entity
