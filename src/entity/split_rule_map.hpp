#pragma once
// The artist-split decisions in their two other forms: the in-memory rule
// map that indexing, search and the composer lists consult, rebuilt from the
// stored rules, and the entries of the artist-check report with its map of
// portraits.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "entity/record/record.hpp"
#include "entity/curation.hpp"

namespace tavrelo::entity {

// Name key → the names it stands for: one name, exactly as stored, for a
// "whole" rule; two or more parts, in stored order, for a "split" rule.
using SplitRuleMap = std::unordered_map<std::string, std::vector<std::string>>;

// The key of an artist name in the rule map and the report's portraits:
// trimmed of Unicode white space, then lower-cased (full Unicode mapping).
std::string split_rule_key(std::string_view name);

// `names` with every name whose key has a rule replaced by copies of the
// rule's names, in the rule's order (an empty rule drops the name); a name
// without a rule stays as it is, untrimmed and in its case. Nothing is
// merged or reordered across names.
std::vector<std::string> expand_split_rules(std::vector<std::string> names, const SplitRuleMap& rules);

// The map of `rules`, taken in order. Only the exact decisions "whole" and
// "split" count; a "split" rule whose parts are missing, are not a JSON
// array of texts or hold fewer than two names is skipped. A later rule
// replaces an earlier one of the same key, whatever the two decisions.
// Never fails.
SplitRuleMap collect_split_decisions(const std::vector<ArtistSplitRule>& rules);

// One rule as the artist-check report lists it.
struct SplitDecisionEntry {
    std::string name;                // as stored
    std::vector<std::string> parts;  // empty when absent or not a JSON array of texts
    std::string source;              // "user", "musicbrainz" or "tag"
};
BOOST_DESCRIBE_STRUCT(SplitDecisionEntry, (), (name, parts, source))
TAVRELO_RECORD(SplitDecisionEntry)

SplitDecisionEntry split_decision_entry(const ArtistSplitRule& rule);

// What the page splits composer credits with: the credits that name no
// composer, and the rule map by name key (the names a key stands for).
struct ComposerSplitConfig {
    std::vector<std::string> junk;
    std::map<std::string, std::vector<std::string>> rules;
};
BOOST_DESCRIBE_STRUCT(ComposerSplitConfig, (), (junk, rules))
TAVRELO_RECORD(ComposerSplitConfig)

// The texts of a stored `parts` value: a JSON array of texts, else empty.
std::vector<std::string> split_parts(const std::optional<std::string>& parts);

// The report's portraits: name key → portrait address. Written as one JSON
// object in the map's own iteration order.
using ReportImages = std::unordered_map<std::string, std::string>;

// The portrait index of the report: normalised artist name → portrait.
using PortraitIndex = std::unordered_map<std::string, std::string>;

// Adds the portrait of `name` to `images` under its name key when the index
// knows the artist by `normalized_name` (the library's name normalisation of
// `name`); a member of the same key is replaced.
void lookup_report_image(const PortraitIndex& index, std::string_view name, std::string_view normalized_name,
                         ReportImages& images);

// The "images" member of the report: its key, then the map as an object.
void write_report_images(record::JsonWriter& writer, const ReportImages& images);

}  // namespace tavrelo::entity
