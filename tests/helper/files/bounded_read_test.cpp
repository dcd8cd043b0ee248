// Files the user chose are read whole only when they are regular files
// within the bound of their kind: devices, folders and FIFOs are refused
// before a byte is read, and a file past the bound costs no memory.

#include "helper/files/bounded_read.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/test_support.hpp"

namespace tavrelo::helper::files {
namespace {

namespace fs = std::filesystem;

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(BoundedRead, RefusesDevicesFoldersFifosAndFilesPastTheBoundWithoutReadingThem) {
    test::TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo.m3u").c_str(), 0600), 0);  // no writer: a plain open would wait
    fs::create_directories(tmp / "folder.opml");
    // 1.5 GB that take no disk: only the size says how large it is.
    { std::ofstream(tmp / "huge.json"); }
    fs::resize_file(tmp / "huge.json", 1'500'000'000);
    std::ofstream(tmp / "at-bound.m3u") << std::string(1 << 20, 'a');
    std::ofstream(tmp / "past-bound.m3u") << std::string((1 << 20) + 1, 'a');

    struct Case {
        std::string path;
        std::uint64_t bound;
        std::string reason;
    };
    const Case cases[] = {
        {"/dev/zero", kMaxDocumentBytes, "n'est pas un fichier ordinaire"},
        {"/dev/zero", kMaxPictureFileBytes, "n'est pas un fichier ordinaire"},
        {(tmp / "fifo.m3u").string(), kMaxDocumentBytes, "n'est pas un fichier ordinaire"},
        {(tmp / "folder.opml").string(), kMaxDocumentBytes, "n'est pas un fichier ordinaire"},
        {(tmp / "huge.json").string(), kMaxDocumentBytes, "fichier trop volumineux (plus de 64 Mio)"},
        {(tmp / "huge.json").string(), kMaxPictureFileBytes, "fichier trop volumineux (plus de 512 Mio)"},
        {(tmp / "past-bound.m3u").string(), 1 << 20, "fichier trop volumineux (plus de 1 Mio)"},
        {(tmp / "missing.m3u").string(), kMaxDocumentBytes, "No such file or directory"},
    };
    const long rss_before = peak_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        try {
            (void)read_bounded_bytes(c.path, c.bound);
            ADD_FAILURE() << c.path << " was read";
        } catch (const BoundedReadError& e) {
            EXPECT_EQ(std::string(e.what()), c.reason) << c.path;
            EXPECT_EQ(e.code().message(), c.reason) << c.path;
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_LT(peak_rss_kib() - rss_before, 100 * 1024);

    EXPECT_EQ(read_bounded_text((tmp / "at-bound.m3u").string(), 1 << 20).size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace tavrelo::helper::files
