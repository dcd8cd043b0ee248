/*
 * Turns the public key and signature texts into fixed-size binary parts and checks a file against
 * them with OpenSSL's Ed25519. Both parsers first bring the text to its plain line form, split it,
 * then decode the Base64 lines and cut them by byte position; what does not fit gives nullopt.
 * verify_file compares the key ids, then checks the signed comment, then the file, and stops at
 * the first failure with its text. The prehashed form needs only a digest, which Blake2bHasher can
 * build piece by piece during a download, while the other form needs the file's bytes in one block
 * and maps them.
 */
#include "shell/updater/minisign.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "helper/string/base64.hpp"
#include "platform/files/posix_file.hpp"
#include "platform/files/unique_fd.hpp"

namespace tavrelo::shell::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix: parse_signature cuts exactly this length, and the rest
// is what the global signature covers, so a space more or less would make that check fail.
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, so the caller keeps that string alive while using them. Trailing
// blank lines are dropped but inner ones count: "a\r\nb\n\n" gives two lines, "a\n\nb" gives
// three.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The text itself when it already has the file's form, else its Base64 decoding.
std::optional<std::string> file_text(std::string_view text, bool single_line_ok) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
    if (text.starts_with(kUntrusted)) return std::string(text);
    std::optional<std::string> decoded = helper::string::base64_decode(text);
    if (decoded && decoded->starts_with(kUntrusted)) return decoded;
    // A bare key line is Base64 too, but decodes to key bytes instead of the comment header, so it
    // falls through both tests above and is returned undecoded.
    if (single_line_ok) return std::string(text);
    return std::nullopt;
}

template <std::size_t N>
bool copy_exact(std::string_view from, std::array<std::uint8_t, N>& to) {
    if (from.size() != N) return false;
    std::memcpy(to.data(), from.data(), N);
    return true;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Ed25519 in OpenSSL takes no separate digest (hence the null one) and no piecewise updates, so
// the message must be one contiguous block. EVP_DigestVerify may also return a negative value on
// error, which is why only 1 counts as valid.
bool ed25519_verify(const MinisignKey& key, const std::uint8_t* message, std::size_t size,
                    const std::array<std::uint8_t, 64>& signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message, size) == 1;
}

// The file mapped read-only, for the one-shot check of the legacy form.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path) {
        fd_ = platform::files::open_file(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (!fd_.valid()) return;
        const auto st = platform::files::descriptor_status(fd_.get());
        if (!st) return;
        size_ = static_cast<std::size_t>(st->st_size);
        // mmap refuses a length of 0, so an empty file is a success without a mapping; data_ stays
        // null and the destructor has nothing to unmap.
        if (size_ == 0) {
            ok_ = true;
            return;
        }
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
        if (p == MAP_FAILED) return;
        data_ = static_cast<const std::uint8_t*>(p);
        ok_ = true;
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    // A copy would unmap the same pages a second time.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    bool ok() const { return ok_; }
    const std::uint8_t* data() const { return data_ ? data_ : reinterpret_cast<const std::uint8_t*>(""); }
    std::size_t size() const { return size_; }

private:
    platform::files::UniqueFd fd_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

}  // namespace

std::optional<MinisignKey> parse_public_key(std::string_view text) {
    std::optional<std::string> whole = file_text(text, true);
    if (!whole) return std::nullopt;
    std::vector<std::string_view> lines = lines_of(*whole);
    std::string_view key_line;
    if (lines.size() == 2 && lines[0].starts_with(kUntrusted))
        key_line = lines[1];
    else if (lines.size() == 1)
        key_line = lines[0];
    else
        return std::nullopt;
    std::optional<std::string> raw = helper::string::base64_decode(key_line);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The size test comes first, so the
    // cuts at 2 and 10 below stay in range and their copies cannot fail.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return std::nullopt;
    MinisignKey key;
    copy_exact(std::string_view(*raw).substr(2, 8), key.key_id);
    copy_exact(std::string_view(*raw).substr(10, 32), key.key);
    return key;
}

std::optional<MinisignSignature> parse_signature(std::string_view text) {
    std::optional<std::string> whole = file_text(text, false);
    if (!whole) return std::nullopt;
    std::vector<std::string_view> lines = lines_of(*whole);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return std::nullopt;
    std::optional<std::string> raw = helper::string::base64_decode(lines[1]);
    std::optional<std::string> global = helper::string::base64_decode(lines[3]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The global signature's length
    // is checked further down, by copy_exact.
    if (!raw || raw->size() != 74 || !global) return std::nullopt;
    MinisignSignature sig;
    const std::string_view alg = std::string_view(*raw).substr(0, 2);
    // The case of the second letter alone selects what was signed: "ED" the digest, "Ed" the
    // file's own bytes.
    if (alg == "ED")
        sig.prehashed = true;
    else if (alg != "Ed")
        return std::nullopt;
    copy_exact(std::string_view(*raw).substr(2, 8), sig.key_id);
    copy_exact(std::string_view(*raw).substr(10, 64), sig.signature);
    if (!copy_exact(std::string_view(*global), sig.global_signature)) return std::nullopt;
    // Copied into its own string, because the line is a view into `whole`, which ends with this
    // function.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    return sig;
}

Blake2bHasher::Blake2bHasher() : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_blake2b512(), nullptr);
}

Blake2bHasher::~Blake2bHasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Blake2bHasher::update(std::string_view piece) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), piece.data(), piece.size());
}

// Ends the hash: the context takes no further update afterwards, so call this once, after the last
// piece.
Blake2b512 Blake2bHasher::finish() {
    Blake2b512 out{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &size);
    return out;
}

std::string verify_file(const MinisignKey& key, const MinisignSignature& signature, const std::filesystem::path& file,
                        const std::optional<Blake2b512>& digest) {
    if (signature.key_id != key.key_id) return "signature faite par une autre clé que celle des mises à jour";
    // The trusted comment is signed together with the file's signature: an
    // altered comment (or a signature lifted from another file) fails here.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    // The signed message is the 64 raw signature bytes followed directly by the comment, without
    // its prefix or line end; a 20-character comment gives 84 bytes.
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(key, global.data(), global.size(), signature.global_signature))
        return "commentaire de confiance de la signature invalide";
    bool valid = false;
    if (signature.prehashed) {
        Blake2b512 hash{};
        if (digest) {
            hash = *digest;
        } else {
            std::ifstream in(file, std::ios::binary);
            if (!in) return "paquet illisible : " + file.string();
            Blake2bHasher hasher;
            std::vector<char> buffer(1 << 20);
            // The last read usually comes up short and sets the fail bit, yet its bytes count, so
            // gcount() is hashed before the loop tests the stream: 2.5 MiB goes in as 1, 1 and 0.5
            // MiB. Only bad() afterwards means a real read error.
            while (in) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
            }
            if (in.bad()) return "paquet illisible : " + file.string();
            hash = hasher.finish();
        }
        valid = ed25519_verify(key, hash.data(), hash.size(), signature.signature);
    } else {
        // A given digest is of no use here, since this signature covers the file's content itself.
        MappedFile mapped(file);
        if (!mapped.ok()) return "paquet illisible : " + file.string();
        valid = ed25519_verify(key, mapped.data(), mapped.size(), signature.signature);
    }
    return valid ? std::string() : "signature du paquet invalide";
}

}  // namespace tavrelo::shell::updater
