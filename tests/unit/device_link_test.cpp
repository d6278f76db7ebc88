// Loading the link library: a complete library gives a table that reaches it, a broken one
// gives a message that names the file and the reason, and the default path does not depend
// on where the program was started.
#include "device_link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace {

TEST(DeviceLink, LoadsEveryOperationOfTheLibrary) {
    std::string error;
    const device_link::LinkTable* link = device_link::load(GELT_FAKE_LINK, error);
    ASSERT_NE(link, nullptr) << error;
    EXPECT_EQ(link->build_server(7, "/dev/null", 9600, 'N', 1, 0, 0, 20000), 1007);
    std::uint16_t words[4] = {};
    ASSERT_EQ(link->read_discrete_64(words, 100), 0);
    EXPECT_EQ(words[3], 103);
    std::uint16_t mode = 0;
    ASSERT_EQ(link->read_time_mode(&mode), 0);
    EXPECT_EQ(mode, 2);
    // A library without the optional operations loads all the same.
    EXPECT_EQ(link->abort_waits, nullptr);
    EXPECT_EQ(link->lock_line, nullptr);
    EXPECT_EQ(link->unlock_line, nullptr);
    EXPECT_EQ(link->set_journal, nullptr);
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
