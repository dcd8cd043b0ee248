#include "helper/task/own_thread.hpp"

namespace tavrelo::helper::task {

std::string own_thread_failure(std::string_view what, std::string_view tail) {
    std::string text(what);
    text.append(tail);
    return text;
}

}  // namespace tavrelo::helper::task
