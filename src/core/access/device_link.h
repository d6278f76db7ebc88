// The monitor's handle on the device link library (c_files/main.so): a table of the
// library's operations, loaded once at start. Tests point config::c_program at a table of
// their own to count and script calls.
#pragma once

#include <string>

#include "gelt_link.h"

namespace device_link {

// One member per operation of gelt_link.h's table. The optional ones are null when the
// library lacks them; lock_line and unlock_line come as a pair (both or neither).
struct LinkTable {
#define GELT_LINK_MEMBER(name, parameters) decltype(&::name) name = nullptr;
    GELT_LINK_OPERATIONS(GELT_LINK_MEMBER, GELT_LINK_MEMBER)
#undef GELT_LINK_MEMBER
};

// Loads the library at `path` and resolves every operation; the optional ones stay null when
// the library has none. On failure returns nullptr and
// puts into `error` which file failed and why (the loader's or the missing symbol's text).
// The library stays loaded for the life of the process.
const LinkTable* load(const std::string& path, std::string& error);

// c_files/main.so beside the running executable: the library that came with the program,
// never one picked up from wherever the program was started.
std::string default_library_path();

}  // namespace device_link
