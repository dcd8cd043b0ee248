/*
 * Checks how stored artist rules become a lookup map, how names are replaced through such a map,
 * and how split decisions and portraits are written as JSON. Rules and names meet through one key
 * form: outer spaces trimmed, Unicode ones included, and letters lowercased, with accents and
 * inner spaces left alone. Collecting and expanding are tested apart, the second on a handmade map
 * of the type that expansion takes.
 */
#include "entity/split_rule_map.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "entity/record/json_writer.hpp"

namespace entity = tavrelo::entity;
namespace record = tavrelo::entity::record;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

namespace {

// The parts argument is the stored JSON text, not a parsed list, so tests can pass malformed text.
// The fixed timestamp appears in no expected result.
entity::ArtistSplitRule rule(std::string name, std::string decision, std::optional<std::string> parts,
                             std::string source = "user") {
    return entity::ArtistSplitRule{std::move(name), std::move(decision), std::move(parts), std::move(source),
                                   std::nullopt, "2026-03-01 10:20:30"};
}

TEST(SplitRuleMap, KeepsOnlyUsableWholeAndSplitRules) {
    const std::vector<entity::ArtistSplitRule> rules = {
        rule("  Simon & Garfunkel\u00A0", "whole", std::nullopt),
        rule("AC/DC", "whole", R"(["AC","DC"])"),
        rule("Ann, Bob", "split", R"(["Ann","Bob"])"),
        rule("Solo, X", "split", R"(["Solo"])"),              // one name
        rule("Bad, Json", "split", "[\"Bad\","),               // not JSON
        rule("Mixed, Y", "split", R"(["Mixed", 2])"),          // not all texts
        rule("Object, Z", "split", R"({"a":"b"})"),            // not an array
        rule("Nulls, W", "split", std::nullopt),               // no parts
        rule("Cap, S", "Split", R"(["Cap","S"])"),             // exact decision only
        rule("Later, Q", "unknown", R"(["Later","Q"])"),
        rule("ÉLODIE", "whole", std::nullopt),
    };
    // Four of the eleven rules survive. A split rule needs a JSON array of at least two texts, and
    // one bad element drops the rule entirely instead of shortening it. A whole rule ignores its
    // parts, as AC/DC shows.
    const auto map = entity::collect_split_decisions(rules);
    // Only the key is normalised. A whole rule maps to its own name exactly as stored, outer
    // spaces included.
    EXPECT_THAT(map, UnorderedElementsAre(Pair("simon & garfunkel", ElementsAre("  Simon & Garfunkel\u00A0")),
                                          Pair("ac/dc", ElementsAre("AC/DC")),
                                          Pair("ann, bob", ElementsAre("Ann", "Bob")),
                                          Pair("élodie", ElementsAre("ÉLODIE"))));
}

TEST(SplitRuleMap, TheLaterRuleOfAKeyWins) {
    // Both names reduce to the key "ann, bob". The pair is run in both orders to show that
    // position decides, not the kind of decision, and that the later value replaces the earlier
    // one without merging.
    const auto map = entity::collect_split_decisions(
        {rule("Ann, Bob", "split", R"(["Ann","Bob"])"), rule(" ann, BOB ", "whole", std::nullopt)});
    EXPECT_THAT(map, UnorderedElementsAre(Pair("ann, bob", ElementsAre(" ann, BOB "))));
    const auto back = entity::collect_split_decisions(
        {rule(" ann, BOB ", "whole", std::nullopt), rule("Ann, Bob", "split", R"(["Ann","Bob"])")});
    EXPECT_THAT(back, UnorderedElementsAre(Pair("ann, bob", ElementsAre("Ann", "Bob"))));
}

TEST(ExpandSplitRules, ReplacesRuledNamesByTheirParts) {
    // An entry with no parts is meaningful: the name it matches disappears from the result.
    const entity::SplitRuleMap rules = {
        {"simon & garfunkel", {"Simon", "Garfunkel"}},
        {"gone", {}},
        {"élodie", {"Élodie"}},
    };
    using Names = std::vector<std::string>;
    // Parts take the place of the name, so order is kept, and repeats are not merged: the same
    // pair given twice yields four names. A name without a rule comes back untouched, so " other "
    // keeps the spaces that are ignored when matching. "Elodie" does not match "élodie".
    const std::pair<Names, Names> cases[] = {
        {{" Simon & Garfunkel ", "Art Garfunkel"}, {"Simon", "Garfunkel", "Art Garfunkel"}},
        {{"SIMON & GARFUNKEL\u00a0"}, {"Simon", "Garfunkel"}},     // case and outer Unicode spaces
        {{"Simon  & Garfunkel", "Elodie"}, {"Simon  & Garfunkel", "Elodie"}},  // inner spaces, accents
        {{"ÉLODIE", "Gone", " other "}, {"Élodie", " other "}},
        {{"Simon & Garfunkel", "Simon & Garfunkel"}, {"Simon", "Garfunkel", "Simon", "Garfunkel"}},
        {{}, {}},
    };
    // The failure message shows the first name, guarded because front() on the empty case would be
    // undefined.
    for (const auto& [names, expected] : cases)
        EXPECT_EQ(entity::expand_split_rules(names, rules), expected) << (names.empty() ? "" : names.front());
    EXPECT_EQ(entity::expand_split_rules({" Gone ", "X"}, {}), (Names{" Gone ", "X"}));
}

TEST(SplitDecisionEntries, PartsAreEmptyWhenAbsentOrUnreadable) {
    struct Case {
        std::optional<std::string> parts;
        std::string expected;
    };
    // Unreadable parts still produce an entry, with an empty list, whereas collecting would drop
    // such a split rule. Reading is all or nothing: ["A",null] gives [] and not ["A"].
    const std::vector<Case> cases = {
        {std::nullopt, R"({"name":"N","parts":[],"source":"user"})"},
        {R"(["A","B"])", R"({"name":"N","parts":["A","B"],"source":"user"})"},
        {"not json", R"({"name":"N","parts":[],"source":"user"})"},
        {R"(["A",null])", R"({"name":"N","parts":[],"source":"user"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(record::to_json_text(entity::split_decision_entry(rule("N", "whole", c.parts))), c.expected);
}

TEST(ReportImages, AddsThePortraitUnderTheNameKey) {
    const entity::PortraitIndex index = {{"beatles", "/img/beatles.jpg"}};
    entity::ReportImages images;
    // Two keys are at work: "beatles" searches the index, while the displayed name, trimmed and
    // lowercased, becomes the key "the beatles" in the result. Results gather in the same map
    // across calls, and a miss adds no entry.
    entity::lookup_report_image(index, " The Beatles ", "beatles", images);
    entity::lookup_report_image(index, "Nobody", "nobody", images);
    entity::lookup_report_image({}, "The Beatles", "beatles", images);
    EXPECT_THAT(images, UnorderedElementsAre(Pair("the beatles", "/img/beatles.jpg")));

    std::string out;
    record::JsonWriter writer(out);
    writer.begin_object();
    // This writes just the "images" member, so the caller has to open the object before it and
    // close it afterwards.
    entity::write_report_images(writer, images);
    writer.end_object();
    EXPECT_EQ(out, R"({"images":{"the beatles":"/img/beatles.jpg"}})");

    out.clear();
    record::JsonWriter empty(out);
    empty.begin_object();
    // With no portraits the key is still written, holding an empty object.
    entity::write_report_images(empty, {});
    empty.end_object();
    EXPECT_EQ(out, R"({"images":{}})");
}

}  // namespace
