#pragma once
// Pictures made for tests by ffmpeg, libvips's and ImageMagick's own tools,
// and read back by independent readers.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tavrelo::test {

// A width × height picture of coloured noise (or one colour) in the format
// of the extension; answers false when ffmpeg failed.
inline bool make_picture(const std::filesystem::path& file, int width, int height,
                         const std::string& colour = "", const std::vector<std::string>& extra = {}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string source = colour.empty() ? "nullsrc=s=" + size + ",geq=random(1)*255:128:128"
                                              : "color=c=" + colour + ":s=" + size;
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file.string());
    return run_process(argv).exit_code == 0;
}

// ImageMagick's identify: "<width> <height> <channels> <quality>".
inline std::string identify(const std::filesystem::path& file) {
    auto r = run_process({"/usr/bin/identify", "-format", "%w %h %[channels] %Q", file.string()});
    return r.exit_code == 0 ? r.out : "ERR " + r.err;
}

// libvips's header reader: "<width> <height> <bands> <loader>".
inline std::string vips_header(const std::filesystem::path& file) {
    auto field = [&](const char* name) {
        auto r = run_process({"vipsheader", "-f", name, file.string()});
        std::string out = r.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    };
    return field("width") + " " + field("height") + " " + field("bands") + " " + field("vips-loader");
}

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
    const std::string bytes = file_text(p);
    return {bytes.begin(), bytes.end()};
}

// A small PNG whose header declares 100,000 × 100,000 RGBA pixels.
inline std::vector<std::uint8_t> png_bomb(const std::filesystem::path& file) {
    run_process({"/usr/bin/python3", "-c",
                 "import struct,zlib,sys\n"
                 "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
                 "ihdr=struct.pack('>IIBBBBB',100000,100000,8,6,0,0,0)\n"
                 "data=zlib.compress(b'\\0'*4096)\n"
                 "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',ihdr)+chunk(b'IDAT',data)+chunk(b'IEND',b''))\n",
                 file.string()});
    return file_bytes(file);
}

// A 35-byte GIF of a 27 × 16 screen whose one frame declares 41,499 × 4,096
// pixels: libvips reports 3 bands (510 MB) but decodes the frame as RGBA
// (680 MB).
inline std::vector<std::uint8_t> gif_frame_bomb(const std::filesystem::path& file) {
    const std::string bytes("GIF89a\x1b\0\x10\0\xf0\0\0\0\0\0\xff\xff\xff"
                            "\x2c\0\0\0\0\x1b\xa2\0\x10\0\x02\x02\x44\x01\0\x3b",
                            35);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return file_bytes(file);
}

}  // namespace tavrelo::test
