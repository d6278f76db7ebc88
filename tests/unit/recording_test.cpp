// The recording's file: its exact lines, a write that fails partway, places that take
// nothing, and a recorder killed while it writes.
#include "recording.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTime>
#include <array>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "archive_export.h"
#include "full_disk.h"

namespace {

using recording::Cause;
using recording::File;
using recording::WriteError;

std::string bytes_of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    if (at != text.size()) lines.push_back("<unfinished>" + text.substr(at));
    return lines;
}

using test_support::FullDisk;

const std::vector<std::string> header{"Дата и время", "a;b", "Канал 1"};
std::vector<std::string> row(int n) {
    return {"01/02/24 10:00:00.000", std::to_string(n), "x"};
}

// A channel's values as a round hands them over.
measure::ChannelValues values_of(std::array<const char*, 8> texts, std::uint16_t state) {
    measure::ChannelValues v;
    for (std::size_t r = 0; r < texts.size(); ++r) v.texts[r] = QString::fromUtf8(texts[r]);
    v.state = state;
    v.abnormal = state != 0;
    return v;
}

// The lines of the files written so far, byte for byte: a new column may only follow them.
TEST(Recording, TheMeasurementsFileKeepsItsHeaderAndRowsByteForByte) {
    const int four[] = {1, 2, 3, 4};
    QTemporaryDir dir;
    const QString path = dir.filePath("m.csv");
    { File f(path.toStdString(), recording::measurement_header(four)); }
    EXPECT_EQ(bytes_of(path),
              archive_export::to_cp1251(
                  "Дата и время;"
                  "Канал 1: Расход, м3/ч;Канал 1: Скорость пот, м/с;Канал 1: V+, м3;"
                  "Канал 1: V-, м3;Канал 1: Vсум, м3;Канал 1: Скорость УЗС, км/с;"
                  "Канал 1: Разн. вр. пролета, мкс;Канал 1: Полусумма, мкс;"
                  "Канал 2: Расход, м3/ч;Канал 2: Скорость пот, м/с;Канал 2: V+, м3;"
                  "Канал 2: V-, м3;Канал 2: Vсум, м3;Канал 2: Скорость УЗС, км/с;"
                  "Канал 2: Разн. вр. пролета, мкс;Канал 2: Полусумма, мкс;"
                  "Канал 3: Расход, м3/ч;Канал 3: Скорость пот, м/с;Канал 3: V+, м3;"
                  "Канал 3: V-, м3;Канал 3: Vсум, м3;Канал 3: Скорость УЗС, км/с;"
                  "Канал 3: Разн. вр. пролета, мкс;Канал 3: Полусумма, мкс;"
                  "Канал 4: Расход, м3/ч;Канал 4: Скорость пот, м/с;Канал 4: V+, м3;"
                  "Канал 4: V-, м3;Канал 4: Vсум, м3;Канал 4: Скорость УЗС, км/с;"
                  "Канал 4: Разн. вр. пролета, мкс;Канал 4: Полусумма, мкс;"
                  "Канал 1: Состояние канала;Канал 2: Состояние канала;"
                  "Канал 3: Состояние канала;Канал 4: Состояние канала\r\n"));

    const int two[] = {1, 2};
    const measure::ChannelValues read[] = {
        values_of(
            {"12.50000", "-0.5000", "12.5", "-2.25", "10.2500", "1.50000", "0.12500", "55.50000"},
            2048),
        values_of({"nan", "0.0000", "0.0", "0.0", "0.0000", "1.45000", "-0.00100", "60.00000"}, 0),
    };
    const std::int64_t ms = QDateTime(QDate(2024, 3, 25), QTime(14, 5, 7, 250)).toMSecsSinceEpoch();
    const std::vector<std::string> r = recording::measurement_row(ms, read);
    EXPECT_EQ(r.size(), recording::measurement_header(two).size());
    EXPECT_EQ(recording::csv_line(r),
              "25/03/24 14:05:07.250;12.50000;-0.5000;12.5;-2.25;10.2500;1.50000;0.12500;55.50000;"
              "nan;0.0000;0.0;0.0;0.0000;1.45000;-0.00100;60.00000;2048;0\r\n");
}

TEST(Recording, HeaderAndRowsAreTheTabsColumnsInTheArchiveEncoding) {
    const int channels[] = {1, 3};
    const std::vector<std::string> h = recording::measurement_header(channels);
    ASSERT_EQ(h.size(), 1U + 2 * 8 + 2);
    EXPECT_EQ(h[0], "Дата и время");
    EXPECT_EQ(h[1], "Канал 1: Расход, м3/ч");
    EXPECT_EQ(h[8], "Канал 1: Полусумма, мкс");
    EXPECT_EQ(h[9], "Канал 3: Расход, м3/ч");
    EXPECT_EQ(h[17], "Канал 1: Состояние канала");
    EXPECT_EQ(h[18], "Канал 3: Состояние канала");

    const std::array<const char*, 8> one_texts{"12.50000", "1.2500",  "12.5",    "-2.25",
                                               "10.2500",  "1.50000", "0.12500", "55.50000"};
    const measure::ChannelValues one = values_of(one_texts, 0x0800);
    measure::ChannelValues three = one;
    three.texts[0] = QStringLiteral("-3.00000");
    three.state = 0;
    const measure::ChannelValues both[] = {one, three};
    const std::vector<std::string> r = recording::measurement_row(0, both);
    ASSERT_EQ(r.size(), h.size());
    EXPECT_TRUE(QRegularExpression(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d$)")
                    .match(QString::fromStdString(r[0]))
                    .hasMatch())
        << r[0];
    EXPECT_EQ(std::vector(r.begin() + 1, r.begin() + 9),
              std::vector<std::string>(one_texts.begin(), one_texts.end()));
    EXPECT_EQ(r[9], "-3.00000");
    EXPECT_EQ(r[17], "2048");
    EXPECT_EQ(r[18], "0");

    QTemporaryDir dir;
    const QString path = dir.filePath("r.csv");
    {
        File f(path.toStdString(), header);
        f.append(row(1));
        f.append(row(2));
        EXPECT_EQ(f.rows(), 2);
    }
    EXPECT_EQ(bytes_of(path), archive_export::to_cp1251("Дата и время;\"a;b\";Канал 1\r\n"
                                                        "01/02/24 10:00:00.000;1;x\r\n"
                                                        "01/02/24 10:00:00.000;2;x\r\n"));
}

// A disk that fills up mid-row: the file is cut back to its last whole row, says why, and
// takes no row after that.
TEST(Recording, AFailedWriteKeepsEveryWholeRowAndTakesNoMore) {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.csv");
    const std::size_t header_bytes = recording::csv_line(header).size();
    const std::size_t row_bytes = recording::csv_line(row(1)).size();
    {
        File f(path.toStdString(), header);
        FullDisk full(header_bytes + 2 * row_bytes + row_bytes / 2);
        f.append(row(1));
        f.append(row(2));
        try {
            f.append(row(3));
            FAIL() << "the third row fit";
        } catch (const WriteError& e) {
            EXPECT_EQ(e.cause(), Cause::too_large);
        }
        EXPECT_TRUE(f.failed());
        EXPECT_EQ(f.failure(), Cause::too_large);
        EXPECT_EQ(f.rows(), 2);
        EXPECT_THROW(f.append(row(4)), WriteError);
    }
    const std::vector<std::string> lines = lines_of(bytes_of(path));
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[2], "01/02/24 10:00:00.000;2;x");
}

// Where nothing can be written, the file is refused at its making, with the reason.
TEST(Recording, APlaceThatTakesNothingIsRefusedAtTheStart) {
    QTemporaryDir dir;
    struct Case {
        std::string path;
        Cause cause;
    };
    std::vector<Case> cases{
        {"/dev/full", Cause::no_space},
        {dir.filePath("no/such/folder.csv").toStdString(), Cause::no_folder},
        {dir.path().toStdString(), Cause::no_access},  // a folder
    };
    const QString locked = dir.filePath("locked");
    QDir().mkdir(locked);
    ::chmod(QFile::encodeName(locked).constData(), 0555);
    if (::geteuid() != 0) cases.push_back({(locked + "/r.csv").toStdString(), Cause::no_access});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            File f(c.path, header);
            ADD_FAILURE() << "made";
        } catch (const WriteError& e) {
            EXPECT_EQ(e.cause(), c.cause) << e.what();
        }
    }
    // A place no one may write, whatever the user: refused, whichever way the system says it.
    EXPECT_THROW(File("/proc/gelt-recording.csv", header), WriteError);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
}

// A recorder killed at any moment, as often as not inside a write, leaves a file of whole
// lines: the header and rows 1 to N in order.
TEST(Recording, ARecorderKilledWhileWritingLeavesOnlyWholeLines) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("killed.csv").toStdString();
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_ends[0]);
        File f(path, header);
        for (int n = 1;; ++n) {
            f.append(row(n));
            if (n % 100 == 0 && ::write(pipe_ends[1], "x", 1) != 1) ::_exit(1);
        }
    }
    ::close(pipe_ends[1]);
    char got[25];
    std::size_t taken = 0;
    while (taken < sizeof got) {
        const ssize_t n = ::read(pipe_ends[0], got, sizeof got - taken);
        ASSERT_GT(n, 0);
        taken += static_cast<std::size_t>(n);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipe_ends[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const std::string text = bytes_of(QString::fromStdString(path));
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n") << "the last line is unfinished";
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_GE(lines.size(), 1U + 2500);
    EXPECT_EQ(lines[0], recording::csv_line(header).substr(0, lines[0].size()));
    for (std::size_t n = 1; n < lines.size(); ++n)
        ASSERT_EQ(lines[n], "01/02/24 10:00:00.000;" + std::to_string(n) + ";x") << "line " << n;
}

}  // namespace
