/*
 * The constructor saves each variable's earlier value before overwriting it and the destructor
 * writes the saved ones back, so objects that share a name must end in reverse order of creation.
 */
#pragma once
// Sets environment variables for its lifetime and restores them (or their
// absence) when it goes.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tavrelo::test {

class ScopedEnv {
public:
    explicit ScopedEnv(const std::map<std::string, std::string>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // Copied before setenv, which may invalidate getenv's pointer; nullopt means unset,
            // unlike an empty string.
            saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // A copy would restore the same variables a second time.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tavrelo::test
