// The link library as the monitor meets it: c_files/main.so beside the test executable,
// loaded with dlopen, every operation resolved by name. Also the names its dynamic symbol
// table defines, read straight from the ELF file.
#pragma once

#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "gelt_link.h"

namespace link_test {

inline std::string library_path() {
    std::vector<char> exe(4096);
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n <= 0) throw std::runtime_error("cannot find the test executable");
    std::string dir(exe.data(), static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/'));
    return dir + "/c_files/main.so";
}

// Every operation of gelt_link.h's table, the optional ones included: the library built
// here has them all.
struct Api {
#define GELT_LINK_MEMBER(name, parameters) decltype(&::name) name;
    GELT_LINK_OPERATIONS(GELT_LINK_MEMBER, GELT_LINK_MEMBER)
#undef GELT_LINK_MEMBER
};

inline const std::set<std::string>& operation_names() {
    static const std::set<std::string> names{
#define GELT_LINK_NAME(name, parameters) #name,
        GELT_LINK_OPERATIONS(GELT_LINK_NAME, GELT_LINK_NAME)
#undef GELT_LINK_NAME
    };
    return names;
}

// Loaded once for the process and never unloaded, as the monitor does.
inline const Api& api() {
    static const Api loaded = [] {
        const std::string path = library_path();
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
        auto find = [handle](const char* name) {
            void* symbol = ::dlsym(handle, name);
            if (symbol == nullptr) throw std::runtime_error(std::string("missing ") + name);
            return symbol;
        };
        Api a{};
#define GELT_RESOLVE(name, parameters) a.name = reinterpret_cast<decltype(a.name)>(find(#name));
        GELT_LINK_OPERATIONS(GELT_RESOLVE, GELT_RESOLVE)
#undef GELT_RESOLVE
        return a;
    }();
    return loaded;
}

// Names of the symbols a 64-bit ELF shared object defines for others to bind to: global or
// weak entries of .dynsym with a section and default or protected visibility.
inline std::set<std::string> exported_symbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
    auto at = [&file](std::size_t offset, std::size_t size) {
        if (offset > file.size() || size > file.size() - offset)
            throw std::runtime_error("truncated ELF file");
        return file.data() + offset;
    };
    Elf64_Ehdr header;
    std::memcpy(&header, at(0, sizeof header), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("not a 64-bit ELF file");
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), at(header.e_shoff, sections.size() * sizeof(Elf64_Shdr)),
                sections.size() * sizeof(Elf64_Shdr));
    std::set<std::string> names;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr& strings = sections.at(section.sh_link);
        const char* string_table = at(strings.sh_offset, strings.sh_size);
        for (std::size_t i = 0; i < section.sh_size / sizeof(Elf64_Sym); ++i) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, at(section.sh_offset + i * sizeof symbol, sizeof symbol),
                        sizeof symbol);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size) continue;
            if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
            if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
            names.insert(string_table + symbol.st_name);
        }
    }
    return names;
}

}  // namespace link_test
