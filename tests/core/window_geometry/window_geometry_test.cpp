// The window-state file and the rules of when it is saved: one save after a
// burst, none during compact mode, and the compact-mode snapshot put back at
// exit.

#include "core/window_geometry/window_geometry.hpp"
#include "core/window_geometry/window_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_handle.hpp"
#include "helper/task/runtime.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::window_geometry {
namespace {

using namespace std::chrono_literals;

TEST(WindowStateFile, MembersGoOutInTheirOrderAndComeBack) {
    std::map<std::string, WindowState> windows{{"main", {1280, 900, -20, 35, 10, 11, true, true, false, false}}};
    const std::string text = write_state_file(windows);
    EXPECT_EQ(text,
              "{\n  \"main\": {\n    \"width\": 1280,\n    \"height\": 900,\n    \"x\": -20,\n    \"y\": 35,\n"
              "    \"prev_x\": 10,\n    \"prev_y\": 11,\n    \"maximized\": true,\n    \"visible\": true,\n"
              "    \"decorated\": false,\n    \"fullscreen\": false\n  }\n}");
    EXPECT_EQ(read_state_file(text), windows);
    EXPECT_EQ(write_state_file({}), "{}");
}

TEST(WindowStateFile, CorruptFilesAndBadRecordsGiveDefaults) {
    const std::string good = R"("width":800,"height":600,"x":1,"y":2,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false)";
    for (const char* corrupt : {"", "{", "[]", "null", "\"main\"", "{\"main\": {\"width\": 8"})
        EXPECT_FALSE(read_state_file(corrupt)) << corrupt;
    struct Case {
        std::string text;
        bool kept;
    };
    const Case cases[] = {
        {"{\"main\":{" + good + "}}", true},
        {"{\"main\":{" + good.substr(good.find(',') + 1) + "}}", false},               // width missing
        {"{\"main\":{\"width\":-1," + good.substr(good.find(',') + 1) + "}}", false},  // below u32
        {"{\"main\":{\"width\":4294967296," + good.substr(good.find(',') + 1) + "}}", false},
        {"{\"main\":{\"width\":1.5," + good.substr(good.find(',') + 1) + "}}", false},
        {"{\"main\":{" + good + ",\"maximized\":1}}", false},  // a boolean as a number
        {"{\"main\":[]}", false},
    };
    for (const Case& c : cases) {
        auto windows = read_state_file(c.text);
        ASSERT_TRUE(windows) << c.text;
        EXPECT_EQ(windows->count("main"), c.kept ? 1u : 0u) << c.text;
    }
}

TEST(WindowStateFile, TheStoreRewritesACorruptFileAtItsNextSave) {
    test::TempDir dir;
    const auto file = dir / ".window-state.json";
    std::ofstream(file) << "{ not json";
    WindowStateStore store(file);
    store.load();
    EXPECT_FALSE(store.get("main"));
    store.update("main", WindowState{640, 480, 5, 6, 0, 0, false, true, true, false});
    EXPECT_EQ(store.save(), "");
    EXPECT_EQ(read_state_file(test::file_text(file))->at("main").width, 640u);
}

// A fake persistence that counts its saves and writes a marker file.
class GeometryRules : public testing::Test {
protected:
    void SetUp() override {
        file_ = dir_ / ".window-state.json";
        set_persistence({[this] {
                             // The file is whole before the count says so:
                             // tests that wait on the count then read it.
                             std::ofstream(file_) << "saved " << saves_.load() + 1;
                             ++saves_;
                             return std::string();
                         },
                         file_});
        set_app_handle(&app_);
    }
    void TearDown() override {
        if (compact_mode_active()) set_compact_mode(false);
        std::this_thread::sleep_for(kSaveDelay + 300ms);  // let the last delayed save pass
        set_app_handle(nullptr);
        set_persistence({});
    }

    test::TempDir dir_;
    std::filesystem::path file_;
    std::atomic<int> saves_{0};
    helper::task::Runtime runtime_{2, 1};
    AppHandle app_{nullptr, &runtime_};
};

TEST_F(GeometryRules, ABurstOfMovesEndsInOneSaveAfterItsLastEvent) {
    for (int i = 0; i < 10; ++i) {
        schedule_geometry_save(app_);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(saves_.load(), 0);  // never while the user still drags
    EXPECT_TRUE(test::eventually([&] { return saves_.load() == 1; }));
}

TEST_F(GeometryRules, CompactModeSavesNothingAndItsSnapshotComesBackAtExit) {
    std::ofstream(file_) << "normal geometry";
    set_compact_mode(true);
    EXPECT_EQ(saves_.load(), 1);  // the normal geometry, saved on entry
    const std::string snapshot = test::file_text(file_);
    EXPECT_EQ(snapshot, "saved 1");

    schedule_geometry_save(app_);
    save_window_geometry(app_);
    std::this_thread::sleep_for(kSaveDelay + 300ms);
    EXPECT_EQ(saves_.load(), 1);

    // Entering again saves nothing but snapshots the file as it is now.
    std::ofstream(file_) << "compact geometry by the persistence layer";
    restore_geometry_snapshot(false);  // not the exit event
    EXPECT_EQ(test::file_text(file_), "compact geometry by the persistence layer");
    restore_geometry_snapshot(true);
    EXPECT_EQ(test::file_text(file_), snapshot);
}

TEST_F(GeometryRules, LeavingCompactModeSavesOnceLaterAndExitLeavesTheFileAlone) {
    set_compact_mode(true);
    set_compact_mode(false);
    EXPECT_EQ(saves_.load(), 1);
    EXPECT_TRUE(test::eventually([&] { return saves_.load() == 2; }));
    std::ofstream(file_) << "after";
    restore_geometry_snapshot(true);  // normal mode: the stored snapshot is not written
    EXPECT_EQ(test::file_text(file_), "after");
}

}  // namespace
}  // namespace tavrelo::core::window_geometry
