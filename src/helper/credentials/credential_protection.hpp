#pragma once
// Protection of the stored credentials (server tokens, salts, API keys and
// secrets) for the current user: AES-256-GCM under one per-user key. The
// key lives in the desktop's Secret Service when one answers the first time
// it is needed, else in a key file created exclusively with mode 0600 in
// the data folder; it is always read back from where it was first put, and
// never replaced by a new one, which would make the stored values unreadable.
//
// A protected value is "tvp1:" followed by the base64 of nonce, ciphertext
// and tag. A value without that prefix is clear text written before the
// protection existed and reads as it is; it is protected when next written.
// Every function may block (key file, D-Bus): call them on the blocking pool.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrelo::helper::credentials {

// A protected value that cannot be read back: a changed byte, another key,
// no key where it was put. Never read as an empty credential.
class CredentialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kProtectedPrefix = "tvp1:";

bool is_protected(std::string_view stored) noexcept;

// Encrypts `clear` with a fresh random nonce. Throws CredentialError when
// the key or the random source is unavailable.
std::string protect_credential(std::string_view clear);
// The clear text of a stored value; clear text passes through unchanged.
std::string unprotect_credential(std::string_view stored);

// The file that holds the key, or marks that the Secret Service holds it.
std::filesystem::path credential_key_file();

// Cancels the Secret Service calls under way, each of which may be waiting
// on a prompt of the desktop's, and makes later ones fail at once: called
// when the process quits.
void give_up_secret_service() noexcept;

// Forgets the key loaded by this process (tests that change folders).
void forget_credential_key_for_tests() noexcept;

}  // namespace tavrelo::helper::credentials
