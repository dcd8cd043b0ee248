// An answer held to its row's declaration, against the records' descriptions.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/answer_check.hpp"
#include "commands/handler.hpp"
#include "commands/typed_args.hpp"

namespace tavrelo::commands {
namespace {

TEST(AnswerCheck, HoldsAnAnswerToItsDeclaration) {
    struct Case {
        const char* declared;
        const char* answer;
        const char* mismatch;  // the start of the reason, or null when it fits
    };
    const Case cases[] = {
        {"", R"({"anything":1})", nullptr},
        {"null", "null", nullptr},
        {"null", "true", "réponse: null attendu"},
        {"boolean", "false", nullptr},
        {"number", R"("3")", "réponse: nombre attendu"},
        {"string | null", "null", nullptr},
        {"IdName", R"({"id":"7","name":"Salon"})", nullptr},
        // An id the page reads as text, sent as a number.
        {"IdName", R"({"id":7,"name":"Salon"})", "id: texte attendu"},
        {"IdName", R"({"id":"7"})", "name: absent"},
        {"IdName", R"({"id":"7","name":"Salon","ip":"::1"})", "ip: clé que IdName ne décrit pas"},
        {"IdName[]", R"([{"id":"1","name":"a"},{"id":"2","name":3}])", "[1].name: texte attendu"},
        {"IdName | null", "null", nullptr},
        {"IdName | null", R"({"id":7,"name":"Salon"})", "id: texte attendu"},
        // An answer of two forms: each fits, and a departing one is read
        // against the form of its own kind.
        {"ScanCounts | IdName[]", R"({"tracks":3,"added":1,"skipped":0})", nullptr},
        {"ScanCounts | IdName[]", R"([{"id":"1","name":"a"}])", nullptr},
        {"ScanCounts | IdName[]", R"([{"id":1,"name":"a"}])", "[0].id: texte attendu"},
        {"ScanCounts | IdName[]", R"({"tracks":3,"added":1})", "skipped: absent"},
        {"ScanCounts | NoSuchRecord[]", "[{}]", "réponse déclarée d'un enregistrement inconnu"},
        {"ScrobbleStatus", R"({"user_name":"léa","now_playing":true,"pending":0,"own_key":false})", nullptr},
        // An optional field holds null; a list field holds a list.
        {"LibraryDir[]", "[]", nullptr},
        {"Record<string, string>", R"({"theme":"sombre"})", nullptr},
        {"Record<string, string>", R"({"volume":80})", "volume: texte attendu"},
        {"string[]", R"(["play"])", nullptr},
        // Lists of two (a position and a duration, an id and a state), and
        // objects of lists.
        {"[number | null, number | null]", "[12.5,null]", nullptr},
        {"[number | null, number | null]", "[12.5]", "réponse: liste de 2 attendu"},
        {"[number, boolean][]", R"([[3,true],[4,false]])", nullptr},
        {"[number, boolean][]", R"([[3,true],["4",false]])", "[1][0]: nombre attendu"},
        {"[number, boolean][] | null", "null", nullptr},
        {"Record<string, string[]>", R"({"ac/dc":["AC/DC"]})", nullptr},
        {"Record<string, string[]>", R"({"ac/dc":"AC/DC"})", "ac/dc: liste attendu"},
        {"NoSuchRecord", "{}", "réponse déclarée d'un enregistrement inconnu"},
        // An untagged choice of forms, read as each stands (a rule tree).
        {"SmartRuleTree", R"({"match":"all","rules":[{"field":"year","op":"between","value":[1970,1979]},)"
                          R"({"match":"any","rules":[{"field":"genre","op":"is","value":"Jazz"}]}],"limit":null})",
         nullptr},
        {"SmartRuleTree", R"({"match":"all","rules":[{"field":"rating","op":"is_empty","value":null}],"limit":{"count":5,"sort":null,"desc":true}})",
         nullptr},
        {"SmartRuleTree", R"({"match":"all","rules":[{"field":"year","op":"gt","value":true}],"limit":null})",
         "rules[0].value: texte attendu"},
        {"SmartRuleTree", R"({"match":"all","rules":[{"field":"year","value":3}],"limit":null})", "rules[0].op: absent"},
        // A tagged variant: the tag chooses the form whose fields are read.
        {"UpdaterProgressEvent", R"({"event":"Started","data":{"contentLength":null}})", nullptr},
        {"UpdaterProgressEvent", R"({"event":"Progress","data":{"chunkLength":4096}})", nullptr},
        {"UpdaterProgressEvent", R"({"event":"Finished"})", nullptr},
        {"UpdaterProgressEvent", R"({"event":"Progress","data":{"contentLength":4096}})", "data.chunkLength: absent"},
        {"UpdaterProgressEvent", R"({"event":"Finished","data":{}})", "data: clé que UpdaterFinished ne décrit pas"},
        {"UpdaterProgressEvent", R"({"event":"Paused"})", "event: \"Paused\" n'est pas une forme de UpdaterProgressEvent"},
        {"UpdaterProgressEvent", R"({"data":{}})", "event: absent"},
    };
    for (const Case& c : cases) {
        std::optional<std::string> why = answer_mismatch(c.declared, boost::json::parse(c.answer));
        if (c.mismatch == nullptr) {
            EXPECT_FALSE(why) << c.declared << " " << c.answer << ": " << why.value_or("");
        } else {
            ASSERT_TRUE(why) << c.declared << " " << c.answer;
            EXPECT_TRUE(why->starts_with(c.mismatch)) << *why;
        }
    }
}

// The page's types of the answers' C++ forms.
static_assert(answer_type<Pair<std::optional<double>, bool>> == "[number | null, boolean]");
static_assert(answer_type<std::vector<Pair<std::int64_t, bool>>> == "[number, boolean][]");
static_assert(answer_type<std::map<std::string, std::vector<std::string>>> == "Record<string, string[]>");

// Every declared answer names records the descriptions hold.
TEST(AnswerCheck, EveryDeclarationNamesDescribedRecords) {
    for (const CommandSpec& spec : command_table()) {
        if (spec.answer.empty()) continue;
        auto why = answer_mismatch(spec.answer, boost::json::parse("null"));
        if (why) EXPECT_EQ(why->find("inconnu"), std::string::npos) << spec.name << ": " << *why;
    }
}

}  // namespace
}  // namespace tavrelo::commands
