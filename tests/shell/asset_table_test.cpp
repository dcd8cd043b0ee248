// The compiled-in asset table and the page's URL scheme, checked against the
// front-end folder the build compressed (the built interface, or the
// stand-in page in a build without it).

#include "shell/asset_server.hpp"
#include "shell/asset_table.hpp"
#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/test_support.hpp"

namespace tavrelo::shell {
namespace {

namespace fs = std::filesystem;

// Expected keys, bytes and script hashes are computed from this folder at run time, so the tests
// hold for whichever page the build compressed.
const fs::path kWebDir = test::embedded_web_dir();

// A script of the table, for the cases that need one.
std::string some_script_key() {
    // Takes the first match in entry order. The result is empty when the table has no script, so a
    // caller must check it before indexing into it.
    for (const AssetEntry& e : embedded_asset_table().assets.entries)
        if (e.key.ends_with(".js")) return std::string(e.key);
    return {};
}

std::string text_of(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Builds a source expression as a content security policy spells it, with the single quotes
// belonging to the token.
std::string sha256_source(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char b64[64];
    // Returns the length without the terminating NUL: 32 digest bytes give 44 characters, which
    // fit the 64-byte buffer with it.
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

TEST(AssetTable, EveryFileOfTheFrontEndIsFoundWithItsExactBytes) {
    const AssetTable& table = embedded_asset_table();
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(kWebDir)) {
        if (!e.is_regular_file()) continue;
        ++files;
        // Keys are the path relative to the folder, with forward slashes and a leading one, such
        // as "/index.html".
        std::string key = "/" + fs::relative(e.path(), kWebDir).generic_string();
        auto bytes = lookup_asset(table, key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(text_of(*bytes), test::file_text(e.path())) << key;
    }
    // The loop proves that each file is in the table; equal counts prove that the table has no
    // entry beyond them.
    EXPECT_EQ(table.assets.entries.size(), files);
    // A perfect hash can map an unknown key to an occupied slot, so the lookup has to compare the
    // whole key. These near misses check that, letter case included.
    EXPECT_FALSE(lookup_asset(table, "/INDEX.html"));
    EXPECT_FALSE(lookup_asset(table, "/index.htmlx"));
    EXPECT_FALSE(lookup_asset(table, "index.html"));  // keys carry their leading slash
}

TEST(AssetTable, ScriptHashesCoverEveryScriptFileAndTheInlineScripts) {
    const AssetTable& table = embedded_asset_table();
    // Multisets, so two script files with the same content must appear twice on both sides.
    std::multiset<std::string> global, expected;
    for (const CspHash& h : table.global_hashes) global.emplace(h.source);
    for (const auto& e : fs::recursive_directory_iterator(kWebDir))
        if (e.is_regular_file() && e.path().extension() == ".js") expected.insert(sha256_source(test::file_text(e.path())));
    EXPECT_EQ(global, expected);
    EXPECT_FALSE(global.empty());

    const std::string page = test::file_text(kWebDir / "index.html");
    std::vector<std::string> inline_hashes;
    // Matches script tags without attributes whose text contains no "<"; only these are counted as
    // inline scripts here.
    const std::regex script("<script>([^<]*)</script>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), script); it != std::sregex_iterator(); ++it)
        inline_hashes.push_back(sha256_source((*it)[1].str()));
    ASSERT_FALSE(inline_hashes.empty());
    auto hashes = asset_csp_hashes(table, "/index.html");
    ASSERT_EQ(hashes.size(), expected.size() + inline_hashes.size());
    // The page's list starts with the hashes of the script files, and the inline ones follow in
    // page order, hence the offset of expected.size().
    for (std::size_t i = 0; i < inline_hashes.size(); ++i) {
        EXPECT_EQ(hashes[expected.size() + i].source, inline_hashes[i]);
        EXPECT_EQ(hashes[expected.size() + i].kind, CspHash::Kind::script);
    }
    EXPECT_EQ(asset_csp_hashes(table, some_script_key()).size(), expected.size());  // no page of its own
    if (fs::exists(kWebDir / "frame.html"))
        EXPECT_EQ(asset_csp_hashes(table, "/frame.html").size(), expected.size());  // no inline script
}

TEST(AssetTable, ACorruptOrTruncatedStreamIsNotFound) {
    const AssetEntry* real = embedded_asset_table().assets.find("/index.html");
    ASSERT_NE(real, nullptr);
    // The complete stream plus one stray byte: a decoder that stopped at the end of the stream and
    // ignored the rest would accept it.
    std::vector<unsigned char> with_tail(real->brotli.begin(), real->brotli.end());
    with_tail.push_back(0x42);
    std::vector<unsigned char> garbage(64, 0xff);
    for (auto bytes : {real->brotli.first(real->brotli.size() / 2), std::span<const unsigned char>(with_tail),
                       std::span<const unsigned char>(garbage)}) {
        // A one-entry table with a correct layout, so the key is found and a failure can come only
        // from the stream.
        std::vector<std::string> keys{"/index.html"};
        auto layout = build_perfect_hash(keys);
        ASSERT_TRUE(layout);
        AssetEntry entry{"/index.html", bytes};
        AssetTable table;
        // The span points at the local entry, which must stay alive while the table is in use.
        table.assets = {layout->seed, layout->displacements, std::span<const AssetEntry>(&entry, 1)};
        EXPECT_FALSE(lookup_asset(table, "/index.html"));
        // "/" leads to the same damaged page and must yield no response instead of partial
        // content.
        EXPECT_FALSE(serve_asset(table, "/", nullptr).response);
    }
}

TEST(AssetServer, PathsFallBackToTheHostPage) {
    const AssetTable& table = embedded_asset_table();
    const std::string js = some_script_key();  // "/app.js", "/_app/immutable/entry/start.….js"
    ASSERT_FALSE(js.empty());
    char first[8];
    // Escapes the first letter after the slash: "/app.js" gives "/%61", and with js.substr(2)
    // appended "/%61pp.js", which must decode back to the script's key.
    std::snprintf(first, sizeof first, "/%%%02x", static_cast<unsigned char>(js[1]));
    struct Case {
        std::string path;
        std::string key;  // empty: refused
        std::string_view type;
    };
    // A trailing slash, a doubled slash and a "/." step still lead to the script, and "/index"
    // finds "/index.html". Paths that match no file, such as "/settings/audio", get the host page.
    // Among the refused ones, %c0%af is an overlong form of the slash and %ed%a0%80 encodes a
    // surrogate; neither is valid UTF-8.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {js, js, "text/javascript"},
        {js + "/", js, "text/javascript"},
        {"/" + js, js, "text/javascript"},
        {"/." + js, js, "text/javascript"},
        {first + js.substr(2), js, "text/javascript"},
        {"/settings/audio", "/index.html", "text/html"},
        {"/library/3/albums%20et%20plus/", "/index.html", "text/html"},
        // Traversal, plain or encoded, never reaches anything.
        {"/.." + js, "", ""},
        {"/%2e%2e" + js, "", ""},
        {"/a/%2E%2E%2F%2E%2E/etc/passwd", "", ""},
        {"/..", "", ""},
        // Bytes that are not UTF-8 once decoded, NUL and broken escapes.
        {"/%ff.js", "", ""},
        {"/%c0%af", "", ""},
        {"/%ed%a0%80", "", ""},
        {js + "%00", "", ""},
        {"/%zz", "", ""},
        {"/%4", "", ""},
    };
    for (const Case& c : cases) {
        ServeResult r = serve_asset(table, c.path, nullptr);
        if (c.key.empty()) {
            EXPECT_FALSE(r.response) << c.path;
            // The error repeats the path as it was requested, with its escapes not decoded.
            EXPECT_EQ(r.error, "asset not found: " + std::string(c.path));
            continue;
        }
        ASSERT_TRUE(r.response) << c.path << ": " << r.error;
        EXPECT_EQ(r.response->key, c.key) << c.path;
        EXPECT_EQ(r.response->content_type, c.type) << c.path;
        EXPECT_FALSE(r.response->csp) << c.path;  // no policy given
    }
}

TEST(AssetServer, ContentTypesFollowTheExtension) {
    // The extension is matched without regard to case and taken from the last path segment, so the
    // dot in "/dir.d/file" does not count. Anything without an extension is plain bytes.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.html", "text/html"},
        {"/_app/version.json", "application/json"},
        {"/_app/immutable/entry/app.DtmjsG2J.js", "text/javascript"},
        {"/_app/immutable/assets/0.Ab-_12cd.css", "text/css"},
        {"/_app/immutable/assets/inter-latin-wght-normal.x.woff2", "font/woff2"},
        {"/favicon.png", "image/png"},
        {"/images/logo.svg", "image/svg+xml"},
        {"/IMAGES/LOGO.SVG", "image/svg+xml"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
    };
    for (auto [key, type] : cases) EXPECT_EQ(content_type_of(key), type) << key;
}

TEST(AssetServer, TheHostPageGoesOutWithThePolicyItsHashesAndAFreshStyleNonce) {
    const AssetTable& table = embedded_asset_table();
    AppContext context = build_context(table);
    // Both paths serve the same page, so any difference between the two nonces comes from the
    // request and not from the file.
    ServeResult first = serve_asset(table, "/", &context.csp);
    ServeResult second = serve_asset(table, "/index.html", &context.csp);
    ASSERT_TRUE(first.response && second.response);
    const std::string csp = first.response->csp.value_or("");
    const std::string body = text_of(first.response->body);

    // The placeholder must be gone from the body; the nonce that replaced it has to be the one in
    // the policy, or the browser would refuse the style block.
    EXPECT_EQ(body.find(kStyleNoncePlaceholder), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(body, m, std::regex("<style nonce=\"([0-9]+)\">")));
    const std::string nonce = m[1].str();

    // The context's policy has no script-src, so completion has to add it: 'self' first, then the
    // hashes in the order asset_csp_hashes returns them.
    std::string scripts = "script-src 'self'";
    for (const CspHash& h : asset_csp_hashes(table, "/index.html")) scripts += " " + std::string(h.source);
    EXPECT_NE(csp.find(scripts + "; "), std::string::npos) << csp;
    EXPECT_NE(csp.find("style-src 'self' 'nonce-" + nonce + "'; "), std::string::npos) << csp;
    EXPECT_NE(csp.find("default-src 'self' http://localhost https://localhost ipc: tavrelo:; "), std::string::npos);
    EXPECT_NE(csp.find("img-src 'self' asset: "), std::string::npos);
    EXPECT_TRUE(csp.starts_with("connect-src 'self' ipc: tavrelo: ")) << csp;
    // Each directive ends with "; ", the last one included.
    EXPECT_TRUE(csp.ends_with("; "));

    // Two requests of the same page never share a nonce.
    std::smatch m2;
    const std::string body2 = text_of(second.response->body);
    ASSERT_TRUE(std::regex_search(body2, m2, std::regex("<style nonce=\"([0-9]+)\">")));
    EXPECT_NE(m2[1].str(), nonce);
    EXPECT_NE(second.response->csp->find("'nonce-" + m2[1].str() + "'"), std::string::npos);
}

TEST(AssetServer, CompletingAPolicyAddsSelfOnceAndOneNoncePerPlaceholder) {
    CspPolicy policy;
    policy.insert("default-src", "'self'");
    policy.insert("script-src", "https://example.org");
    policy.insert("script-src", "https://cdn.example.org 'self'");  // replaces
    std::string page = "<script nonce=\"" + std::string(kScriptNoncePlaceholder) + "\"></script><script nonce=\"" +
                       std::string(kScriptNoncePlaceholder) + "\"></script>";
    std::vector<CspHash> hashes{{CspHash::Kind::script, "'sha256-A='"}, {CspHash::Kind::style, "'sha256-B='"}};
    // Changes the page in place by filling its placeholders, and returns the policy that carries
    // the same nonces.
    std::string csp = complete_csp(policy, hashes, page);

    std::smatch m;
    // regex_match has to cover the whole page, so nothing but the placeholders may have changed.
    ASSERT_TRUE(std::regex_match(page, m, std::regex("<script nonce=\"([0-9]+)\"></script><script nonce=\"([0-9]+)\"></script>")));
    EXPECT_NE(m[1].str(), m[2].str());
    // Within script-src the order is the given sources, the nonces in page order, then the hashes,
    // and the 'self' already there is not repeated. The style hash alone is enough to create a
    // style-src, which starts with 'self'. default-src stays as it was.
    EXPECT_EQ(csp, "default-src 'self'; script-src https://cdn.example.org 'self' 'nonce-" + m[1].str() + "' 'nonce-" +
                       m[2].str() + "' 'sha256-A='; style-src 'self' 'sha256-B='; ");
}

}  // namespace
}  // namespace tavrelo::shell
