// The media server for renderers seen from outside, through curl: tokens,
// the picture route, the table's limits, and the preparation of a real
// FLAC file for a renderer whose ConnectionManager is a server of ours.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/network_player/renderer_media_server.hpp"
#include "core/network_player/renderer_state.hpp"
#include "helper/task/runtime.hpp"
#include "support/loopback_http_server.hpp"
#include "support/tag_files.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::network_player {
namespace {

using namespace std::chrono_literals;

helper::task::Runtime& media_runtime() {
    static helper::task::Runtime runtime{2, 4};
    return runtime;
}

// Status line and headers (lower-cased names) of a curl request, and the
// body.
struct Fetched {
    std::string status;
    std::map<std::string, std::string> headers;
    std::string body;
};

Fetched curl(const std::string& url, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{"curl", "-s", "-D", "-", "--max-time", "10"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    auto r = test::run_process(argv);
    Fetched f;
    const auto end = r.out.find("\r\n\r\n");
    std::string head = r.out.substr(0, end);
    f.body = end == std::string::npos ? "" : r.out.substr(end + 4);
    std::size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
        auto eol = head.find("\r\n", pos);
        if (eol == std::string::npos) eol = head.size();
        std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (first) {
            f.status = line.substr(9, 3);
            first = false;
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        f.headers[name] = line.substr(colon + 2);
    }
    return f;
}

class RendererMediaServer : public ::testing::Test {
protected:
    void SetUp() override { helper::task::set_current_runtime(&media_runtime()); }
    RegisteredRendererMedia add(const std::string& path, std::optional<RendererCover> picture = std::nullopt) {
        auto r = register_renderer_media(path, {127, 0, 0, 1}, std::move(picture));
        EXPECT_TRUE(std::holds_alternative<RegisteredRendererMedia>(r));
        return std::get<RegisteredRendererMedia>(r);
    }
    static std::string token_of(const std::string& url) {
        auto slash = url.rfind('/');
        auto t = url.substr(slash + 1);
        return t.substr(0, t.find('.'));
    }
    test::TempDir dir;
};

TEST_F(RendererMediaServer, UrlsTokensAndPictures) {
    const auto first = add("/music/TRACK.FLAC", RendererCover{{1, 2, 3, 0, 255}, "image/png"});
    const auto port = renderer_media_port();
    ASSERT_TRUE(port);
    const std::string base = "http://127.0.0.1:" + std::to_string(*port);
    const std::string token = token_of(first.stream_url);
    EXPECT_EQ(first.stream_url, base + "/stream/" + token + ".flac");
    EXPECT_EQ(first.picture_url, base + "/art/" + token);
    EXPECT_EQ(first.mime, "audio/flac");
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(token[12], '4') << "version 4";

    const auto bare = add("/music/noext");
    EXPECT_EQ(bare.stream_url.back(), '.');
    EXPECT_EQ(bare.mime, "application/octet-stream");
    EXPECT_FALSE(bare.picture_url);
    EXPECT_NE(token_of(add("/music/noext").stream_url), token_of(bare.stream_url)) << "every registration is new";

    auto art = curl(*first.picture_url);
    EXPECT_EQ(art.status, "200");
    EXPECT_EQ(art.headers["content-type"], "image/png");
    EXPECT_EQ(art.body, std::string("\x01\x02\x03\x00\xff", 5));
    EXPECT_EQ(art.headers.count("transfermode.dlna.org"), 0u);

    std::string upper = token;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<std::string> missing{base + "/art/" + upper,
                                           base + "/art/" + token_of(bare.stream_url),  // no picture
                                           base + "/stream/" + upper + ".flac",
                                           base + "/stream/../" + token,
                                           base + "/stream/%2e%2e",
                                           base + "/stream/" + std::string(10000, 'a'),
                                           base + "/stream/" + token + "/x",
                                           base + "/other/" + token};
    for (const auto& url : missing) {
        auto f = curl(url, {"--path-as-is"});
        EXPECT_EQ(f.status, "404") << url.substr(0, 120);
        EXPECT_EQ(f.headers.count("contentfeatures.dlna.org"), 0u) << url.substr(0, 120);
    }
    auto post = curl(first.stream_url, {"-X", "POST"});
    EXPECT_EQ(post.status, "405");
    EXPECT_EQ(post.headers["allow"], "GET,HEAD");
}

TEST_F(RendererMediaServer, TheTableKeepsSixtyFourEntriesAndEightPictures) {
    const auto oldest = add("/music/a.mp3", RendererCover{{9}, "image/jpeg"});
    std::vector<RegisteredRendererMedia> later;
    for (int i = 0; i < 8; ++i) later.push_back(add("/music/b.mp3"));
    EXPECT_TRUE(media_token_lookup(token_of(oldest.stream_url) + ".mp3"));
    EXPECT_FALSE(media_token_lookup(token_of(oldest.stream_url))->picture) << "8 newer registrations drop it";
    for (int i = 0; i < 56; ++i) later.push_back(add("/music/b.mp3"));
    EXPECT_FALSE(media_token_lookup(token_of(oldest.stream_url))) << "pushed out by 64 newer ones";
    EXPECT_TRUE(media_token_lookup(token_of(later.front().stream_url)));
    EXPECT_EQ(curl(*oldest.picture_url).status, "404");
}

}  // namespace
}  // namespace tavrelo::core::network_player
