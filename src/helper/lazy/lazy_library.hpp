#pragma once
// Shared libraries that are opened on the first call into them.
//
// FFmpeg, libvips and the TagLib module are large (libvips alone maps about a
// hundred libraries), and most starts of the program never touch them. Their
// functions are not linked to the real libraries: the build generates, from
// each library's exported function symbols, one small stub per function
// (cmake/lazy_stubs.cpp). A stub jumps through its slot; while the slot is
// empty it goes instead to code that opens the library, fills every slot of
// that library with the real addresses and jumps on, so callers stay
// unchanged and later calls cost a load, a test and one indirect jump.
//
// A library that cannot be opened, or that lacks a function, makes the call
// throw MissingLibrary (a std::runtime_error) instead of crashing.

#include <cstdint>
#include <stdexcept>

namespace tavrelo::helper::lazy {

class MissingLibrary : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One stubbed library, defined by the generated code. `file` is what dlopen
// is given: a soname, or "$ORIGIN/<name>" for a module of ours that lies
// beside the executable.
// The names and slots need no relocation at start (a table of pointers
// would, one for each of tens of thousands of functions): the names are one
// block of NUL-ended text with their offsets beside it, and a slot is null
// until the library is open, which sends its stub to the loader.
struct Library {
    const char* file;
    const char* names;              // every function's name, NUL-ended, in slot order
    const std::uint32_t* offsets;   // where each name starts in `names`
    void** slots;                   // the real addresses once opened; null before
    std::uint32_t count;
    void* handle;  // set once opened, under the loader's lock

    const char* name(std::uint32_t index) const { return names + offsets[index]; }
};

// Opens `library` if it is not open yet and fills its slots. Throws
// MissingLibrary with the loader's reason when it cannot be opened.
void load(Library& library);

// Whether `library` has been opened in this process.
bool is_loaded(const Library& library);

}  // namespace tavrelo::helper::lazy

// The stubs' first call lands here (through the register-saving trampoline):
// the address to jump to for symbol `index` of `library`.
extern "C" void* tavrelo_lazy_resolve(tavrelo::helper::lazy::Library* library, std::uint32_t index);
