#include "entity/report_payload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <mutex>

#include "app_handle.hpp"
#include "entity/record/json_writer.hpp"

namespace entity = tavrelo::entity;
namespace record = tavrelo::entity::record;

namespace {

class RecordingSink : public tavrelo::EventSink {
public:
    void emit(std::string_view event, const boost::json::value& payload) override {
        if (fail)
            throw std::runtime_error("window gone");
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
    const entity::ServerImportProgress progress(app, 3, "remote://2/");
    progress(entity::ImportListed{1200});
    progress(entity::ImportFileDone{"a.flac", 10, 1200, 9});
    progress(entity::ImportFileDone{"b.flac", 0, 0, 0});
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
    EXPECT_NO_THROW(progress(entity::ImportListed{1}));
}

}  // namespace
