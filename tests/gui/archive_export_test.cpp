// Archive export files: their exact bytes, the replacement that never loses the old file,
// and "Сохранить архив" on the tab: which rows, the questions and the messages.
#include "archive_export.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <csignal>
#include <string>
#include <vector>

#include "archive_meter.h"
#include "archive_table.h"
#include "archives.h"
#include "dialogs.h"
#include "full_disk.h"
#include "qt_print.h"

using archive_export::ExportError;
using archive_test::ArchiveMeter;
using archive_test::idle;
using archive_test::seconds_of;
using archive_test::wait_for;
using Call = dialogs::Recorder::Call;
using Kind = dialogs::Recorder::Kind;

namespace {

std::string bytes_of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
}

void put(const QString& path, const std::string& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

using test_support::FullDisk;

const std::string old_file = "old file\r\nwhich must survive\r\n";

TEST(ExportText, ADoseLineAndAHeaderAreTheseBytes) {
    const archives::ExportRow dose{std::int64_t{1},
                                   std::int64_t{1},
                                   std::string("01/02/24 10:00:00"),
                                   std::string("01/02/24 10:05:30"),
                                   std::string("00:05:30"),
                                   2.5,
                                   archives::round_volume(2.498f)};
    const std::string_view header[] = {"№ записи", "Время смены", "Режим"};
    const std::string text =
        archive_export::to_cp1251(archive_export::csv_text(header, std::span(&dose, 1)));
    EXPECT_EQ(text,
              "\xB9 \xE7\xE0\xEF\xE8\xF1\xE8;\xC2\xF0\xE5\xEC\xFF \xF1\xEC\xE5\xED\xFB;"
              "\xD0\xE5\xE6\xE8\xEC\r\n"
              "1;1;01/02/24 10:00:00;01/02/24 10:05:30;00:05:30;2.5;2.498\r\n");
}

TEST(ExportText, FieldsAreQuotedOnlyWhenTheyMustBe) {
    const struct {
        std::string field, written;
    } cases[] = {
        {"Архивная запись отсутствует", "Архивная запись отсутствует"},
        {"", ""},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"line\nfeed", "\"line\nfeed\""},
    };
    for (const auto& c : cases) EXPECT_EQ(archive_export::csv_field(c.field), c.written);
}

TEST(ExportText, TextWindows1251CannotHoldIsRefused) {
    EXPECT_EQ(archive_export::to_cp1251("Ёё №1 €"), "\xA8\xB8 \xB9\x31 \x88");
    EXPECT_THROW(archive_export::to_cp1251("✓"), ExportError);
    EXPECT_THROW(archive_export::to_cp1251("\xFF"), ExportError) << "not UTF-8";
}

TEST(ReplaceFile, ReplacesTheFileAndKeepsItsPermissions) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.csv");
    put(path, old_file);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    archive_export::replace_file(path.toStdString(), "new");
    EXPECT_EQ(bytes_of(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.csv"});
}

// A write that fails half-way leaves the old file byte for byte and nothing else behind.
TEST(ReplaceFile, AFailedWriteLeavesTheOldFileAsItWas) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.csv");
    put(path, old_file);
    {
        FullDisk full(100);
        EXPECT_THROW(archive_export::replace_file(path.toStdString(), std::string(4096, 'x')),
                     ExportError);
    }
    EXPECT_EQ(bytes_of(path), old_file);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.csv"});
    EXPECT_THROW(
        archive_export::replace_file(dir.filePath("no/such/folder.csv").toStdString(), "x"),
        ExportError);
    EXPECT_THROW(archive_export::replace_file(dir.path().toStdString(), "x"), ExportError);
}

class SaveArchive : public ::testing::Test {
  protected:
    void read(int k) {
        tab.archive_notebook->setCurrentIndex(k - 1);
        QTest::mouseClick(tab.form.read_button, Qt::LeftButton);
        ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    }
    void save(const QString& path) {
        dialogs_.choose_files({path});
        QTest::mouseClick(tab.form.save_button, Qt::LeftButton);
    }
    std::vector<std::string> lines(const QString& path) {
        std::vector<std::string> out;
        const std::string text = bytes_of(path);
        std::size_t at = 0;
        for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            out.push_back(text.substr(at, end - at));
        EXPECT_EQ(at, text.size()) << "every line ends in CR LF";
        return out;
    }

    ArchiveMeter m;
    dialogs::Recorder dialogs_;
    archives::Tab4 tab{nullptr};
    QTemporaryDir dir;
};

TEST_F(SaveArchive, BeforeAnyReadingTheFileHoldsTheHeaderAlone) {
    save(dir.filePath("hourly"));  // the extension comes by itself
    const QString path = dir.filePath("hourly.csv");
    EXPECT_EQ(lines(path).size(), 1U);
    EXPECT_EQ(archive_export::to_cp1251(archive_export::csv_text(archives::export_header(0), {})),
              bytes_of(path));
    EXPECT_EQ(dialogs_.calls(), (std::vector<Call>{{Kind::save_file, "Сохранить архив", ""},
                                                   {Kind::info, "Информация", "Архив сохранен"}}));
}

// Empty records are shown in every archive but exported only from the free-interval one.
TEST_F(SaveArchive, EmptyRecordsAreExportedOnlyFromTheFreeIntervalArchive) {
    m.add_interval(0, "01/01/24 00:00:00");
    m.add_interval(0, "01/01/24 02:00:00");
    m.add_interval(3, "01/01/24 00:00:00");
    m.add_interval(3, "01/01/24 00:12:00");
    const std::uint32_t t = seconds_of("01/02/24 10:00:00");
    m.add_dose(4, t, t + 330, 2.5f, 2.498f, 0);
    m.add_empty(4);
    m.add_dose(4, t + 3600, t + 3600 + 60, 1.0f, 1.0f, 0);
    tab.textvariable_from = "01/01/24 00:00:00";
    tab.textvariable_to = "01/01/24 00:18:00";
    tab.textvariable_count_dose = "3";
    const struct {
        int k;
        int rows;
        std::vector<int> exported;  // table rows found in the file, counted from 0
    } cases[] = {{1, 1, {0}}, {4, 3, {0, 1, 2}}, {5, 3, {0, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        read(c.k);
        ASSERT_EQ(tab.form.model->rowCount(), c.rows);
        const QString path = dir.filePath(QStringLiteral("k%1.csv").arg(c.k));
        save(path);
        const auto file = lines(path);
        ASSERT_EQ(file.size(), c.exported.size() + 1);
        for (std::size_t i = 0; i < c.exported.size(); ++i) {
            QStringList cells = tab.form.model->row(c.exported[i]);
            EXPECT_EQ(file[i + 1], archive_export::to_cp1251(cells.join(';').toStdString()));
        }
    }
    EXPECT_EQ(lines(dir.filePath("k5.csv"))[1],
              "1;1;01/02/24 10:00:00;01/02/24 10:05:30;00:05:30;2.5;2.498");
    EXPECT_EQ(lines(dir.filePath("k4.csv"))[2],
              archive_export::to_cp1251(
                  QStringList(16, "Архивная запись отсутствует").join(';').toStdString()));
}

TEST_F(SaveArchive, AnsweringNoLeavesTheFileUntouched) {
    const QString path = dir.filePath("old.csv");
    put(path, old_file);
    dialogs_.answer({false});
    save(path);
    EXPECT_EQ(bytes_of(path), old_file);
    EXPECT_EQ(
        dialogs_.calls(),
        (std::vector<Call>{{Kind::save_file, "Сохранить архив", ""},
                           {Kind::question, "Предупреждение", "Файл существует. Перезаписать ?"}}));

    dialogs_.clear();
    save("");  // cancelled
    EXPECT_EQ(dialogs_.calls(), (std::vector<Call>{{Kind::save_file, "Сохранить архив", ""}}));
}

TEST_F(SaveArchive, AFailedWriteSaysSoAndKeepsTheOldFile) {
    for (int i = 0; i < 40; ++i)
        m.add_interval(0, registers::date_text(seconds_of("01/01/24 00:00:00") + 3600 * i).c_str());
    tab.textvariable_from = "01/01/24 00:00:00";
    tab.textvariable_to = "02/01/24 16:00:00";
    read(1);
    ASSERT_EQ(tab.data_archive02.size(), 40U);
    const QString path = dir.filePath("old.csv");
    put(path, old_file);
    dialogs_.clear();
    dialogs_.answer({true});
    {
        FullDisk full(1000);
        save(path);
    }
    EXPECT_EQ(bytes_of(path), old_file);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.csv"});
    EXPECT_EQ(dialogs_.calls(),
              (std::vector<Call>{
                  {Kind::save_file, "Сохранить архив", ""},
                  {Kind::question, "Предупреждение", "Файл существует. Перезаписать ?"},
                  {Kind::error, "Ошибка",
                   "Ошибка сохранения файла\n" + path + ": файл достиг предельного размера"}}));
    // With room on the disk the same save replaces it.
    dialogs_.answer({true});
    save(path);
    EXPECT_EQ(lines(path).size(), 41U);
}

}  // namespace
