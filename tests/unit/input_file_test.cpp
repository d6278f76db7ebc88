// Files the program reads: only a regular file of bounded size is read, and a FIFO without a
// writer or a device never holds it up; what cannot be read is told with the path and the
// reason in words, for a configuration file as for any other.
#include "input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <string>

#include "config_file.h"

namespace {

class InputFile : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    std::string fifo() const {
        const std::string p = path("fifo.json");
        EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
        return p;
    }
    std::string zero() const {
        const std::string p = path("zero.json");
        EXPECT_EQ(::symlink("/dev/zero", p.c_str()), 0);
        return p;
    }
    std::string of_size(const char* name, std::int64_t size) const {
        QFile f(QString::fromStdString(path(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(size));  // sparse: no disk taken
        return path(name);
    }

    QTemporaryDir dir;
};

TEST_F(InputFile, ReadsOnlyARegularFileOfBoundedSize) {
    const std::string small = of_size("small.json", 3);
    EXPECT_EQ(input_file::read_input(small), std::string(3, '\0'));
    const std::string at_bound = of_size("at-bound.json", input_file::input_limit);
    EXPECT_EQ(input_file::read_input(at_bound).size(),
              static_cast<std::size_t>(input_file::input_limit));

    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {fifo(), "это не файл"},  // no writer: would wait for ever
        {zero(), "это не файл"},  // would never end
        {dir.path().toStdString(), "это не файл"},
        {of_size("large.json", input_file::input_limit + 1), "файл слишком велик: 16777217 байт"},
        {path("missing.json"), "файл не найден"},
        {path("no-folder/missing.json"), "папка не найдена"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            input_file::read_input(c.path);
            ADD_FAILURE() << "read";
        } catch (const input_file::Refused& e) {
            EXPECT_EQ(e.reason(), c.reason);
            EXPECT_EQ(std::string(e.what()), c.path + ": " + c.reason);
        }
        EXPECT_EQ(input_file::refusal(c.path, false), c.reason);
        // The configuration file says the same, after its path.
        try {
            config_file::load(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const config_file::FileError& e) {
            EXPECT_EQ(std::string(e.what()), c.path + ": Не удалось открыть файл: " + c.reason);
        }
    }
    EXPECT_EQ(input_file::refusal(path("missing.json"), true), std::nullopt);
    EXPECT_EQ(input_file::refusal(small, false), std::nullopt);
}

TEST_F(InputFile, ReasonsAreWords) {
    EXPECT_EQ(input_file::reason(ENOSPC), "диск заполнен");
    EXPECT_EQ(input_file::reason(EACCES), "нет доступа");
    EXPECT_EQ(input_file::reason(ENOENT, path("x")), "файл не найден");
    EXPECT_EQ(input_file::reason(ENOENT, path("no/x")), "папка не найдена");
    EXPECT_EQ(input_file::reason(EISDIR), "это не файл");
    EXPECT_EQ(input_file::reason(QFileDevice::ResourceError), "диск заполнен");
    EXPECT_EQ(input_file::reason(QFileDevice::PermissionsError), "нет доступа");
    // No system text, whatever the number.
    EXPECT_EQ(input_file::reason(12345), "ошибка ввода-вывода (код 12345)");
}

}  // namespace
