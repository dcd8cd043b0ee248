// M3U lines to paths, DIDL-Lite resources and file names.

#include "service/library/playlist_lines.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace lib = tavrelo::service::library;

// Resolves one line on its own, from a fresh position, so that no neighbouring line or earlier
// call can affect the result.
std::optional<std::string> one(const std::string& line, std::string_view folder) {
    const std::vector<std::string> lines{line};
    std::size_t position = 0;
    return lib::resolve_m3u_entry(lines, position, folder);
}

TEST(M3uEntries, LinesBecomePathsToMatchOnly) {
    struct Case {
        std::string line;
        const char* folder;
        std::optional<std::string> path;
    };
    const std::vector<Case> cases = {
        {"Music/a.flac", "/lists", "/lists/Music/a.flac"},
        {"Music\\a.flac", "/lists/", "/lists/Music/a.flac"},
        {"/music/a.flac", "/lists", "/music/a.flac"},
        {"Music/a.flac", "", "Music/a.flac"},
        {"  /x.flac  ", "/lists", "/x.flac"},
        {"file:///music/a%20b.flac", "/lists", "/music/a b.flac"},
        {"file:///music/%C3%A9t%c3%a9.flac", "", "/music/été.flac"},
        {"file:///music/a%FF.flac", "", "/music/a%FF.flac"},  // not UTF-8 once decoded
        {"file:///music/a%00b.flac", "", "/music/a%00b.flac"},  // a NUL would cut the path
        {"file:///music/100%.flac%zz%4", "", "/music/100%.flac%zz%4"},
        {"file://", "", ""},
        {"FILE:///C:/a.flac", "", std::nullopt},
        {"http://radio.example/stream", "/lists", std::nullopt},
        {"#EXTINF:215,Artist - Title", "/lists", std::nullopt},
        {"   ", "/lists", std::nullopt},
        {"", "/lists", std::nullopt},
        {std::string(100'000, 'a'), "/l", "/l/" + std::string(100'000, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(one(c.line, c.folder), c.path) << c.line.substr(0, 40);

    // One call per path, continuing after the line that gave it.
    const std::vector<std::string> lines{"#EXTM3U", "#EXTINF:1,a", "a.flac", "", "http://x/y", "b.flac"};
    // The position is read and advanced by each call. The first path is at index 2, so the call
    // leaves 3; the next call passes the blank line and the http line to reach index 5, and the
    // last one finds nothing more.
    std::size_t position = 0;
    EXPECT_EQ(lib::resolve_m3u_entry(lines, position, "/p"), "/p/a.flac");
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(lib::resolve_m3u_entry(lines, position, "/p"), "/p/b.flac");
    EXPECT_EQ(lib::resolve_m3u_entry(lines, position, "/p"), std::nullopt);
}

TEST(DidlResources, AudioOrAnyProtocolWithAUrl) {
    const std::vector<lib::DidlRes> elements = {
        {R"(protocolInfo="http-get:*:video/mp4:*")", "http://s/v"},
        {R"(size="3")", "   "},
        {R"(protocolInfo="http-get:*:audio/flac:*")", " http://s/a?x=1&amp;y=2 "},
        {R"(bitrate="1")", "<![CDATA[http://s/c?a&b]]>"},
        {R"(protocolInfo='http-get:*:*:*')", "http://s/any"},
        {R"(protocolInfo="http-get:*:audio/mpeg:DLNA.ORG_CI=1")", ""},
    };
    // Works like the M3U position: each call resumes after the element that gave the previous
    // result, which is what ends the loop.
    std::size_t position = 0;
    std::vector<std::string> urls;
    while (auto res = lib::didl_res_protocol_info(elements, position)) urls.push_back(res->second);
    // The video entry and the two with blank URLs are passed over. The URLs that remain are
    // trimmed, and the entity is decoded in plain text but the bare ampersand inside CDATA is
    // kept.
    EXPECT_EQ(urls, (std::vector<std::string>{"http://s/a?x=1&y=2", "http://s/c?a&b", "http://s/any"}));
}

TEST(PathSegments, TheFileNameAfterTheLastSlash) {
    EXPECT_EQ(lib::last_path_segment("/music/a.flac"), "a.flac");
    EXPECT_EQ(lib::last_path_segment("/music/"), "");
    EXPECT_EQ(lib::last_path_segment("a.flac"), "a.flac");
    // A backslash is an ordinary character in a file name here, unlike in the M3U lines above.
    EXPECT_EQ(lib::last_path_segment("/m/a\\b.flac"), "a\\b.flac");
}

}  // namespace
