/*
 * Thread starts and failure texts shared by the header's templates; an exception that leaves `run`
 * ends the process.
 */
#include "helper/task/own_thread.hpp"

namespace tavrelo::helper::task {

std::string own_thread_failure(std::string_view what, std::string_view tail) {
    std::string text(what);
    text.append(tail);
    return text;
}

void start_detached_thread(void (*run)(void*), void* work) { std::thread([run, work] { run(work); }).detach(); }

// Returns only after `run` has ended, so `work` may live on the caller's stack.
void run_on_joined_thread(void (*run)(void*), void* work) { std::thread([run, work] { run(work); }).join(); }

}  // namespace tavrelo::helper::task
