#include "helper/credentials/credential_protection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "helper/files/app_dirs.hpp"
#include "helper/glib/handles.hpp"
#include "helper/string/hex.hpp"
#include "platform/files/posix_file.hpp"
#include "platform/files/unique_fd.hpp"

namespace tavrelo::helper::credentials {

namespace fs = std::filesystem;

namespace {

using Key = std::array<unsigned char, 32>;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// The key file's content when the Secret Service holds the key.
constexpr std::string_view kSecretServiceMarker = "secret-service\n";

// ---- hex and base64

std::string to_hex(const Key& key) { return helper::string::to_hex(key); }

std::optional<Key> from_hex(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.size() != 64) return std::nullopt;
    auto bytes = helper::string::from_hex(text);
    if (!bytes) return std::nullopt;
    Key key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::string base64(const std::vector<unsigned char>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::vector<unsigned char>> unbase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// ---- the Secret Service

// A call may wait on the desktop's prompt (choose a password for a new
// keyring, unlock one) for as long as the user leaves it open. Each call
// carries a cancellable, and the quit cancels them all: a prompt left open
// never holds the process's end. Calls after that fail at once.
std::mutex g_calls_mutex;
std::vector<GCancellable*> g_calls;
bool g_given_up = false;

class ServiceCall {
public:
    ServiceCall() : cancellable_(g_cancellable_new()) {
        std::lock_guard lock(g_calls_mutex);
        if (g_given_up) g_cancellable_cancel(cancellable_);
        g_calls.push_back(cancellable_);
    }
    ~ServiceCall() {
        {
            std::lock_guard lock(g_calls_mutex);
            std::erase(g_calls, cancellable_);
        }
        g_object_unref(cancellable_);
    }
    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;
    GCancellable* get() const noexcept { return cancellable_; }

private:
    GCancellable* cancellable_;
};

// A prompt cancelled by the quit is no refusal: no key file is made in its
// place, and the next start asks the service again.
void throw_if_given_up() {
    std::lock_guard lock(g_calls_mutex);
    if (g_given_up) throw CredentialError("clé des identifiants : arrêt en cours");
}

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "io.tavrelo.desktop-player.CredentialKey",
        SECRET_SCHEMA_NONE,
        // The list ends at the first attribute without a name.
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// The stored key; none when the service holds none. Throws with the
// service's message when it does not answer.
std::optional<Key> secret_service_lookup() {
    helper::glib::Error error;
    const ServiceCall call;
    // The key's text is wiped when it is freed.
    const helper::glib::Owned<gchar, &secret_password_free> text(secret_password_lookup_sync(
        key_schema(), call.get(), error.out(), "application", std::string(helper::files::kAppIdentifier).c_str(),
        nullptr));
    if (error) throw CredentialError("Secret Service : " + std::string(helper::glib::message_or(error)));
    if (!text) return std::nullopt;
    auto key = from_hex(text.get());
    if (!key) throw CredentialError("Secret Service : clé des identifiants illisible");
    return key;
}

bool secret_service_store(const Key& key) noexcept {
    helper::glib::Error error;  // the caller falls back to the key file, which says why
    const std::string hex = to_hex(key);
    const ServiceCall call;
    gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Tavrelo credential key",
                                             hex.c_str(), call.get(), error.out(), "application",
                                             std::string(helper::files::kAppIdentifier).c_str(), nullptr);
    return ok != FALSE;
}

// ---- the key file

std::optional<std::string> read_key_file(const fs::path& file) {
    const platform::files::UniqueFd fd = platform::files::open_file(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (!fd.valid()) {
        if (errno == ENOENT) return std::nullopt;
        throw CredentialError("fichier de clé illisible : " + std::string(std::strerror(errno)));
    }
    std::string text;
    if (const int err = platform::files::read_to_end(fd.get(), text); err != 0)
        throw CredentialError("fichier de clé illisible : " + std::string(std::strerror(err)));
    return text;
}

// Creates the file with `content`, only if it does not exist yet; false
// when another process made it first.
bool create_key_file(const fs::path& file, std::string_view content) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    platform::files::UniqueFd fd =
        platform::files::open_file(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (!fd.valid()) {
        if (errno == EEXIST) return false;
        throw CredentialError("fichier de clé impossible à créer : " + std::string(std::strerror(errno)));
    }
    bool ok = ::write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
              ::fsync(fd.get()) == 0;
    const int err = errno;
    ok = (fd.close() == 0) && ok;
    if (!ok) {
        ::unlink(file.c_str());
        throw CredentialError("fichier de clé impossible à écrire : " + std::string(std::strerror(err)));
    }
    return true;
}

// The key from where the key file says it was put.
Key key_from_file_content(const std::string& content) {
    if (content == kSecretServiceMarker) {
        auto key = secret_service_lookup();
        if (!key) throw CredentialError("clé des identifiants absente du Secret Service");
        return *key;
    }
    auto key = from_hex(content);
    if (!key) throw CredentialError("fichier de clé illisible");
    return *key;
}

Key load_or_create_key() {
    const fs::path file = credential_key_file();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto content = read_key_file(file)) return key_from_file_content(*content);

        // First use: the Secret Service when it answers, else the file.
        std::optional<Key> in_service;
        bool service_answers = true;
        try {
            in_service = secret_service_lookup();
        } catch (const CredentialError&) {
            // No Secret Service on the bus, or one that refuses: the key
            // file below holds the key, which is what this first use is for.
            service_answers = false;
        }
        if (!in_service && service_answers) {
            Key fresh{};
            if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
                throw CredentialError("source aléatoire indisponible");
            if (!secret_service_store(fresh)) {
                throw_if_given_up();
                service_answers = false;
                if (create_key_file(file, to_hex(fresh) + "\n")) return fresh;
                continue;
            }
        }
        if (!service_answers) throw_if_given_up();
        if (service_answers) {
            // Marked, then read back from the service: two first uses at the
            // same moment end with the same key.
            create_key_file(file, kSecretServiceMarker);
            continue;
        }
        Key fresh{};
        if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
            throw CredentialError("source aléatoire indisponible");
        if (create_key_file(file, to_hex(fresh) + "\n")) return fresh;
    }
    throw CredentialError("clé des identifiants introuvable");
}

std::mutex g_key_mutex;
std::optional<Key> g_key;

Key credential_key() {
    std::lock_guard lock(g_key_mutex);
    if (!g_key) g_key = load_or_create_key();
    return *g_key;
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* aad() { return reinterpret_cast<const unsigned char*>(kProtectedPrefix.data()); }

}  // namespace

bool is_protected(std::string_view stored) noexcept { return stored.starts_with(kProtectedPrefix); }

fs::path credential_key_file() { return helper::files::app_data_dir() / "credential.key"; }

void give_up_secret_service() noexcept {
    std::lock_guard lock(g_calls_mutex);
    g_given_up = true;
    for (GCancellable* c : g_calls) g_cancellable_cancel(c);
}

void forget_credential_key_for_tests() noexcept {
    std::lock_guard lock(g_key_mutex);
    g_key.reset();
}

std::string protect_credential(std::string_view clear) {
    const Key key = credential_key();
    std::vector<unsigned char> out(kNonceSize + clear.size() + kTagSize);
    if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) throw CredentialError("source aléatoire indisponible");
    CipherCtx c;
    int len = 0;
    bool ok = c.ctx != nullptr && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), out.data()) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &len, aad(), static_cast<int>(kProtectedPrefix.size())) == 1 &&
              EVP_EncryptUpdate(c.ctx, out.data() + kNonceSize, &len,
                                reinterpret_cast<const unsigned char*>(clear.data()), static_cast<int>(clear.size())) == 1 &&
              EVP_EncryptFinal_ex(c.ctx, out.data() + kNonceSize + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                  out.data() + kNonceSize + clear.size()) == 1;
    if (!ok) throw CredentialError("chiffrement de l'identifiant impossible");
    return std::string(kProtectedPrefix) + base64(out);
}

std::string unprotect_credential(std::string_view stored) {
    if (!is_protected(stored)) return std::string(stored);
    auto bytes = unbase64(stored.substr(kProtectedPrefix.size()));
    if (!bytes || bytes->size() < kNonceSize + kTagSize) throw CredentialError("identifiant protégé illisible");
    const Key key = credential_key();
    const std::size_t text_size = bytes->size() - kNonceSize - kTagSize;
    std::string clear(text_size, '\0');
    CipherCtx c;
    int len = 0;
    unsigned char* tag = bytes->data() + kNonceSize + text_size;
    bool ok = c.ctx != nullptr && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), bytes->data()) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &len, aad(), static_cast<int>(kProtectedPrefix.size())) == 1 &&
              EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(clear.data()), &len,
                                bytes->data() + kNonceSize, static_cast<int>(text_size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(clear.data()) + len, &len) == 1;
    if (!ok) throw CredentialError("identifiant protégé illisible : authentification refusée");
    return clear;
}

}  // namespace tavrelo::helper::credentials
