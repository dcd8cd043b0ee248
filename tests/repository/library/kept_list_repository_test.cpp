// The kept lists' texts held in memory: a call answers the text its own
// pool's current row holds, shared rather than copied, and reads the row
// again once it is replaced, dropped or left behind by a change.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "helper/database/sqlite.hpp"
#include "repository/library/kept_list_repository.hpp"
#include "repository/repository_support.hpp"

namespace tavrelo::test {
namespace {

namespace kept_repo = repository::library;

// The list `name` of library 1 in `db`, made as `text` when it is not kept;
// `made` counts the makings.
kept_repo::KeptText kept(SchemaDatabase& db, const std::string& name, const std::string& text, int& made) {
    return kept_repo::kept_library_text(db.pool(), name, 1, kept_repo::KeptUntil::shape_change, [&] {
        ++made;
        return text;
    });
}

std::unique_ptr<SchemaDatabase> with_library() {
    auto db = std::make_unique<SchemaDatabase>();
    db->exec("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Musique')");
    return db;
}

TEST(KeptListTexts, EachPoolAnswersTheTextOfItsOwnRowSharedFromTheSecondCall) {
    // Databases of the same history have rows of the same generation and
    // rowid; one opened after another is gone may even sit at its address.
    auto first = with_library();
    int made = 0;
    const kept_repo::KeptText a = kept(*first, "artists", "[\"a\"]", made);
    const kept_repo::KeptText again = kept(*first, "artists", "[\"other\"]", made);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(again.get(), a.get());  // the same text, not a copy
    for (int i = 0; i < 3; ++i) {
        auto other = with_library();
        const std::string own = "[\"" + std::to_string(i) + "\"]";
        EXPECT_EQ(*kept(*other, "artists", own, made), own);
        EXPECT_EQ(*kept(*other, "artists", "[\"other\"]", made), own);
    }
    first.reset();
    auto after = with_library();
    EXPECT_EQ(*kept(*after, "artists", "[\"after\"]", made), "[\"after\"]");
    EXPECT_EQ(made, 5);
}

TEST(KeptListTexts, ARowReplacedDroppedOrLeftBehindIsReadAgain) {
    auto db = with_library();
    int made = 0;
    EXPECT_EQ(*kept(*db, "albums", "[1]", made), "[1]");
    struct Case {
        const char* what;
        const char* change;
        const char* answer;  // what the next call answers
        int makings;         // the makings it takes
    } cases[] = {
        {"replaced by another writer",
         "INSERT OR REPLACE INTO kept_library_lists (name, library_id, generation, answer) "
         "SELECT name, library_id, generation, '[2]' FROM kept_library_lists WHERE name = 'albums'",
         "[2]", 0},
        {"dropped", "DELETE FROM kept_library_lists", "[3]", 1},
        {"left behind by a change of shape", "UPDATE catalogue_generation SET shape = shape + 1, n = n + 1 WHERE id = 1",
         "[4]", 1},
        {"a play (the list waits for changes of shape alone)",
         "UPDATE catalogue_generation SET n = n + 1 WHERE id = 1", "[4]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db->exec(c.change);
        const int before = made;
        const std::string next = "[" + std::to_string(made + 2) + "]";
        EXPECT_EQ(*kept(*db, "albums", next, made), c.answer);
        EXPECT_EQ(made - before, c.makings);
        // and then held: the next call makes nothing
        EXPECT_EQ(*kept(*db, "albums", "[0]", made), c.answer);
        EXPECT_EQ(made - before, c.makings);
    }
}

TEST(KeptListTexts, WhatIsHeldStaysWithinItsBoundAndALargerTextIsStillAnswered) {
    auto db = with_library();
    int made = 0;
    const std::size_t third = kept_repo::kKeptTextsHeldBytes / 3 + 1;
    std::vector<kept_repo::KeptText> texts;
    for (const char* name : {"one", "two", "three"}) {
        texts.push_back(kept(*db, name, std::string(third, name[0]), made));
        EXPECT_LE(kept_repo::kept_texts_held_bytes(), kept_repo::kKeptTextsHeldBytes);
    }
    // The first went out for the third; its row still answers it.
    EXPECT_EQ(*kept(*db, "one", "", made), std::string(third, 'o'));
    const std::string large(kept_repo::kKeptTextsHeldBytes + 1, 'x');
    EXPECT_EQ(*kept(*db, "large", large, made), large);
    EXPECT_EQ(*kept(*db, "large", "", made), large);
    EXPECT_LE(kept_repo::kept_texts_held_bytes(), kept_repo::kKeptTextsHeldBytes);
    EXPECT_EQ(made, 4);
}

// A form made from a held text (the album grid's window) is made once per
// text, shared by the calls that come while it is made, made again after a
// failure and for a new text, and for a text too large to hold at each call.
TEST(KeptListTexts, AFormOfAHeldTextIsMadeOncePerTextAndAgainAfterAFailure) {
    auto db = with_library();
    int made = 0;
    const kept_repo::KeptText text = kept(*db, "albums", "[1]", made);
    int formed = 0;
    const auto form_of = [&](const kept_repo::KeptText& of) {
        return kept_repo::kept_text_form(of, [&] {
            ++formed;
            return std::make_shared<const std::string>("form of " + *of);
        });
    };
    // A making under way: a call meanwhile waits for it and shares its form.
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::promise<void> entered;
    auto maker = std::async(std::launch::async, [&] {
        return kept_repo::kept_text_form(text, [&] {
            ++formed;
            entered.set_value();
            released.wait();
            return std::make_shared<const std::string>("form of [1]");
        });
    });
    entered.get_future().wait();
    auto joiner = std::async(std::launch::async, [&] { return form_of(text); });
    go.set_value();
    const kept_repo::KeptForm first = maker.get();
    EXPECT_EQ(joiner.get().get(), first.get());
    EXPECT_EQ(form_of(kept(*db, "albums", "", made)).get(), first.get());
    EXPECT_EQ(formed, 1);

    // A new text after a change of shape: a new form, and a failure is made again.
    db->exec("UPDATE catalogue_generation SET shape = shape + 1, n = n + 1 WHERE id = 1");
    const kept_repo::KeptText second = kept(*db, "albums", "[2]", made);
    EXPECT_THROW(kept_repo::kept_text_form(second, []() -> kept_repo::KeptForm { throw std::runtime_error("parse"); }),
                 std::runtime_error);
    EXPECT_EQ(*std::static_pointer_cast<const std::string>(form_of(second)), "form of [2]");
    EXPECT_EQ(formed, 2);

    const kept_repo::KeptText large = kept(*db, "large", std::string(kept_repo::kKeptTextsHeldBytes + 1, 'x'), made);
    form_of(large);
    form_of(large);
    EXPECT_EQ(formed, 4);
}

}  // namespace
}  // namespace tavrelo::test
