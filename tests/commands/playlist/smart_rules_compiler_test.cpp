// The rule compiler's SQL text and bound values, and the stored JSON form
// (kept with the smart-playlist commands' tests, which link the same engine).

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "repository/smart_playlist/compiler.hpp"

namespace tavrelo::repository::smart_playlist {
namespace {

// Each JSON rule text goes through parse_smart_rules, and what comes out is compared as exact
// text: the SQL of a filter, the SQL of an ordering tail, or the JSON written back. Bound values
// are flattened into one line, so their kind, value and order are checked together. The comparison
// is literal, so a changed space, alias or bracket in the compiler fails here even where the query
// means the same.
std::string params_text(const std::vector<SqlParam>& params) {
    std::string out;
    for (const SqlParam& p : params) {
        // A text value adds its two quotes even when it is empty, so out is non-empty after the
        // first parameter and no separator is lost.
        if (!out.empty()) out += " | ";
        // Anything that is not a string has to be a double: std::get throws on another
        // alternative, so a new kind of parameter fails the test instead of printing wrongly.
        if (const auto* s = std::get_if<std::string>(&p)) out += "'" + *s + "'";
        else out += std::to_string(std::get<double>(p));
    }
    return out;
}

TEST(SmartRuleCompiler, ConditionsBindEveryValueAndOnlyFixedTextEntersTheSql) {
    struct Case {
        std::string rule;
        std::string sql;
        // One entry for each ? from left to right. The tag expression stands twice in its SQL, so
        // its name is bound twice.
        std::string params;
    };
    // Values are normalised before they are bound. In the first row the JSON text A%_\\É is A%_\É;
    // it is lowered, the two wildcards and the backslash each get a backslash, and % is put at
    // both ends. " 1989,5 " is trimmed and its comma read as a decimal point, the bounds [5,1] are
    // put in order, and "after 2024" becomes "from 2025-01-01". is_not binds 'rock' without
    // wildcards, so LIKE compares the whole text.
    const Case cases[] = {
        {R"({"field":"title","op":"contains","value":"A%_\\É"})",
         "(unicode_lower(COALESCE(lt.title, '')) LIKE ? ESCAPE '\\')", R"('%a\%\_\\é%')"},
        {R"({"field":"genre","op":"is_not","value":"ROCK"})",
         "(unicode_lower(COALESCE(lc.genre, '')) NOT LIKE ? ESCAPE '\\')", "'rock'"},
        {R"({"field":"genre","op":"is_empty"})", "((lc.genre IS NULL OR TRIM(CAST(lc.genre AS TEXT)) = ''))", ""},
        {R"({"field":"tag:custom:mood","op":"is_empty","value":"ignored"})",
         "(((SELECT json_extract(je.value, '$[1]') FROM json_each(json_extract(CASE WHEN json_valid(lt.tags) THEN "
         "lt.tags END, '$.custom_tags')) je WHERE json_extract(je.value, '$[0]') = ? LIMIT 1) IS NULL OR "
         "TRIM(CAST((SELECT json_extract(je.value, '$[1]') FROM json_each(json_extract(CASE WHEN json_valid(lt.tags) "
         "THEN lt.tags END, '$.custom_tags')) je WHERE json_extract(je.value, '$[0]') = ? LIMIT 1) AS TEXT)) = ''))",
         "'mood' | 'mood'"},
        {R"({"field":"year","op":"gte","value":" 1989,5 "})", "(CAST(lc.year AS REAL) >= ?)", "1989.500000"},
        {R"({"field":"rating","op":"between","value":[5,1]})", "(CAST(lt.rating AS REAL) BETWEEN ? AND ?)",
         "1.000000 | 5.000000"},
        {R"({"field":"created_at","op":"after","value":2024})",
         "((lt.created_at IS NOT NULL AND lt.created_at >= ?))", "'2025-01-01'"},
        {R"({"field":"created_at","op":"before","value":"2024-03-01"})",
         "((lt.created_at IS NOT NULL AND lt.created_at < ?))", "'2024-03-01'"},
        {R"({"field":"last_played_at","op":"in_last","value":30})",
         "((lt.last_played_at IS NOT NULL AND lt.last_played_at >= datetime('now', '-' || ? || ' days')))",
         "30.000000"},
        {R"({"field":"favorite","op":"is_true"})", "(COALESCE(lt.favorite, 0) = 1)", ""},
        {R"({"field":"genre","op":"in_top_played","value":"3"})",
         "(lc.genre IN (SELECT v FROM (SELECT lc.genre AS v, SUM(COALESCE(lt.play_count, 0)) AS ecoutes "
         "FROM library_tracks lt\n    INNER JOIN library_files lf ON lf.id = lt.file_id\n"
         "    LEFT JOIN library_cache lc ON lc.id = lt.cache_id"
         " GROUP BY v HAVING v IS NOT NULL AND TRIM(CAST(v AS TEXT)) <> '' ORDER BY ecoutes DESC LIMIT ?)))",
         "3.000000"},
        // An artist or album ranking sums the plays per row of its table
        // first, over the tracks that have their file.
        {R"({"field":"album","op":"in_top_played","value":2})",
         "(la.title IN (SELECT v FROM (SELECT la.title AS v, SUM(x.s) AS ecoutes FROM (SELECT lt.library_album_id AS k, "
         "SUM(COALESCE(lt.play_count, 0)) AS s FROM library_tracks lt\n    INNER JOIN library_files lf ON lf.id = lt.file_id"
         " GROUP BY +lt.library_album_id) x INNER JOIN library_albums la ON la.id = x.k"
         " GROUP BY v HAVING v IS NOT NULL AND TRIM(CAST(v AS TEXT)) <> '' ORDER BY ecoutes DESC, v DESC LIMIT ?)))",
         "2.000000"},
        {R"({"field":"artist","op":"in_top_played","value":2})",
         "(a.name IN (SELECT v FROM (SELECT a.name AS v, SUM(x.s) AS ecoutes FROM (SELECT lt.artist_id AS k, "
         "SUM(COALESCE(lt.play_count, 0)) AS s FROM library_tracks lt\n    INNER JOIN library_files lf ON lf.id = lt.file_id"
         " GROUP BY +lt.artist_id) x INNER JOIN artists a ON a.id = x.k"
         " GROUP BY v HAVING v IS NOT NULL AND TRIM(CAST(v AS TEXT)) <> '' ORDER BY ecoutes DESC, v DESC LIMIT ?)))",
         "2.000000"},
    };
    for (const Case& c : cases) {
        const CompiledSql out = compile_smart_rules(parse_smart_rules(R"({"match":"all","rules":[)" + c.rule + "]}"));
        EXPECT_EQ(out.sql, c.sql) << c.rule;
        EXPECT_EQ(params_text(out.params), c.params) << c.rule;
    }
    // A count takes the ranked artists' tracks through the track's key; a
    // ranking of another field is the same for both uses.
    const auto counted = [](std::string_view rule) {
        return compile_smart_rules(parse_smart_rules(R"({"match":"all","rules":[)" + std::string(rule) + "]}"),
                                   RuleUse::count)
            .sql;
    };
    const auto listed = [](std::string_view rule) {
        return compile_smart_rules(parse_smart_rules(R"({"match":"all","rules":[)" + std::string(rule) + "]}")).sql;
    };
    const std::string artist = listed(R"({"field":"artist","op":"in_top_played","value":2})");
    // The substr drops the outer brackets that the group adds: "(a.name IN (...))" becomes "a.name
    // IN (...)", which then stands as the WHERE of the query over artists.
    EXPECT_EQ(counted(R"({"field":"artist","op":"in_top_played","value":2})"),
              "(lt.artist_id IN (SELECT a.id FROM artists a WHERE " + artist.substr(1, artist.size() - 2) + "))");
    EXPECT_EQ(counted(R"({"field":"genre","op":"in_top_played","value":3})"),
              listed(R"({"field":"genre","op":"in_top_played","value":3})"));
}

TEST(SmartRuleCompiler, GroupsJoinAndNestWithinTheirLimits) {
    auto sql = [](std::string_view text) { return compile_smart_rules(parse_smart_rules(text)).sql; };
    // An empty group is a true condition, so inside an "any" group it makes the whole group true,
    // as the next check shows.
    EXPECT_EQ(sql(R"({"match":"all","rules":[]})"), "1=1");
    EXPECT_EQ(sql(R"({"match":"any","rules":[{"field":"favorite","op":"is_true"},{"match":"all","rules":[]}]})"),
              "(COALESCE(lt.favorite, 0) = 1 OR 1=1)");
    std::string hundred = R"({"match":"all","rules":[)";
    for (int i = 0; i < 100; ++i) hundred += std::string(i ? "," : "") + R"({"field":"favorite","op":"is_true"})";
    // The text is left without its closing "]}" so that both checks can finish it in their own
    // way.
    EXPECT_NO_THROW(sql(hundred + "]}"));
    // The lambda parses and compiles, so the RuleError may come from either step.
    EXPECT_THROW(sql(hundred + R"(,{"match":"all","rules":[{"field":"favorite","op":"is_true"}]}]})"), RuleError);
}

TEST(SmartRuleCompiler, TailsSortNullsLastAndOnlyAPositiveCountLimits) {
    struct Case {
        std::string limit;
        std::string sql;
        std::string params;
    };
    // "IS NULL" gives 0 for a present value and 1 for a missing one, and DESC applies only to the
    // second term, so missing values stay last in both directions. The count is written as digits,
    // not bound: 25 gives LIMIT 25 and no parameter. With -3 the sort remains and the limit goes.
    const Case cases[] = {
        {"null", "", ""},
        {R"({"count":25,"sort":"random"})", " ORDER BY RANDOM() LIMIT 25", ""},
        {R"({"sort":"title","desc":true})", " ORDER BY (lt.title IS NULL), lt.title DESC", ""},
        {R"({"count":0})", "", ""},
        {R"({"count":-3,"sort":"tag:label"})",
         " ORDER BY (json_extract(CASE WHEN json_valid(lt.tags) THEN lt.tags END, ?) IS NULL), "
         "json_extract(CASE WHEN json_valid(lt.tags) THEN lt.tags END, ?) ASC",
         "'$.label' | '$.label'"},
    };
    for (const Case& c : cases) {
        const CompiledSql out = compile_smart_order(parse_smart_rules(R"({"match":"all","rules":[],"limit":)" + c.limit + "}"));
        EXPECT_EQ(out.sql, c.sql) << c.limit;
        EXPECT_EQ(params_text(out.params), c.params) << c.limit;
    }
}

TEST(SmartRuleJson, WritingGivesTheCompactNormalisedForm) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The keys come out in one order whatever the input's order. The unknown "x" and the limit of
    // a nested group are dropped, 1990 is written as the double 1990.0, an explicit null value is
    // kept, and an empty limit object gets its three keys.
    const Case cases[] = {
        {R"({"match":"all","rules":[]})", R"({"match":"all","rules":[],"limit":null})"},
        {R"({"limit":{},"rules":[],"match":"any"})",
         R"({"match":"any","rules":[],"limit":{"count":null,"sort":null,"desc":false}})"},
        {R"({"match":"all","rules":[{"op":"between","field":"year","value":[1990,1999.5],"x":1},)"
         R"({"match":"any","rules":[{"field":"t\"q","op":"is_true","value":null}],"limit":{"count":3}}]})",
         R"({"match":"all","rules":[{"field":"year","op":"between","value":[1990.0,1999.5]},)"
         R"({"match":"any","rules":[{"field":"t\"q","op":"is_true","value":null}]}],"limit":null})"},
    };
    for (const Case& c : cases) EXPECT_EQ(write_smart_rules(parse_smart_rules(c.in)), c.out) << c.in;
    // A tag field with nothing after its prefix still resolves, with an empty name. Field names
    // are case-sensitive: "title" is used above, while "Title" is refused below.
    EXPECT_EQ(resolve_rule_field("tag:")->param, "$.");
    EXPECT_EQ(resolve_rule_field("tag:custom:")->param, "");
    EXPECT_FALSE(resolve_rule_field("Title"));
}

}  // namespace
}  // namespace tavrelo::repository::smart_playlist
