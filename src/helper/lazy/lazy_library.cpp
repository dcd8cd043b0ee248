#include "helper/lazy/lazy_library.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrelo::helper::lazy {

namespace {

std::mutex& loader_lock() {
    static std::mutex lock;
    return lock;
}

// The folder of the running executable, for "$ORIGIN/" names.
std::string executable_dir() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) return ".";
    path.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string load_path(std::string_view file) {
    constexpr std::string_view kOrigin = "$ORIGIN/";
    if (file.starts_with(kOrigin)) return executable_dir() + "/" + std::string(file.substr(kOrigin.size()));
    return std::string(file);
}

std::string_view short_name(std::string_view file) {
    const auto slash = file.rfind('/');
    return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

void store_slot(void** slot, void* address) {
    std::atomic_ref<void*>(*slot).store(address, std::memory_order_release);
}

}  // namespace

void load(Library& library) {
    std::lock_guard guard(loader_lock());
    if (library.handle) return;
    const std::string path = load_path(library.file);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        throw MissingLibrary("bibliothèque introuvable : " + std::string(short_name(library.file)) + " (" +
                             (reason ? reason : "raison inconnue") + ")");
    }
    // Every slot at once: after the first call into a library no stub of it
    // takes a lock again (the audio threads call into FFmpeg). A function the
    // installed version lacks keeps an empty slot and throws when used.
    for (std::uint32_t i = 0; i < library.count; ++i)
        if (void* address = ::dlsym(handle, library.name(i))) store_slot(&library.slots[i], address);
    std::atomic_ref<void*>(library.handle).store(handle, std::memory_order_release);
}

bool is_loaded(const Library& library) {
    return std::atomic_ref<void* const>(library.handle).load(std::memory_order_acquire) != nullptr;
}

}  // namespace tavrelo::helper::lazy

extern "C" void* tavrelo_lazy_resolve(tavrelo::helper::lazy::Library* library, std::uint32_t index) {
    using tavrelo::helper::lazy::MissingLibrary;
    load(*library);
    void* address = ::dlsym(library->handle, library->name(index));
    if (!address)
        throw MissingLibrary("fonction absente de " + std::string(tavrelo::helper::lazy::short_name(library->file)) +
                             " : " + library->name(index));
    return address;
}

// Entered by a jump from a stub's first-call code with the library in %r10
// and the symbol's index in %r11d, and the caller's arguments untouched in
// their registers and on the stack. Saves every argument register (%rax
// carries the vector-register count of a variadic call), asks the resolver
// for the address and jumps there with the registers restored, so the real
// function returns straight to the caller. The frame has unwind information:
// a MissingLibrary thrown by the resolver reaches the caller's handlers.
asm(R"(
    .text
    .p2align 4
    .globl tavrelo_lazy_trampoline
    .hidden tavrelo_lazy_trampoline
    .type tavrelo_lazy_trampoline, @function
tavrelo_lazy_trampoline:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    subq $192, %rsp
    movaps %xmm0, 0(%rsp)
    movaps %xmm1, 16(%rsp)
    movaps %xmm2, 32(%rsp)
    movaps %xmm3, 48(%rsp)
    movaps %xmm4, 64(%rsp)
    movaps %xmm5, 80(%rsp)
    movaps %xmm6, 96(%rsp)
    movaps %xmm7, 112(%rsp)
    movq %rdi, 128(%rsp)
    movq %rsi, 136(%rsp)
    movq %rdx, 144(%rsp)
    movq %rcx, 152(%rsp)
    movq %r8, 160(%rsp)
    movq %r9, 168(%rsp)
    movq %rax, 176(%rsp)
    movq %r10, %rdi
    movl %r11d, %esi
    call tavrelo_lazy_resolve
    movq %rax, %r11
    movaps 0(%rsp), %xmm0
    movaps 16(%rsp), %xmm1
    movaps 32(%rsp), %xmm2
    movaps 48(%rsp), %xmm3
    movaps 64(%rsp), %xmm4
    movaps 80(%rsp), %xmm5
    movaps 96(%rsp), %xmm6
    movaps 112(%rsp), %xmm7
    movq 128(%rsp), %rdi
    movq 136(%rsp), %rsi
    movq 144(%rsp), %rdx
    movq 152(%rsp), %rcx
    movq 160(%rsp), %r8
    movq 168(%rsp), %r9
    movq 176(%rsp), %rax
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    jmp *%r11
    .cfi_endproc
    .size tavrelo_lazy_trampoline, .-tavrelo_lazy_trampoline
)");
