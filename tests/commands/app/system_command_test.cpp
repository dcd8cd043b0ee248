/*
 * Tests the commands that store the graphics choices and report them together with the state of
 * the last GPU start. The two setters normalise their input, save it, log one line and answer with
 * the same complete report as the reader. Values can also arrive unnormalised through set_setting,
 * so the reader is tested on those as well. The failure test depends on order, because resetting
 * the application closes the database for the rest of the test.
 */
#include "commands/app/system_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/app/app_support.hpp"
#include "support/log_capture.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;

using SystemCommandTest = AppCommandTest;

// Builds the complete report from the three fields that the tests vary. The other fields are fixed
// text, so a change in any of them fails the comparison too.
std::string info(std::string_view mode, bool failed, std::string_view dmabuf) {
    return std::string("ok:{\"mode\":\"") + std::string(mode) + "\",\"virt_kind\":null,\"steamos\":false,"
           "\"gpu_boot_failed\":" + (failed ? "true" : "false") + ",\"dmabuf_mode\":\"" + std::string(dmabuf) +
           "\",\"dmabuf_active\":false,\"nvidia\":false}";
}

TEST_F(SystemCommandTest, RenderModeIsNormalisedStoredAndLogged) {
    EXPECT_EQ(call("get_render_mode"), info("auto", false, "auto"));
    struct Case {
        const char* value;
        const char* stored;
        const char* log_name;
    };
    // Capitals are ignored, but blanks and underscores are not. A text that is not recognised is
    // no error: it is stored as "auto", so the table holds the normalised word and not what the
    // page sent.
    for (const Case& c : std::vector<Case>{{"GPU", "force-gpu", "ForceGpu"},
                                           {"Force-GPU", "force-gpu", "ForceGpu"},
                                           {"SOFTWARE", "force-software", "ForceSoftware"},
                                           {"AUTO", "auto", "Auto"},
                                           {"", "auto", "Auto"},
                                           {"force_gpu", "auto", "Auto"},
                                           {" gpu", "auto", "Auto"}}) {
        SCOPED_TRACE(c.value);
        // A new capture for each pass keeps the line count below to the messages of this one
        // change.
        LogCapture log;
        EXPECT_EQ(call("set_render_mode", std::string(R"({"value":")") + c.value + "\"}"), info(c.stored, false, "auto"));
        EXPECT_EQ(cli("SELECT value FROM settings WHERE key = 'render_mode'"), std::string(c.stored) + "\n");
        // A fatal check, because the next lines index the first entry and would read past the end
        // of an empty list.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].target, "tavrelo_lib::commands::app::system_command");
        EXPECT_EQ(log.lines()[0].message, std::string("🖥  Render mode updated : ") + c.log_name +
                                              " (effective at next restart)");
    }
    // Readers of a value written by other hands: capitals count, blanks do not.
    call("set_setting", R"({"key":"render_mode","value":"FORCE-GPU"})");
    EXPECT_EQ(call("get_render_mode"), info("force-gpu", false, "auto"));
    call("set_setting", R"({"key":"render_mode","value":" force-gpu"})");
    EXPECT_EQ(call("get_render_mode"), info("auto", false, "auto"));
}

TEST_F(SystemCommandTest, DmabufChoiceIsTrimmedButCaseSensitive) {
    struct Case {
        const char* value;
        const char* stored;
    };
    // The escaped \t reaches the JSON parser and becomes a tab, which is trimmed. "On" keeps its
    // capital, matches nothing and falls back to "auto", unlike the render mode.
    for (const Case& c : std::vector<Case>{{"  on\\t", "on"}, {"off", "off"}, {"On", "auto"}, {"yes", "auto"}}) {
        SCOPED_TRACE(c.value);
        LogCapture log;
        EXPECT_EQ(call("set_dmabuf_mode", std::string(R"({"value":")") + c.value + "\"}"), info("auto", false, c.stored));
        EXPECT_EQ(cli("SELECT value FROM settings WHERE key = 'dmabuf_mode'"), std::string(c.stored) + "\n");
        EXPECT_EQ(log.messages(), std::vector<std::string>{std::string("🖥  DMA-BUF : réglage ") + c.stored +
                                                           " (effectif au prochain démarrage)"});
    }
    call("set_setting", R"({"key":"dmabuf_mode","value":"  off"})");
    // The stored text still has its leading blanks, so trimming takes place on reading and not
    // just in the setter.
    EXPECT_EQ(call("get_render_mode"), info("auto", false, "off"));
}

TEST_F(SystemCommandTest, GpuBootFlagIsReportedUntilTheNextModeChange) {
    const fs::path marker = data_dir / "gpu_boot_attempt";
    EXPECT_EQ(call("notify_ui_ready"), "ok:null");  // no marker: still fine
    std::ofstream(marker) << "1";
    call("set_setting", R"({"key":"gpu_boot_failed","value":"1"})");
    // The failure flag is reported without changing the mode, which stays "auto".
    EXPECT_EQ(call("get_render_mode"), info("auto", true, "auto"));

    EXPECT_EQ(invoke("notify_ui_ready"), "ok:null");
    EXPECT_FALSE(fs::exists(marker));
    // Announcing that the interface is ready removes the marker file but leaves the stored flag,
    // so the report still shows the failure.
    EXPECT_EQ(call("get_render_mode"), info("auto", true, "auto"));

    // Choosing a mode puts the flag back to "0", whichever mode it is. Here the short word
    // "software" is stored as "force-software".
    EXPECT_EQ(call("set_render_mode", R"({"value":"software"})"), info("force-software", false, "auto"));
    EXPECT_EQ(cli("SELECT value FROM settings WHERE key = 'gpu_boot_failed'"), "0\n");
}

TEST_F(SystemCommandTest, FailuresNameTheKey) {
    // A NULL value cannot be decoded as text, so it serves as a read failure on a database that
    // still accepts writes.
    pool().execute("INSERT INTO settings (key, value) VALUES ('render_mode', NULL)");
    EXPECT_EQ(call("get_render_mode").rfind("read render_mode: ", 0), 0u);
    // This setter saves its own key first and then reads the settings back for its answer. The
    // read stops at the broken render mode, so the caller gets an error although the new value was
    // stored.
    EXPECT_EQ(call("set_dmabuf_mode", R"({"value":"on"})").rfind("read render_mode: ", 0), 0u);
    EXPECT_EQ(cli("SELECT value FROM settings WHERE key = 'dmabuf_mode'"), "on\n");  // the write stays

    call("reset_application");
    // With the pool closed, the save is the first step to fail, so the prefix says "save" and not
    // "read".
    EXPECT_EQ(call("set_render_mode", R"({"value":"gpu"})"),
              "save render_mode: attempted to acquire a connection on a closed pool");
    EXPECT_EQ(call("set_dmabuf_mode", R"({"value":"on"})"),
              "save dmabuf_mode: attempted to acquire a connection on a closed pool");
}

}  // namespace
}  // namespace tavrelo::test
