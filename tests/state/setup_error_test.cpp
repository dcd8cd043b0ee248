/*
 * Pins the whole French text that report_database_failure returns for a database set-up failure,
 * so a change to a word, accent or blank line fails the test. The optional typed cause chooses the
 * wording: two kinds get advice of their own built around the migration number, and the rest share
 * a general text that quotes the raw message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "state.hpp"

namespace tavrelo::state {
namespace {

namespace schema = repository::schema;

TEST(ReportDatabaseFailure, WordsEachKindOfFailure) {
    struct Case {
        DatabaseSetupError error;
        std::string expected;
    };
    // A typed cause doesn't guarantee its own wording: RecordedAsFailed and ExecutionFailed expect
    // the same general text as std::nullopt. With AppliedVersionMissing{202612010001} only the
    // number reaches the expected text, not the English message. An empty message still keeps
    // "Détail : " with its trailing space.
    const Case cases[] = {
        {{"migration 202612010001 was previously applied but is missing in the resolved migrations",
          schema::AppliedVersionMissing{202612010001}},
         "La base de données a été mise à jour par une version plus récente de Tavrelo.\n\n"
         "Cette version-ci ne connaît pas toutes ses modifications et refuse de l'ouvrir, pour ne pas l'abîmer.\n\n"
         "Installez la dernière version de Tavrelo.\n\n"
         "Détail : migration 202612010001 absente de ce binaire."},
        {{"migration 202608220001 was previously applied but has been modified",
          schema::AppliedMigrationModified{202608220001}},
         "Une migration déjà appliquée a été modifiée depuis.\n\n"
         "La base et cette version de Tavrelo ne décrivent plus le même schéma.\n\n"
         "Détail : migration 202608220001, empreinte différente."},
        {{"migration 202608220001 is partially applied", schema::RecordedAsFailed{202608220001}},
         "Impossible de préparer la base de données.\n\nDétail : migration 202608220001 is partially applied"},
        {{"while executing migration 7: near \"CREAT\": syntax error", schema::ExecutionFailed{7, "syntax error"}},
         "Impossible de préparer la base de données.\n\n"
         "Détail : while executing migration 7: near \"CREAT\": syntax error"},
        {{"unable to open database file", std::nullopt},
         "Impossible de préparer la base de données.\n\nDétail : unable to open database file"},
        {{"", std::nullopt}, "Impossible de préparer la base de données.\n\nDétail : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message);
        EXPECT_EQ(report_database_failure(c.error), c.expected);
    }
}

}  // namespace
}  // namespace tavrelo::state
