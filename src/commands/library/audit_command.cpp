/*
 * Audits a library in two jobs, one after the other: the first reads the rows, the second analyses
 * them. Each has its own error prefix, so a failure tells which step it came from. The report
 * leaves as finished JSON text in `ctx.raw_answer`.
 */
#include "commands/library/audit_command.hpp"

#include <boost/json.hpp>

#include "commands/blocking_read.hpp"
#include "core/tag_audit/audit.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/library_audit_repository.hpp"

namespace tavrelo::commands::library {

using helper::task::on_blocking_pool;

boost::asio::awaitable<Json> audit_library(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    auto pool = ctx.state->db;
    std::vector<core::tag_audit::AuditRow> rows;
    auto reading = run_or_fail("Lecture de la bibliothèque : ", [pool, library_id] {
        return repository::library::list_audit_rows(*pool, library_id);
    });
    rows = co_await std::move(reading);
    core::tag_audit::AuditReport report;
    // The rows are moved into the job rather than copied, so `rows` must not be read below this
    // line.
    auto analysing = run_or_fail("Analyse de la bibliothèque : ", [rows = std::move(rows)] {
        return core::tag_audit::audit_rows(rows);
    });
    report = co_await std::move(analysing);
    // Written as text: a large library's paths make a big tree otherwise.
    ctx.raw_answer = entity::record::to_json_text(entity::AuditSummary{report.scanned, std::move(report.groups)});
    // The answer is already in `ctx.raw_answer`; this null only ends the coroutine.
    co_return nullptr;
}

}  // namespace tavrelo::commands::library
