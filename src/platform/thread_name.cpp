#include "platform/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace tavrelo::platform {

void name_this_thread(std::string_view name) noexcept {
    constexpr std::size_t kLongest = 15;
    char text[kLongest + 1] = {};
    std::memcpy(text, name.data(), std::min(name.size(), kLongest));
    // Only a name longer than the kernel takes fails (ERANGE), and it is cut.
    (void)pthread_setname_np(pthread_self(), text);
}

}  // namespace tavrelo::platform
