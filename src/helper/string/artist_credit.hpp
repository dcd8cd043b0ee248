#pragma once
// Artist credits: one tag text cut into the artists it names, the final
// artist list of a track with the stored split rules applied, and the sort
// form of an artist name. Pure functions, any thread.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrelo::helper::string {

// `text` cut at every `separator` (from the left, no overlaps), each piece
// trimmed of Unicode white space, empty pieces dropped. A text without the
// separator is one piece. An empty separator gives the trimmed text alone.
std::vector<std::string> split_trimmed_parts(std::string_view text, std::string_view separator);

// The names of one credit, by the first rule that applies: NUL characters,
// then ";", then " / ", then one cut at the first featuring form (" feat. ",
// " feat ", " ft. ", " ft ", " featuring ", tried in that order, any letter
// case), then the versus forms, then commas when every piece has two words
// and the text holds no "&"; else the trimmed credit alone. Empty for a
// blank credit.
std::vector<std::string> split_artist_credit(std::string_view credit);

// Rule name key → the names the rule stands for (entity::SplitRuleMap).
using SplitRules = std::unordered_map<std::string, std::vector<std::string>>;

// A name as a split-rule key: trimmed, then fully lower-cased.
std::string rule_name_key(std::string_view name);

// The artists of a track, the first being its main artist: with two or
// more `tag_values` that are not blank, those values as they are (blank
// ones left out); otherwise the split credit without pieces made only of
// separators,
// each piece replaced by the names of its rule. Names equal after trimming
// and lower-casing count once (the first written form wins). May be empty.
std::vector<std::string> resolve_track_artists(std::string_view credit, const std::vector<std::string>& tag_values,
                                               const SplitRules& rules);

// The sort form of an artist name: a leading article ("The ", "l'"…, in
// their capitalised and lower-case forms only) moved behind the rest after
// ", " and capitalised: "The Beatles" → "Beatles, The". Trimmed first.
std::string make_sort_name(std::string_view name);


// A name cut at the separators that may join several artists.
struct CandidateParts {
    std::vector<std::string> parts;       // trimmed, spelled as in the name
    std::vector<std::string> separators;  // one fewer than parts, or empty when not cut
};

// Cuts at ", ", ",", "/", " & ", " + ", " x ", " and ", " et " (first match
// at each place, letters compared in lower case). When any part would be
// empty, the whole trimmed name is the one part. Pure, linear in the name.
CandidateParts split_candidate_parts(std::string_view name);

// The name has two or more candidate parts.
bool artist_name_is_doubtful(std::string_view name);

}  // namespace tavrelo::helper::string
