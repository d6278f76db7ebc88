// The monitor's handle on the device link library (c_files/main.so): a table of the
// library's operations, loaded once at start. Tests point config::c_program at a table of
// their own to count and script calls.
#pragma once

#include <string>

#include "gelt_link.h"

namespace device_link {

struct LinkTable {
    decltype(&::build_server) build_server = nullptr;
    decltype(&::close_connection) close_connection = nullptr;
    decltype(&::read_discrete_output_type) read_discrete_output_type = nullptr;
    decltype(&::read_discrete_output_type32) read_discrete_output_type32 = nullptr;
    decltype(&::read_reg_entry) read_reg_entry = nullptr;
    decltype(&::read_discrete_64) read_discrete_64 = nullptr;
    decltype(&::read_discrete_input) read_discrete_input = nullptr;
    decltype(&::read_discrete_input32) read_discrete_input32 = nullptr;
    decltype(&::read_reg_entry_input) read_reg_entry_input = nullptr;
    decltype(&::write_discrete_output_type) write_discrete_output_type = nullptr;
    decltype(&::write_discrete_output_type32) write_discrete_output_type32 = nullptr;
    decltype(&::write_reg_entry) write_reg_entry = nullptr;
    decltype(&::read_archive) read_archive = nullptr;
    decltype(&::read_date) read_date = nullptr;
    decltype(&::write_date) write_date = nullptr;
    decltype(&::read_time_mode) read_time_mode = nullptr;
    decltype(&::write_time_mode) write_time_mode = nullptr;
    // Optional: null when the library lacks them. lock_line and unlock_line come as a pair
    // (both or neither).
    decltype(&::abort_waits) abort_waits = nullptr;
    decltype(&::lock_line) lock_line = nullptr;
    decltype(&::unlock_line) unlock_line = nullptr;
    decltype(&::set_journal) set_journal = nullptr;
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
