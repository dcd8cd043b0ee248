// The interface the build compiled in, read back by an independent decoder
// (the brotli program) and checked against the files of the front-end build:
// every stream, the build version, the host page's own script hashes and the
// modules it names.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "shell/asset_scope.hpp"
#include "shell/asset_server.hpp"
#include "shell/asset_table.hpp"
#include "support/test_support.hpp"

namespace tavrelo::shell {
namespace {

namespace fs = std::filesystem;

bool real_interface() { return embedded_asset_table().assets.find("/_app/version.json") != nullptr; }

TEST(WebAssets, EveryStoredStreamDecodesWithTheBrotliProgram) {
    if (test::run_process({"sh", "-c", "command -v brotli"}).exit_code != 0) GTEST_SKIP() << "brotli is not installed";
    test::TempDir tmp;
    std::size_t checked = 0;
    for (const AssetEntry& e : embedded_asset_table().assets.entries) {
        const fs::path stream = tmp / "stream.br";
        std::ofstream(stream, std::ios::binary)
            .write(reinterpret_cast<const char*>(e.brotli.data()), static_cast<std::streamsize>(e.brotli.size()));
        test::ProcessResult decoded = test::run_process({"brotli", "-d", "-c", stream.string()});
        ASSERT_EQ(decoded.exit_code, 0) << e.key << ": " << decoded.err;
        EXPECT_EQ(decoded.out, test::file_text(test::embedded_web_dir() / std::string(e.key).substr(1))) << e.key;
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

TEST(WebAssets, TheHostPageNamesItsVersionAndModulesAndCarriesTwoScriptHashes) {
    if (!real_interface()) GTEST_SKIP() << "the stand-in page is compiled in";
    const AssetTable& table = embedded_asset_table();
    auto version = lookup_asset(table, "/_app/version.json");
    ASSERT_TRUE(version);
    const std::string version_text(version->begin(), version->end());
    EXPECT_TRUE(std::regex_match(version_text, std::regex(R"(\{"version":"\d+"\})"))) << version_text;

    const PageHashEntry* page = table.page_hashes.find("/index.html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->hashes.size(), 2u);  // the pre-paint script, then the start-up script
    EXPECT_EQ(table.page_hashes.entries.size(), 1u);
    std::size_t scripts = 0;
    for (const AssetEntry& e : table.assets.entries) scripts += e.key.ends_with(".js");
    EXPECT_EQ(table.global_hashes.size(), scripts);

    auto html = lookup_asset(table, "/index.html");
    ASSERT_TRUE(html);
    const std::string text(html->begin(), html->end());
    // The router starts with the same build version as the file.
    const std::string number = version_text.substr(12, version_text.size() - 14);
    bool router_knows = false;
    for (const AssetEntry& e : table.assets.entries)
        if (e.key.ends_with(".js")) {
            auto js = lookup_asset(table, e.key);
            router_knows = router_knows || std::string(js->begin(), js->end()).find(number) != std::string::npos;
        }
    EXPECT_TRUE(router_knows);
    // Every module and sheet the page names is in the table; nothing is fetched from elsewhere.
    const std::regex ref(R"re((?:href|src)="([^"]+)")re");
    std::size_t named = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), ref); it != std::sregex_iterator(); ++it, ++named) {
        const std::string target = (*it)[1].str();
        ASSERT_TRUE(target.starts_with("/")) << target;
        EXPECT_NE(table.assets.find(target), nullptr) << target;
    }
    EXPECT_GT(named, 3u);
    const std::regex imports(R"re(import\("([^"]+)"\))re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), imports); it != std::sregex_iterator(); ++it)
        EXPECT_NE(table.assets.find((*it)[1].str()), nullptr) << (*it)[1].str();

    // A client route, served from the fallbacks, is the same host page.
    ServeResult routed = serve_asset(table, "/library/3/albums", nullptr);
    ASSERT_TRUE(routed.response);
    EXPECT_EQ(routed.response->key, "/index.html");
}

TEST(WebAssets, OverlongPathsAndPipesAreNeitherServedNorOpened) {
    // The page's own scheme: a 64 KiB path is a client route like any other.
    const std::string long_path = "/" + std::string(64 * 1024, 'a');
    ServeResult routed = serve_asset(embedded_asset_table(), long_path, nullptr);
    ASSERT_TRUE(routed.response);
    EXPECT_EQ(routed.response->key, "/index.html");

    // Local files: a pipe, a device or an overlong name below the folders is refused.
    test::TempDir tmp;
    const fs::path home = tmp / "home";
    fs::create_directories(home);
    ASSERT_EQ(mkfifo((home / "cover.jpg").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", home / "zero.jpg");
    const std::vector<fs::path> roots{home};
    EXPECT_FALSE(resolve_scoped_file((home / "cover.jpg").string(), roots));
    EXPECT_FALSE(resolve_scoped_file((home / "zero.jpg").string(), roots));
    EXPECT_FALSE(resolve_scoped_file(home.string() + long_path, roots));
}

}  // namespace
}  // namespace tavrelo::shell
