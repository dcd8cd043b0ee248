// Build tool: compresses the built web interface into the program.
//
//   embed_assets <front-end folder> <icon.png> <output.cpp>
//
// Writes one C++ source holding every file of the folder as a Brotli stream
// in a perfect-hash map keyed by its path ("/index.html"), the SHA-256 hash
// of every script file, and for each HTML page the hashes of its inline
// scripts, which the content-security policy needs to let them run; then the
// window icon. The output depends only on the input files, so a rebuild of
// the same front end gives the same source.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shell/perfect_hash.hpp"

namespace fs = std::filesystem;
using tavrelo::shell::build_perfect_hash;
using tavrelo::shell::PerfectHashLayout;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string compress(const std::string& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

// "'sha256-<base64>'", a complete policy source.
std::string csp_hash(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The text between each opening script tag without a src attribute and its
// closing tag, in page order: what the browser hashes for an inline script.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    const std::string low = lower(html);
    std::size_t pos = 0;
    while ((pos = low.find("<script", pos)) != std::string::npos) {
        char after = pos + 7 < low.size() ? low[pos + 7] : '\0';
        if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r' && after != '/') {
            pos += 7;
            continue;
        }
        std::size_t tag_end = low.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::string tag = low.substr(pos, tag_end - pos);
        std::size_t close = low.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool external = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                        tag.find("\nsrc=") != std::string::npos;
        if (!external) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 8;
    }
    return scripts;
}

// A byte string as a C++ string literal, in lines; octal escapes never
// swallow the digit that follows (at most three digits), unlike hex ones.
void write_literal(std::ostream& out, const std::string& bytes) {
    out << "\n    \"";
    std::size_t col = 0;
    for (unsigned char c : bytes) {
        if (col >= 100) {
            out << "\"\n    \"";
            col = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
            col += 1;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out << buf;
            col += 4;
        }
    }
    out << "\"";
}

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct Asset {
    std::string key;
    std::string stored;
};

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 4) {
        std::cerr << "usage: embed_assets <front-end folder> <icon.png> <output.cpp>\n";
        return 2;
    }
    const fs::path dir = argv[1];
    const std::string icon = read_all(argv[2]);
    const fs::path out_path = argv[3];
    if (!fs::is_directory(dir)) throw std::runtime_error("no front-end folder at " + dir.string());

    std::vector<Asset> assets;
    std::vector<std::string> global_hashes;
    std::map<std::string, std::vector<std::string>> page_hashes;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::string key = "/" + fs::relative(file, dir).generic_string();
        std::string data = read_all(file);
        std::string ext = lower(file.extension().string());
        if (ext == ".js" || ext == ".mjs") global_hashes.push_back(csp_hash(data));
        if (ext == ".html") {
            auto& hashes = page_hashes[key];
            for (const std::string& script : inline_scripts(data)) hashes.push_back(csp_hash(script));
            if (hashes.empty()) page_hashes.erase(key);
        }
        assets.push_back({key, compress(data)});
    }

    std::vector<std::string> asset_keys, page_keys;
    for (const auto& a : assets) asset_keys.push_back(a.key);
    for (const auto& [k, v] : page_hashes) page_keys.push_back(k);

    // Both maps share one seed.
    std::optional<PerfectHashLayout> asset_layout, page_layout;
    for (std::uint64_t seed = 0x7461767265'6c6f00ull; seed < 0x7461767265'6c6f00ull + 4096; ++seed) {
        asset_layout = build_perfect_hash(asset_keys, seed, 1);
        if (!asset_layout) continue;
        page_layout = build_perfect_hash(page_keys, seed, 1);
        if (page_layout) break;
    }
    if (!asset_layout || !page_layout) throw std::runtime_error("no perfect-hash layout found");

    std::ostringstream out;
    out << "// Written by cmake/embed_assets.cpp from the built front end; do not edit.\n"
        << "#include \"shell/asset_table.hpp\"\n\n"
        << "namespace tavrelo::shell {\nnamespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "// " << assets[i].key << "\nconstexpr unsigned char kAsset" << i << "[] =";
        write_literal(out, assets[i].stored);
        out << ";\n";
    }
    out << "constexpr unsigned char kIcon[] =";
    write_literal(out, icon);
    out << ";\n\n";

    auto write_displacements = [&](const char* name, const PerfectHashLayout& layout) {
        if (layout.displacements.empty()) return;
        out << "constexpr Displacement " << name << "[] = {";
        for (const auto& d : layout.displacements) out << "{" << d.d1 << "u, " << d.d2 << "u}, ";
        out << "};\n";
    };
    write_displacements("kAssetDisplacements", *asset_layout);
    write_displacements("kPageDisplacements", *page_layout);

    if (!assets.empty()) {
        out << "constexpr AssetEntry kAssets[] = {\n";
        for (std::size_t index : asset_layout->order)
            out << "    {" << cpp_string(assets[index].key) << ", {kAsset" << index << ", " << assets[index].stored.size()
                << "u}},\n";
        out << "};\n";
    }
    if (!global_hashes.empty()) {
        out << "constexpr CspHash kGlobalHashes[] = {\n";
        for (const auto& h : global_hashes) out << "    {CspHash::Kind::script, " << cpp_string(h) << "},\n";
        out << "};\n";
    }
    for (std::size_t i = 0; i < page_keys.size(); ++i) {
        out << "constexpr CspHash kPageHashes" << i << "[] = {\n";
        for (const auto& h : page_hashes[page_keys[i]]) out << "    {CspHash::Kind::script, " << cpp_string(h) << "},\n";
        out << "};\n";
    }
    if (!page_keys.empty()) {
        out << "constexpr PageHashEntry kPages[] = {\n";
        for (std::size_t index : page_layout->order)
            out << "    {" << cpp_string(page_keys[index]) << ", kPageHashes" << index << "},\n";
        out << "};\n";
    }
    auto span_of = [](bool present, const char* name) { return present ? std::string(name) : std::string("{}"); };
    out << "\nconstexpr AssetTable kTable{\n"
        << "    {" << asset_layout->seed << "ull, " << span_of(!asset_layout->displacements.empty(), "kAssetDisplacements")
        << ", " << span_of(!assets.empty(), "kAssets") << "},\n"
        << "    " << span_of(!global_hashes.empty(), "kGlobalHashes") << ",\n"
        << "    {" << page_layout->seed << "ull, " << span_of(!page_layout->displacements.empty(), "kPageDisplacements")
        << ", " << span_of(!page_keys.empty(), "kPages") << "},\n"
        << "};\n\n}  // namespace\n\n"
        << "const AssetTable& embedded_asset_table() noexcept { return kTable; }\n"
        << "std::span<const unsigned char> embedded_icon_png() noexcept { return {kIcon, " << icon.size() << "u}; }\n\n"
        << "}  // namespace tavrelo::shell\n";

    // Rewrite only on change, so that an unchanged front end recompiles nothing.
    std::string text = out.str();
    if (fs::exists(out_path) && read_all(out_path) == text) return 0;
    fs::create_directories(out_path.parent_path());
    std::ofstream(out_path, std::ios::binary) << text;
    return 0;
} catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
}
