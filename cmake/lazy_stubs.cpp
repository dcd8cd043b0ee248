// Writes the stubs through which the program calls a shared library that it
// opens only on first use (see src/helper/lazy/lazy_library.hpp).
//
//   lazy_stubs library ID LIB.so OUT.cpp [--load NAME] [--prefix P]
//       One stub per exported function of LIB.so, and a copy of each exported
//       read-only datum without relocations (tables such as libvips's
//       sizes of band formats). The library is opened by its soname unless
//       --load names it; --prefix renames the stubs (for tests).
//   lazy_stubs module ID MODULE.so OUT.cpp OUT.list --load NAME [--search DIR]...
//       The same for a shared module of ours, whose strong functions only get
//       stubs (its weak ones are inline and template copies that the program
//       has itself). The module's undefined symbols that its own libraries do
//       not define must come from the program: the stubs refer to them, so
//       that the program links them in, and OUT.list (a linker dynamic list)
//       exports them, with the module's weak definitions, so that module and
//       program share one copy of each.
//
// Reads ELF64 x86-64 files with <elf.h>; no other dependency.

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Symbol {
    std::string name;
    unsigned char type = 0;
    unsigned char binding = 0;
    bool defined = false;
    bool default_version = true;
    std::uint64_t value = 0;
    std::uint64_t size = 0;
};

struct Elf {
    std::vector<char> bytes;
    std::vector<Symbol> symbols;
    std::vector<std::string> needed;
    std::vector<std::string> runpath;
    std::string soname;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> relocated;  // [start, end) written by the loader

    template <typename T>
    const T* at(std::uint64_t offset, std::uint64_t count = 1) const {
        if (offset > bytes.size() || count * sizeof(T) > bytes.size() - offset)
            throw std::runtime_error("truncated ELF file");
        return reinterpret_cast<const T*>(bytes.data() + offset);
    }
    const Elf64_Ehdr& header() const { return *at<Elf64_Ehdr>(0); }
    const Elf64_Shdr* sections() const { return at<Elf64_Shdr>(header().e_shoff, header().e_shnum); }
    std::string string_at(const Elf64_Shdr& table, std::uint64_t offset) const {
        if (offset >= table.sh_size) throw std::runtime_error("bad string offset");
        const char* s = at<char>(table.sh_offset + offset);
        return std::string(s, strnlen(s, table.sh_size - offset));
    }
    // The section holding the address, if any.
    const Elf64_Shdr* section_of(std::uint64_t address) const {
        const Elf64_Shdr* s = sections();
        for (int i = 0; i < header().e_shnum; ++i)
            if (s[i].sh_addr && address >= s[i].sh_addr && address < s[i].sh_addr + s[i].sh_size) return &s[i];
        return nullptr;
    }
    bool relocates(std::uint64_t start, std::uint64_t end) const {
        return std::any_of(relocated.begin(), relocated.end(),
                           [&](const auto& r) { return r.first < end && start < r.second; });
    }
};

// A whole file in one read: a library such as WebKit's is about 90 MB, and
// a stream iterator took more than ten seconds of every cold build over it.
std::vector<char> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::vector<char> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

Elf read_elf(const std::filesystem::path& path) {
    Elf elf;
    elf.bytes = read_file(path);
    const auto& h = elf.header();
    if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64 ||
        h.e_machine != EM_X86_64)
        throw std::runtime_error(path.string() + " is not an x86-64 ELF file");
    const Elf64_Shdr* s = elf.sections();
    const Elf64_Shdr* dynsym = nullptr;
    const Elf64_Shdr* versym = nullptr;
    for (int i = 0; i < h.e_shnum; ++i) {
        if (s[i].sh_type == SHT_DYNSYM) dynsym = &s[i];
        if (s[i].sh_type == SHT_GNU_versym) versym = &s[i];
        if (s[i].sh_type == SHT_RELA) {
            const auto* rela = elf.at<Elf64_Rela>(s[i].sh_offset, s[i].sh_size / sizeof(Elf64_Rela));
            for (std::uint64_t r = 0; r < s[i].sh_size / sizeof(Elf64_Rela); ++r)
                elf.relocated.emplace_back(rela[r].r_offset, rela[r].r_offset + 8);
        }
        if (s[i].sh_type == SHT_DYNAMIC) {
            const Elf64_Shdr& strings = s[s[i].sh_link];
            const auto* dyn = elf.at<Elf64_Dyn>(s[i].sh_offset, s[i].sh_size / sizeof(Elf64_Dyn));
            for (std::uint64_t d = 0; d < s[i].sh_size / sizeof(Elf64_Dyn) && dyn[d].d_tag != DT_NULL; ++d) {
                if (dyn[d].d_tag == DT_NEEDED) elf.needed.push_back(elf.string_at(strings, dyn[d].d_un.d_val));
                if (dyn[d].d_tag == DT_SONAME) elf.soname = elf.string_at(strings, dyn[d].d_un.d_val);
                if (dyn[d].d_tag == DT_RUNPATH || dyn[d].d_tag == DT_RPATH) {
                    std::stringstream dirs(elf.string_at(strings, dyn[d].d_un.d_val));
                    for (std::string dir; std::getline(dirs, dir, ':');) elf.runpath.push_back(dir);
                }
            }
        }
    }
    if (!dynsym) throw std::runtime_error(path.string() + " has no dynamic symbols");
    const Elf64_Shdr& strings = s[dynsym->sh_link];
    const std::uint64_t count = dynsym->sh_size / sizeof(Elf64_Sym);
    const auto* syms = elf.at<Elf64_Sym>(dynsym->sh_offset, count);
    const auto* versions = versym ? elf.at<Elf64_Half>(versym->sh_offset, count) : nullptr;
    for (std::uint64_t i = 1; i < count; ++i) {
        Symbol sym;
        sym.name = elf.string_at(strings, syms[i].st_name);
        sym.type = ELF64_ST_TYPE(syms[i].st_info);
        sym.binding = ELF64_ST_BIND(syms[i].st_info);
        sym.defined = syms[i].st_shndx != SHN_UNDEF;
        // A hidden (non-default) version is not what dlsym or a link finds.
        if (versions) sym.default_version = (versions[i] & 0x8000) == 0 && (versions[i] & 0x7fff) != 0;
        sym.value = syms[i].st_value;
        sym.size = syms[i].st_size;
        if (!sym.name.empty()) elf.symbols.push_back(std::move(sym));
    }
    return elf;
}

bool exported_definition(const Symbol& s) {
    static const std::set<std::string> kRuntime{"_init", "_fini", "_edata", "_end", "__bss_start"};
    return s.defined && s.default_version && s.binding == STB_GLOBAL && !kRuntime.contains(s.name);
}

bool is_function(const Symbol& s) { return s.type == STT_FUNC || s.type == STT_GNU_IFUNC; }

std::string c_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct Stubs {
    std::string id, load, prefix;
    std::vector<std::string> functions;             // symbol names in the library
    std::vector<std::pair<Symbol, std::string>> data;  // copied read-only data and its bytes
    std::vector<std::string> references;            // symbols the program must link in
};

// Written only when it changes, so that an unchanged library rebuilds nothing.
void write_if_changed(const std::filesystem::path& path, const std::string& text) {
    std::error_code absent;
    if (std::filesystem::file_size(path, absent) == text.size() && !absent) {
        const std::vector<char> previous = read_file(path);
        if (std::equal(previous.begin(), previous.end(), text.begin(), text.end())) return;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

// The stubs are hidden: they stay out of the program's dynamic symbol table
// (which other links fill with --export-dynamic), because the program comes
// first in the loader's search order and the libraries, once open, must bind
// their calls to each other rather than to these stubs. The copied tables are
// hidden for the same reason: the library keeps reading its own.
//
// Nothing the stubs write needs a relocation at start: the names are one
// block of text with their offsets beside it, and the slots start at zero in
// .bss, where a stub that finds its slot empty goes to the loader. A program
// with stubs for tens of thousands of functions (ICU, libcrypto, GTK) thus
// starts without touching their pages.
void write_stubs(const Stubs& st, const std::filesystem::path& out_path, const std::string& origin) {
    std::ostringstream out;
    const std::string lib = "tavrelo_lazy_library_" + st.id, slots = "tavrelo_lazy_slots_" + st.id,
                      names = "tavrelo_lazy_names_" + st.id, offsets = "tavrelo_lazy_offsets_" + st.id;
    out << "// Stubs of " << origin << ", written by cmake/lazy_stubs.cpp at build time.\n"
        << "#include \"helper/lazy/lazy_library.hpp\"\n\n"
        << "extern \"C\" {\nextern const char " << names << "[];\nextern const std::uint32_t " << offsets
        << "[];\nextern void* " << slots << "[];\n"
        << "[[gnu::visibility(\"hidden\")]] tavrelo::helper::lazy::Library " << lib << "{" << c_string(st.load)
        << ", " << names << ", " << offsets << ", " << slots << ", " << st.functions.size() << "u, nullptr};\n}\n\n"
        << "asm(R\"TAVRELO_STUBS(\n"
        << "    .text\n    .p2align 4\ntavrelo_lazy_entry_" << st.id << ":\n"
        << "    leaq " << lib << "(%rip), %r10\n    jmp tavrelo_lazy_trampoline\n";
    for (std::size_t i = 0; i < st.functions.size(); ++i) {
        const std::string name = "\"" + st.prefix + st.functions[i] + "\"";
        out << "    .p2align 3\n    .globl " << name << "\n    .hidden " << name << "\n    .type " << name
            << ", @function\n"
            << name << ":\n    movq " << slots << "+" << 8 * i << "(%rip), %r11\n    testq %r11, %r11\n"
            << "    jz .Lfirst_" << i << "\n    jmp *%r11\n"
            << ".Lfirst_" << i << ":\n    movl $" << i << ", %r11d\n    jmp tavrelo_lazy_entry_" << st.id << "\n"
            << "    .size " << name << ", .-" << name << "\n";
    }
    out << "    .section .rodata.tavrelo_lazy_" << st.id << ",\"a\"\n    .globl " << names << "\n    .hidden " << names
        << "\n" << names << ":\n";
    std::vector<std::size_t> at;
    std::size_t offset = 0;
    for (const auto& f : st.functions) {
        at.push_back(offset);
        out << "    .asciz " << c_string(f) << "\n";
        offset += f.size() + 1;
    }
    if (st.functions.empty()) out << "    .byte 0\n";
    out << "    .p2align 2\n    .globl " << offsets << "\n    .hidden " << offsets << "\n" << offsets << ":\n";
    for (std::size_t o : at) out << "    .long " << o << "\n";
    if (st.functions.empty()) out << "    .long 0\n";
    out << "    .bss\n    .p2align 3\n    .globl " << slots << "\n    .hidden " << slots << "\n" << slots << ":\n"
        << "    .zero " << 8 * std::max<std::size_t>(st.functions.size(), 1) << "\n";
    for (const auto& [sym, bytes] : st.data) {
        const std::string name = "\"" + st.prefix + sym.name + "\"";
        out << "    .section .rodata.tavrelo_lazy_" << st.id << ",\"a\"\n    .p2align 4\n    .globl " << name
            << "\n    .hidden " << name << "\n    .type " << name << ", @object\n    .size " << name << ", "
            << sym.size << "\n"
            << name << ":\n";
        for (std::size_t b = 0; b < bytes.size(); ++b)
            out << (b % 16 == 0 ? "    .byte " : ",") << static_cast<unsigned>(static_cast<unsigned char>(bytes[b]))
                << (b % 16 == 15 || b + 1 == bytes.size() ? "\n" : "");
    }
    if (!st.references.empty()) {
        out << "    .section .data.rel.ro.tavrelo_lazy_" << st.id << ",\"aw\"\n    .p2align 3\n";
        for (const auto& r : st.references) out << "    .quad \"" << r << "\"\n";
    }
    out << ")TAVRELO_STUBS\");\n";

    write_if_changed(out_path, out.str());
}


// The defined dynamic symbols of the libraries a module names in DT_NEEDED.
std::set<std::string> needed_definitions(const Elf& module, std::vector<std::string> search) {
    search.insert(search.begin(), module.runpath.begin(), module.runpath.end());
    for (const char* dir : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib",
                            "/usr/lib"})
        search.emplace_back(dir);
    std::set<std::string> names;
    for (const auto& needed : module.needed) {
        bool found = false;
        for (const auto& dir : search) {
            const auto path = std::filesystem::path(dir) / needed;
            if (!std::filesystem::exists(path)) continue;
            for (const auto& s : read_elf(path).symbols)
                if (s.defined) names.insert(s.name);
            found = true;
            break;
        }
        if (!found) throw std::runtime_error("cannot find " + needed + ", needed by the module");
    }
    return names;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> positional, search;
    Stubs st;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--load" && has_value) st.load = args[++i];
        else if (args[i] == "--prefix" && has_value) st.prefix = args[++i];
        else if (args[i] == "--search" && has_value) search.push_back(args[++i]);
        else positional.push_back(args[i]);
    }
    const bool module = !positional.empty() && positional[0] == "module";
    if (positional.size() != (module ? 5u : 4u) || (positional[0] != "library" && !module)) {
        std::cerr << "usage: lazy_stubs library ID LIB.so OUT.cpp [--load NAME] [--prefix P]\n"
                     "       lazy_stubs module ID MODULE.so OUT.cpp OUT.list --load NAME [--search DIR]...\n";
        return 2;
    }
    st.id = positional[1];
    const Elf elf = read_elf(positional[2]);
    if (st.load.empty()) st.load = elf.soname.empty() ? positional[2] : elf.soname;

    for (const auto& s : elf.symbols) {
        if (!exported_definition(s)) continue;
        if (is_function(s)) {
            st.functions.push_back(s.name);
        } else if (s.type == STT_OBJECT && !module && s.size > 0) {
            // Constant tables are copied; anything the loader writes or
            // relocates cannot be, and a use of it fails to link.
            const Elf64_Shdr* section = elf.section_of(s.value);
            if (!section || section->sh_type != SHT_PROGBITS || (section->sh_flags & SHF_WRITE) ||
                elf.relocates(s.value, s.value + s.size))
                continue;
            const char* bytes = elf.at<char>(section->sh_offset + (s.value - section->sh_addr), s.size);
            st.data.emplace_back(s, std::string(bytes, s.size));
        }
    }
    std::sort(st.functions.begin(), st.functions.end());
    st.functions.erase(std::unique(st.functions.begin(), st.functions.end()), st.functions.end());

    if (module) {
        const auto provided = needed_definitions(elf, search);
        std::set<std::string> from_program;
        for (const auto& s : elf.symbols)
            if (!s.defined && s.binding == STB_GLOBAL && !provided.contains(s.name)) from_program.insert(s.name);
        st.references.assign(from_program.begin(), from_program.end());
        std::string list = "{\n";
        for (const auto& name : from_program) list += "  \"" + name + "\";\n";
        list += "};\n";
        write_if_changed(positional[4], list);
    }
    write_stubs(st, positional[3], std::filesystem::path(positional[2]).filename().string());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "lazy_stubs: " << e.what() << "\n";
        return 1;
    }
}
