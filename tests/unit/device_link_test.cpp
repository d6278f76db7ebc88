// Loading the link library: a complete library gives a table that reaches it, a broken one
// gives a message that names the file and the reason, and the default path does not depend
// on where the program was started.
#include "device_link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace {

// Calls an operation with zeros and null pointers (the stand-in looks at no argument).
template <class... Arguments>
int call_with_nothing(int (*operation)(Arguments...)) {
    return operation(Arguments{}...);
}

TEST(DeviceLink, LoadsEveryOperationOfTheLibrary) {
    std::string error;
    const device_link::LinkTable* link = device_link::load(GELT_FAKE_LINK, error);
    ASSERT_NE(link, nullptr) << error;
    // Every member reaches the library's function of its own name (the stand-in answers with
    // 1000 plus the operation's place in the table); a library without the optional
    // operations loads all the same, with those members null.
    int place = 0;
#define GELT_CHECK(name, parameters) \
    EXPECT_EQ(call_with_nothing(link->name), 1000 + place++) << #name;
#define GELT_CHECK_ABSENT(name, parameters)  \
    EXPECT_EQ(link->name, nullptr) << #name; \
    ++place;
    GELT_LINK_OPERATIONS(GELT_CHECK, GELT_CHECK_ABSENT)
#undef GELT_CHECK
#undef GELT_CHECK_ABSENT
    EXPECT_EQ(place, 23);
    // Loading the same library again hands out the same table.
    EXPECT_EQ(device_link::load(GELT_FAKE_LINK, error), link);
}

TEST(DeviceLink, AFailedLoadSaysWhichFileAndWhy) {
    struct Case {
        std::string path;
        std::string why;
    } cases[] = {
        {"/nonexistent/c_files/main.so", "No such file"},
        {GELT_FAKE_LINK_PARTIAL, "read_time_mode"},
        {__FILE__, "ELF"},  // not a shared object: the loader's own words
        {"", "empty path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(device_link::load(c.path, error), nullptr);
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

TEST(DeviceLink, DefaultPathIsBesideTheExecutableWhateverTheWorkingDirectory) {
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string dir(exe);
    dir.erase(dir.rfind('/') + 1);

    char cwd[PATH_MAX] = {};
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir("/"), 0);
    const std::string path = device_link::default_library_path();
    ASSERT_EQ(chdir(cwd), 0);

    EXPECT_EQ(path, dir + "c_files/main.so");
}

#ifdef GELT_HAVE_LINK_LIBRARY
// What main() does at start, with the library the build put beside the programs.
TEST(DeviceLink, TheBuiltLibraryBesideTheProgramLoads) {
    std::string error;
    const device_link::LinkTable* link =
        device_link::load(device_link::default_library_path(), error);
    ASSERT_NE(link, nullptr) << error;
    std::uint16_t word = 0;
    EXPECT_EQ(link->read_discrete_output_type(&word, 0), -1);  // no connection yet
    EXPECT_NE(link->abort_waits, nullptr);
    EXPECT_NE(link->lock_line, nullptr);
    EXPECT_NE(link->unlock_line, nullptr);
    EXPECT_NE(link->set_journal, nullptr);
}
#endif

}  // namespace
