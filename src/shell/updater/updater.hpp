#pragma once
// The updater's work, apart from the shell: asking the release endpoint for
// a newer version, streaming the package to a private temporary folder,
// checking its minisign signature, and putting it in place of the program
// file by one rename. Blocking: run on the blocking pool. Failures throw
// UpdateError with a French text the banner shows as it stands.

#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "helper/http/http_client.hpp"
#include "shell/updater/minisign.hpp"

namespace tavrelo::shell::updater {

struct UpdateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Packages larger than this are refused, whatever their announced size.
inline constexpr std::uint64_t kMaxPackageBytes = 1024ull * 1024 * 1024;

struct UpdaterSettings {
    // "{{target}}", "{{arch}}", "{{current_version}}" and "{{bundle_type}}"
    // are replaced; the first endpoint that answers is used.
    std::vector<std::string> endpoints;
    std::string pubkey;  // minisign public key (see parse_public_key)
    std::string current_version;
    std::string target = "linux";
    std::string arch = "x86_64";
    std::chrono::milliseconds timeout{20'000};
    std::vector<helper::http::Header> headers;
    std::uint64_t max_package_bytes = kMaxPackageBytes;
    // A PEM file of authorities also trusted for the release server (a
    // private mirror's own); empty: the system's only.
    std::string ca_file;
};

struct Release {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    std::string url;
    std::string signature;
    boost::json::value raw_json;
};

// https anywhere; plain http only to the loopback host (127.0.0.0/8, ::1,
// "localhost"): a package fetched in the clear could be swapped, and only
// the local test servers are trusted to the same degree.
bool update_url_allowed(std::string_view url);

// Semantic versions, with an optional leading "v", pre-release and build
// parts; negative, zero or positive. Throws std::invalid_argument.
int compare_versions(std::string_view a, std::string_view b);

// The newer release the endpoint offers, or none (204, or a version that is
// not newer than the running one).
std::optional<Release> check_for_release(const UpdaterSettings& settings,
                                         const helper::http::HttpClient& http = helper::http::shared_http_client());

struct DownloadProgress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk)> chunk;
};

// The downloaded package in a folder of its own (mode 0700), removed with
// the object. Verified: only a package whose signature holds is handed out.
class DownloadedPackage {
public:
    DownloadedPackage(std::filesystem::path folder, std::filesystem::path file, std::uint64_t size);
    ~DownloadedPackage();
    DownloadedPackage(const DownloadedPackage&) = delete;
    DownloadedPackage& operator=(const DownloadedPackage&) = delete;
    const std::filesystem::path& file() const { return file_; }
    std::uint64_t size() const { return size_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::uint64_t size_ = 0;
};

// Streams the package, then checks its signature with `pubkey`. Throws
// UpdateError (the temporary file is gone by then).
std::unique_ptr<DownloadedPackage> download_package(const Release& release, const UpdaterSettings& settings,
                                                    const DownloadProgress& progress = {},
                                                    const std::atomic<bool>* cancel = nullptr,
                                                    const helper::http::HttpClient& http =
                                                        helper::http::shared_http_client());

// Copies the package beside `program` and renames it over it, keeping the
// program's mode; the program is untouched when anything fails before the
// rename. Throws UpdateError, with a clear text when the program cannot be
// replaced.
void install_package(const DownloadedPackage& package, const std::filesystem::path& program);

}  // namespace tavrelo::shell::updater
