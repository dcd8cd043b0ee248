/*
 * Pins the JSON text and event names of the import and rescan payloads, comparing mostly whole
 * strings so that key order counts as well as content. Payloads are either rendered directly or
 * sent through an AppHandle to a sink that keeps each event's name and text. The rescan case also
 * replaces the monotonic clock with a variable that the test moves by hand, so spacing is checked
 * without sleeping.
 */
#include "entity/report_payload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <mutex>

#include "app/app_handle.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/task/throttle.hpp"

namespace entity = tavrelo::entity;
namespace record = tavrelo::entity::record;

namespace {

class RecordingSink : public tavrelo::EventSink {
public:
    void emit(std::string_view event, const boost::json::value& payload) override {
        if (fail)
            throw std::runtime_error("window gone");
        // Rendering happens on arrival, so the sink keeps text and no reference to the payload. A
        // failing sink throws before this point and leaves the list unchanged.
        events.emplace_back(std::string(event), record::to_json_text(payload));
    }
    bool fail = false;
    std::vector<std::pair<std::string, std::string>> events;
};

TEST(ReportPayloads, ReportsKeepTheirKeys) {
    EXPECT_EQ(record::to_json_text(entity::M3uImportReport{"Soirée (2)", 7, 12, 3}),
              R"j({"name":"Soirée (2)","playlist_id":7,"added":12,"missing":3})j");
    EXPECT_EQ(record::to_json_text(entity::BatchFailure{"/m/a.flac", "Accès refusé"}),
              R"({"path":"/m/a.flac","error":"Accès refusé"})");
    // More items than samples is a valid group.
    EXPECT_EQ(record::to_json_text(entity::AuditIssue{"missing_year", "incomplete", 40, {"/a", "/b"}, {"a"}}),
              R"({"kind":"missing_year","severity":"incomplete","count":40,"paths":["/a","/b"],"samples":["a"]})");
}

TEST(ReportPayloads, PercentIsRoundedDownAndFullForNothingToDo) {
    struct Case {
        std::uint64_t current, total, expected;
    };
    // A total of 0 gives 100 whatever the current count is. 1199 of 1200 is 99.9 and must stay 99,
    // so 100 is not shown before the end. The UINT64_MAX pair guards against overflow: multiplying
    // by 100 first in 64 bits would wrap to just under the total and divide to 0.
    const std::vector<Case> cases = {
        {0, 0, 100}, {5, 0, 100}, {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {10, 1200, 0}, {1199, 1200, 99},
        {UINT64_MAX, UINT64_MAX, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entity::import_percent(c.current, c.total), c.expected) << c.current << "/" << c.total;
}

TEST(ReportPayloads, TheServerImportEmitsListingAndProgressEvents) {
    auto sink = std::make_shared<RecordingSink>();
    tavrelo::AppHandle app(sink, nullptr);
    // The library id and directory are given once here and repeated in every event the object
    // sends.
    const entity::ServerImportProgress progress(app, 3, "remote://2/");
    progress(entity::ImportListed{1200});
    progress(entity::ImportFileDone{"a.flac", 10, 1200, 9});
    progress(entity::ImportFileDone{"b.flac", 0, 0, 0});
    // ASSERT rather than EXPECT, because the indexing below would run past the end if an event
    // were missing.
    ASSERT_EQ(sink->events.size(), 3u);
    EXPECT_EQ(sink->events[0].first, "import-listing");
    EXPECT_EQ(sink->events[0].second, R"({"library_id":3,"directory":"remote://2/","found":1200})");
    EXPECT_EQ(sink->events[1].first, "import-progress");
    EXPECT_EQ(sink->events[1].second,
              R"({"library_id":3,"directory":"remote://2/","current":10,"total":1200,"percent":0,)"
              R"("file_name":"a.flac","added":9})");
    EXPECT_THAT(sink->events[2].second, ::testing::HasSubstr(R"("percent":100)"));

    // A delivery that fails is lost; the import is not told.
    sink->fail = true;
    // The sink throws a runtime_error inside this call, so the exception has to be swallowed
    // before it reaches the import.
    EXPECT_NO_THROW(progress(entity::ImportListed{1}));
}

TEST(ReportPayloads, ImportStartAndCompleteKeepTheirKeys) {
    EXPECT_EQ(record::to_json_text(entity::ImportStartEvent{2, "/m"}), R"({"library_id":2,"directory":"/m"})");
    EXPECT_EQ(record::to_json_text(entity::ImportCompleteEvent{2, "/m", 20, true, 1500, 1, {{"/m/x.flac", "illisible"}}}),
              R"({"library_id":2,"directory":"/m","total":20,"cancelled":true,"duration_ms":1500,"skipped":1,)"
              R"("skipped_files":[{"path":"/m/x.flac","error":"illisible"}]})");
}

// The clock hook receives a plain function address, which cannot carry captured state, so the
// current time lives at namespace scope.
tavrelo::helper::task::MonotonicTime g_now{};
tavrelo::helper::task::MonotonicTime test_clock() noexcept { return g_now; }

TEST(ReportPayloads, RescanProgressIsSpacedUnlessItReachesTheTotal) {
    using namespace std::chrono_literals;
    tavrelo::helper::task::set_monotonic_clock(&test_clock);
    g_now = tavrelo::helper::task::MonotonicTime{} + 1h;
    auto sink = std::make_shared<RecordingSink>();
    tavrelo::AppHandle app(sink, nullptr);

    // The last field is the time of the last emission, empty at first. The spacing state therefore
    // travels with the progress object, and a new object starts with its first call let through.
    entity::RescanProgress progress{4, 0, 3, std::nullopt};
    entity::emit_rescan_progress(progress, app);  // the first always
    progress.current = 1;
    g_now += 10ms;
    entity::emit_rescan_progress(progress, app);  // too soon
    // 10 ms + 90 ms makes exactly 100 ms since the first emission. It passes because the limit is
    // inclusive and the dropped call did not move the mark.
    g_now += 90ms;
    entity::emit_rescan_progress(progress, app);  // exactly 100 ms after the first
    progress.current = 3;
    g_now += 1ms;
    entity::emit_rescan_progress(progress, app);  // the total is never held back
    ASSERT_EQ(sink->events.size(), 3u);
    EXPECT_EQ(sink->events[0].first, "rescan-progress");
    EXPECT_EQ(sink->events[0].second, R"({"library_id":4,"current":0,"total":3})");
    EXPECT_EQ(sink->events[2].second, R"({"library_id":4,"current":3,"total":3})");

    // Nothing to do: every call emits.
    entity::RescanProgress empty{4, 0, 0, std::nullopt};
    // The clock stands still here, yet 0 of 0 counts as having reached the total, so three more
    // events join the earlier three.
    for (int i = 0; i < 3; ++i) entity::emit_rescan_progress(empty, app);
    EXPECT_EQ(sink->events.size(), 6u);

    // A failed delivery still counts as the last emission.
    sink->fail = true;
    entity::RescanProgress lost{4, 0, 9, std::nullopt};
    EXPECT_NO_THROW(entity::emit_rescan_progress(lost, app));
    EXPECT_EQ(lost.last_emitted, g_now);
    // The hook is not tied to any object in this test, so it would not be undone by leaving the
    // scope.
    tavrelo::helper::task::set_monotonic_clock(nullptr);
}

}  // namespace
