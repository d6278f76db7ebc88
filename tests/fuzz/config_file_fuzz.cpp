// Fuzz target: any text given as a configuration file is taken or refused with the
// engineer's message (a FileError), never anything else; a file taken is written back as a
// text that reads to the same configuration.
//
// Input: the file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config_file.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    meter_config::Configuration taken;
    try {
        taken = config_file::from_text(text);
    } catch (const config_file::FileError& refused) {
        FUZZ_CHECK(std::string_view(refused.what()).size() > 0);
        return 0;
    }
    // What was taken is a file of its own: written and read again, it is the same.
    const std::string written = config_file::to_text(taken);
    meter_config::Configuration again;
    try {
        again = config_file::from_text(written);
    } catch (const config_file::FileError& refused) {
        std::fprintf(stderr, "written back, refused: %s\n", refused.what());
        std::abort();
    }
    FUZZ_CHECK(config_file::to_text(again) == written);
    FUZZ_CHECK(again.values.size() == taken.values.size());
    return 0;
}
