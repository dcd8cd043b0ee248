#pragma once
// Shared by the record tests: a database file brought to the current schema
// by the real migrations, errors caught as text, and Python's json as an
// independent reader.

#include <memory>
#include <string>

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

class MigratedDb {
public:
    MigratedDb();
    helper::database::Pool& pool() { return *pool_; }
    // Runs a script of statements on one connection.
    void exec(const std::string& sql);
    helper::database::Row one(const std::string& sql);
    std::vector<helper::database::Row> all(const std::string& sql);

private:
    TempDir dir_;
    std::shared_ptr<helper::database::Pool> pool_;
};

// The text of the RecordError or DatabaseError that `f` throws, or "(accepted)".
template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const entity::record::RecordError& e) {
        return e.what();
    } catch (const helper::database::DatabaseError& e) {
        return e.what();
    } catch (const std::runtime_error& e) {
        return std::string("other: ") + e.what();
    }
    return "(accepted)";
}

// Runs /usr/bin/python3 -c `script` with `input` on standard input.
std::string python(const std::string& script, const std::string& input);

// The keys of a JSON object text, in order, as Python reads them.
std::string python_keys(const std::string& json_object);

}  // namespace tavrelo::test
