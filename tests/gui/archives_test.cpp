// The archive tab against the virtual meter: what a reading asks for and shows, what it
// refuses, how it ends (complete, cancelled, failed, the tab left, another sub-tab), the last
// write times, the clearing commands and the forms.
#include "archives.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <string>
#include <vector>

#include "archive_meter.h"
#include "archive_table.h"
#include "dialogs.h"
#include "qt_print.h"
#include "tab_index.h"

using archive_test::ArchiveGate;
using archive_test::ArchiveMeter;
using archive_test::idle;
using archive_test::seconds_of;
using archive_test::wait_for;
using archives::Tab4;
using Call = dialogs::Recorder::Call;
using Kind = dialogs::Recorder::Kind;

namespace {

const QString no_entry = QStringLiteral("Архивная запись отсутствует");

class ArchiveTab : public ::testing::Test {
  protected:
    void select(int k) { tab.archive_notebook->setCurrentIndex(k - 1); }
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Reads on sub-tab k and waits for the reading to end.
    void read(int k, int wait_ms = 10000) {
        if (tab.tab_archive() != k) select(k);
        click(tab.form.read_button);
        ASSERT_TRUE(wait_for([&] { return idle(tab); }, wait_ms));
    }
    int rows() const { return tab.form.model->rowCount(); }
    QString progress() const { return tab.form.progress->text(); }
    void set_dates(const char* from, const char* to) {
        tab.textvariable_from = QString::fromUtf8(from);
        tab.textvariable_to = QString::fromUtf8(to);
    }
    void set_entries(int k, const char* first, const char* count) {
        tab.textvariable_first_entry = QString::fromUtf8(first);
        select(k);
        tab.form.count->setText(QString::fromUtf8(count));
        tab.form.count->textEdited(tab.form.count->text());
    }

    ArchiveMeter m;
    dialogs::Recorder dialogs_;
    Tab4 tab{nullptr};
};

TEST_F(ArchiveTab, ByDateReadingsAskForEveryIntervalBetweenTheDates) {
    m.add_interval(0, "01/01/24 10:00:00", 2.5f);
    m.add_interval(0, "01/01/24 11:00:00", 0.00005f);
    const struct {
        int k;
        const char* from;
        const char* to;
        std::vector<std::string> asked;
    } cases[] = {
        {1, "01/01/24 10:00:00", "01/01/24 11:00:00", {"01/01/24 10:00:00"}},
        {1, "01/01/24 10:00:00", "01/01/24 12:00:00", {"01/01/24 10:00:00", "01/01/24 11:00:00"}},
        {1, "01/01/24 10:00:00", "01/01/24 10:00:00", {"01/01/24 10:00:00"}},
        {2, "01/01/24 00:00:00", "03/01/24 12:00:00", {"01/01/24 00:00:00", "02/01/24 00:00:00"}},
        // Thirty-day months for the count, calendar months for the dates.
        {3, "01/01/24 00:00:00", "01/03/24 00:00:00", {"01/01/24 00:00:00", "01/02/24 00:00:00"}},
        {3, "01/01/24 00:00:00", "29/02/24 00:00:00", {"01/01/24 00:00:00"}},
        {3,
         "31/01/24 00:00:00",
         "31/05/24 00:00:00",
         {"31/01/24 00:00:00", "29/02/24 00:00:00", "31/03/24 00:00:00", "30/04/24 00:00:00"}},
        {4,
         "01/01/24 00:00:00",
         "01/01/24 00:18:00",
         {"01/01/24 00:00:00", "01/01/24 00:06:00", "01/01/24 00:12:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sub-tab " << c.k << ", " << c.from << " .. " << c.to);
        m.meter.clear_logs();
        set_dates(c.from, c.to);
        read(c.k);
        EXPECT_EQ(m.asked_dates(), c.asked);
        for (const auto& ask : m.asks()) EXPECT_EQ(ask.archive, c.k - 1);
        EXPECT_EQ(rows(), static_cast<int>(c.asked.size()));
        EXPECT_EQ(progress(), "Чтение завершено");
        EXPECT_FALSE(tab.form.cancel_button->isEnabled());
    }
    EXPECT_TRUE(dialogs_.calls().empty());

    // The hourly records themselves, numbered from 1; shown and kept for export.
    set_dates("01/01/24 10:00:00", "01/01/24 12:00:00");
    read(1);
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(
        tab.form.model->row(0).mid(0, 5),
        (QStringList{"1", "01/01/24 10:00:00", "0000000000000000b", "0000000000000000b", "2.5"}));
    EXPECT_EQ(
        tab.form.model->row(1).mid(0, 5),
        (QStringList{"2", "01/01/24 11:00:00", "0000000000000000b", "0000000000000000b", "5e-05"}));
    EXPECT_EQ(tab.data_archive02.size(), 2U);
}

TEST_F(ArchiveTab, FreeIntervalReadsUpTo14400RecordsAndRefusesMore) {
    select(4);
    set_dates("01/01/24 00:00:00", "01/03/24 00:00:00");  // 60 days
    tab.textvariable_period = "360";
    read(4, 240000);
    const auto dates = m.asked_dates();
    ASSERT_EQ(dates.size(), 14400U);
    EXPECT_EQ(dates.back(), "29/02/24 23:54:00");
    EXPECT_EQ(rows(), 14400);
    EXPECT_EQ(tab.form.model->cell(14399, 0), no_entry);
    EXPECT_EQ(tab.data_archive3.size(), 14400U) << "empty free-interval records are exported";
    EXPECT_EQ(progress(), "Чтение завершено");
    EXPECT_TRUE(dialogs_.calls().empty());

    m.meter.clear_logs();
    tab.textvariable_period = "359";  // 14 440 records
    read(4);
    EXPECT_TRUE(m.asks().empty());
    EXPECT_EQ(dialogs_.calls(),
              (std::vector<Call>{{Kind::info, "Ошибка", "Слишком большое время считывания"}}));
    EXPECT_EQ(rows(), 14400) << "a refused reading leaves the last one's rows";
    EXPECT_EQ(tab.data_archive3.size(), 14400U);
}

TEST_F(ArchiveTab, RefusedRequestsSayWhyAndReadNothing) {
    const QString outside = QStringLiteral("Запрашиваемые записи находятся за пределами архива");
    const struct {
        int k;
        const char* from;
        const char* to;
        const char* period;
        const char* first;
        const char* count;
        QString message;
    } cases[] = {
        {1, "31/02/24 00:00:00", "01/03/24 00:00:00", "", "", "", "Дата 1 введена неверно"},
        {2, "01/02/24 00:00:00", "1/03/24 00:00:00", "", "", "", "Дата 2 введена неверно"},
        {3, "01/03/24 00:00:00", "01/02/24 00:00:00", "", "", "", "Дата 'До' меньше даты 'От'"},
        {4, "01/03/24 00:00:00", "01/03/24 01:00:00", "6 мин", "", "", "Неверно введен интервал"},
        {4, "01/03/24 00:00:00", "01/03/24 01:00:00", "0", "", "", "Неверно введен интервал"},
        {4, "01/03/24 00:00:00", "01/03/24 01:00:00", "-360", "", "", "Неверно введен интервал"},
        {7, "", "", "", "1", "60", outside},
        {7, "", "", "", "60", "0", outside},
        {8, "", "", "", "1", "512", outside},
        {5, "", "", "", "-1", "3", outside},
        {6, "", "", "", "0", "-5", outside},
        {5, "", "", "", "1.5", "3", "Неверно введен номер записи"},
        {8, "", "", "", "0", "всё", "Неверно введено количество записей"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sub-tab " << c.k << " " << c.message.toStdString());
        dialogs_.clear();
        if (c.k <= 4) {
            set_dates(c.from, c.to);
            if (c.k == 4) tab.textvariable_period = QString::fromUtf8(c.period);
            select(c.k);
        } else {
            set_entries(c.k, c.first, c.count);
        }
        read(c.k);
        EXPECT_EQ(dialogs_.calls(), (std::vector<Call>{{Kind::error, "Ошибка", c.message}}));
        EXPECT_TRUE(tab.form.read_button->isEnabled());
        EXPECT_FALSE(tab.form.cancel_button->isEnabled());
        EXPECT_EQ(progress(), "Пусто...");
    }
    EXPECT_TRUE(m.asks().empty());
}

TEST_F(ArchiveTab, EntryReadingsAskForTheirEntriesUpToTheArchiveSize) {
    const struct {
        int k;
        const char* choice;
        const char* first;
        const char* count;
        int archive;
    } cases[] = {
        {7, "", "59", "1", 13},  {7, "", "0", "60", 13}, {8, "", "511", "1", 14},
        {8, "", "0", "512", 14}, {5, "№3", "2", "3", 6}, {6, "Дискр. выход", "0", "2", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "sub-tab " << c.k << ", " << c.first << " + " << c.count);
        m.meter.clear_logs();
        set_entries(c.k, c.first, c.count);
        if (c.k == 5) tab.textvariable_dose_channel = QString::fromUtf8(c.choice);
        if (c.k == 6) tab.textvariable_ns_archive = QString::fromUtf8(c.choice);
        read(c.k);
        const auto asks = m.asks();
        const int first = std::stoi(c.first), count = std::stoi(c.count);
        ASSERT_EQ(static_cast<int>(asks.size()), count);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(asks[static_cast<std::size_t>(i)].archive, c.archive);
            EXPECT_EQ(asks[static_cast<std::size_t>(i)].mode, 0);
            EXPECT_EQ(asks[static_cast<std::size_t>(i)].entry, first + i);
        }
        EXPECT_EQ(rows(), count);
        EXPECT_EQ(tab.form.model->cell(count - 1, 0), no_entry);
        EXPECT_EQ(progress(), "Чтение завершено");
    }
    EXPECT_TRUE(dialogs_.calls().empty());
}

// Every attempt of the fifth record fails: the four rows before it stay, in the table and
// for export, and the box names the kind of reading.
TEST_F(ArchiveTab, AFailureAtTheFifthRecordKeepsTheFourRowsBefore) {
    const std::uint32_t day = seconds_of("01/02/24 00:00:00");
    for (int i = 0; i < 6; ++i)
        m.add_dose(4, day + 600 * static_cast<std::uint32_t>(i),
                   day + 600 * static_cast<std::uint32_t>(i) + 330, 2.5f, 2.498f, 0);
    for (int i = 0; i < 6; ++i)
        m.add_interval(0, registers::date_text(seconds_of("01/01/24 00:00:00") + 3600 * i).c_str());
    config::number_of_retries = 3;
    const struct {
        int k;
        QString message;
    } cases[] = {{5, "Ошибка чтения архива"}, {1, "Ошибка чтения"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        ArchiveGate gate;
        gate.fail_from(5);
        dialogs_.clear();
        if (c.k == 5) {
            set_entries(5, "0", "6");
        } else {
            set_dates("01/01/24 00:00:00", "01/01/24 06:00:00");
        }
        read(c.k);
        EXPECT_EQ(gate.calls(), 4 + 3) << "three attempts at the fifth record";
        EXPECT_EQ(dialogs_.calls(), (std::vector<Call>{{Kind::error, "Ошибка", c.message}}));
        EXPECT_EQ(rows(), 4);
        EXPECT_EQ(tab.export_list(c.k).size(), 4U);
        EXPECT_EQ(progress(), "Чтение 66 %");
        EXPECT_TRUE(tab.form.read_button->isEnabled());
        EXPECT_FALSE(tab.form.cancel_button->isEnabled());
    }
}

// "Отмена" takes effect after the record in progress, whose row still comes; the progress
// text stays and nothing is said.
TEST_F(ArchiveTab, CancelLetsTheRecordInProgressCompleteAndKeepsTheProgressText) {
    for (int i = 0; i < 10; ++i)
        m.add_dose(5, 1000u + 10u * static_cast<unsigned>(i),
                   1005u + 10u * static_cast<unsigned>(i), 1.0f, 1.0f, 1);
    set_entries(5, "0", "50");
    tab.textvariable_dose_channel = "№2";
    ArchiveGate gate;
    gate.hold_at(3);
    click(tab.form.read_button);
    EXPECT_FALSE(tab.form.read_button->isEnabled());
    EXPECT_TRUE(tab.form.cancel_button->isEnabled());
    ASSERT_TRUE(wait_for([&] { return gate.held() == 3; }));
    click(tab.form.cancel_button);
    EXPECT_TRUE(tab.form.read_button->isEnabled());
    EXPECT_FALSE(tab.form.cancel_button->isEnabled());
    gate.release();
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(gate.calls(), 3);
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(tab.form.model->cell(2, 0), "3");
    EXPECT_EQ(tab.data_archive47.size(), 3U);
    EXPECT_EQ(progress(), "Чтение 4 %");
    EXPECT_TRUE(dialogs_.calls().empty());
}

// Leaving the tab (the main window runs change_tab_archives) ends the reading after its
// record in progress, without a word, and the dates start again from 01/01/70.
TEST_F(ArchiveTab, LeavingTheTabEndsTheReadingSilentlyAndResetsTheDates) {
    set_dates("01/01/24 00:00:00", "05/01/24 00:00:00");
    ArchiveGate gate;
    gate.hold_at(3);
    gate.fail_from(3);  // and the record in progress fails: still nothing is said
    click(tab.form.read_button);
    ASSERT_TRUE(wait_for([&] { return gate.held() == 3; }));
    config::tab_num = tab_index::measurements;
    tab.change_tab_archives();
    gate.release();
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(gate.calls(), 3);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(progress(), "Чтение 2 %");
    EXPECT_EQ(tab.textvariable_from.text(), "01/01/70 00:00:00");
    EXPECT_EQ(tab.textvariable_to.text(), "01/01/70 00:00:00");
    EXPECT_EQ(tab.form.from->text(), "01/01/70 00:00:00");
    EXPECT_TRUE(dialogs_.calls().empty());
}

// Another sub-tab builds a new form: the reading is cancelled, its record in progress still
// reaches the export list, and the new table stays empty.
TEST_F(ArchiveTab, AnotherSubTabCancelsTheReadingAndItsRowsStayForExport) {
    for (int i = 0; i < 10; ++i) m.add_dose(4, 1000u, 1010u, 1.0f, 1.0f, 0);
    set_entries(5, "0", "10");
    ArchiveGate gate;
    gate.hold_at(3);
    click(tab.form.read_button);
    ASSERT_TRUE(wait_for([&] { return gate.held() == 3; }));
    select(6);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(progress(), "Пусто...");
    // A reading started now follows the record in progress.
    set_entries(6, "0", "2");
    click(tab.form.read_button);
    EXPECT_FALSE(tab.form.read_button->isEnabled());
    gate.release();
    ASSERT_TRUE(wait_for([&] { return idle(tab) && progress() == "Чтение завершено"; }));
    EXPECT_EQ(tab.data_archive47.size(), 3U);
    EXPECT_EQ(rows(), 2);
    const auto asks = m.asks();
    ASSERT_EQ(asks.size(), 5U);
    EXPECT_EQ(asks[2].archive, 4);
    EXPECT_EQ(asks[3].archive, 8);
    EXPECT_TRUE(dialogs_.calls().empty());
}

// The step of a free-interval reading is the reading period as it stands after each record;
// a period that is no longer a number ends the reading.
TEST_F(ArchiveTab, TheReadingPeriodMayChangeWhileTheReadingRuns) {
    select(4);
    set_dates("01/01/24 00:00:00", "01/01/24 01:00:00");
    tab.textvariable_period = "360";
    ArchiveGate gate;
    gate.hold_at(2);
    click(tab.form.read_button);
    ASSERT_TRUE(wait_for([&] { return gate.held() == 2; }));
    tab.textvariable_period = "720";
    gate.hold_at(3);
    gate.release();
    ASSERT_TRUE(wait_for([&] { return gate.held() == 3; }));
    tab.textvariable_period = "шесть";
    gate.release();
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(m.asked_dates(), (std::vector<std::string>{"01/01/24 00:00:00", "01/01/24 00:06:00",
                                                         "01/01/24 00:18:00"}));
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(dialogs_.calls(),
              (std::vector<Call>{{Kind::error, "Ошибка", "Ошибка чтения архива"}}));
}

TEST_F(ArchiveTab, GetShowsTheLastWriteTimeOfTheSubTabsArchive) {
    const std::uint32_t times[] = {seconds_of("01/02/24 10:00:00"), seconds_of("02/02/24 00:00:00"),
                                   seconds_of("01/01/24 00:00:00"),
                                   seconds_of("03/02/24 12:06:00")};
    const int regs[] = {
        archives::time_last_write_date_hour_reg, archives::time_last_write_date_day_reg,
        archives::time_last_write_date_month_reg, archives::time_last_write_date_free_reg};
    for (int i = 0; i < 4; ++i) m.meter.set32(regs[i], times[i]);
    m.meter.set(archives::period_archivation_reg, 8);
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        select(k);
        m.meter.clear_logs();
        click(tab.form.get_button);
        EXPECT_EQ(tab.form.last_write->text(),
                  QString::fromStdString(registers::date_text(times[k - 1])));
        std::vector<std::pair<int, int>> expected{{4, regs[k - 1] % 100000 - 1}};
        if (k == 4) expected.emplace_back(3, archives::period_archivation_reg % 100000 - 1);
        EXPECT_EQ(m.register_reads(), expected);
    }
    EXPECT_EQ(tab.form.period_archivation->text(), "6 мин");

    // A period code outside the list leaves the period; a time that cannot be read leaves both.
    m.meter.set(archives::period_archivation_reg, 21);
    m.meter.set32(archives::time_last_write_date_free_reg, seconds_of("04/02/24 00:00:00"));
    click(tab.form.get_button);
    EXPECT_EQ(tab.form.last_write->text(), "04/02/24 00:00:00");
    EXPECT_EQ(tab.form.period_archivation->text(), "6 мин");
    m.meter.set(archives::period_archivation_reg, 0);
    m.meter.set32(archives::time_last_write_date_free_reg, seconds_of("05/02/24 00:00:00"));
    m.meter.inject_fault(gelt::sim::Fault::no_answer);
    click(tab.form.get_button);
    EXPECT_EQ(tab.form.last_write->text(), "04/02/24 00:00:00");
    EXPECT_EQ(tab.form.period_archivation->text(), "6 мин");
    EXPECT_TRUE(dialogs_.calls().empty());
}

TEST_F(ArchiveTab, ClearingAsksFirstAndWritesTheTickedCommandsInOrder) {
    using gelt::sim::Table;
    using gelt::sim::WriteEntry;
    const WriteEntry archives_cmd{Table::holding, 400066, {1}};
    const WriteEntry journals_cmd{Table::holding, 400067, {1}};
    const struct {
        bool all_archives, all_journals, yes;
        std::vector<WriteEntry> written;
    } cases[] = {
        {true, true, true, {archives_cmd, journals_cmd}},
        {false, true, true, {journals_cmd}},
        {true, false, true, {archives_cmd}},
        {false, false, true, {}},
        {true, true, false, {}},
    };
    select(9);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.all_archives << c.all_journals << c.yes);
        m.meter.clear_logs();
        dialogs_.clear();
        dialogs_.answer({c.yes});
        tab.form.all_archives->setChecked(c.all_archives);
        tab.form.all_journals->setChecked(c.all_journals);
        click(tab.form.clean_button);
        EXPECT_EQ(dialogs_.calls(),
                  (std::vector<Call>{{Kind::question, "Подтверждение", "Выполнить очистку ?"}}));
        EXPECT_EQ(m.meter.write_log(), c.written);
    }
    // The ticks outlive the form.
    select(1);
    select(9);
    EXPECT_TRUE(tab.form.all_archives->isChecked());
    EXPECT_TRUE(tab.form.all_journals->isChecked());
}

TEST_F(ArchiveTab, EachSubTabBuildsItsFormWithTheSharedFields) {
    const QStringList texts{"Часовой", "Суточный", "Месячный",    "Произвольный",   "Дозатор",
                            "НС",      "Отказов",  "Смен режима", "Очистка архивов"};
    ASSERT_EQ(tab.archive_notebook->count(), 9);
    const int columns[] = {20, 20, 20, 16, 7, 4, 4, 3};
    const char* counts[] = {"3", "50", "50", "512"};
    tab.textvariable_from = "01/01/24 00:00:00";
    for (int k = 1; k <= 9; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(tab.archive_notebook->tabText(k - 1), texts[k - 1]);
        select(k);
        EXPECT_EQ(tab.tab_archive(), k);
        if (k == 9) {
            EXPECT_EQ(tab.form.table, nullptr);
            EXPECT_NE(tab.form.clean_button, nullptr);
            continue;
        }
        EXPECT_EQ(tab.form.model->columnCount(), columns[k - 1]);
        EXPECT_EQ(tab.form.model->headerData(0, Qt::Horizontal).toString(), "№ записи");
        EXPECT_EQ(progress(), "Пусто...");
        EXPECT_TRUE(tab.form.read_button->isEnabled());
        EXPECT_FALSE(tab.form.cancel_button->isEnabled());
        EXPECT_EQ(tab.form.from != nullptr, k <= 4);
        if (k <= 4) {
            EXPECT_EQ(tab.form.from->text(), "01/01/24 00:00:00");
        }
        EXPECT_EQ(tab.form.period != nullptr, k == 4);
        EXPECT_EQ(tab.form.chooser != nullptr, k == 5 || k == 6);
        if (k >= 5) {
            EXPECT_EQ(tab.form.first_entry->text(), "0");
            EXPECT_EQ(tab.form.count->text(), counts[k - 5]);
        }
    }
    select(5);
    EXPECT_EQ(tab.form.chooser->currentText(), "№1");
    select(6);
    EXPECT_EQ(tab.form.chooser->currentText(), "Канал 1");
    select(4);
    EXPECT_EQ(tab.form.period->text(), "360");
    EXPECT_EQ(tab.form.period_archivation->text(), "5 сек");
}

// A record that keeps the reading waiting (a silent meter, through all its attempts) holds
// back nothing before it: the label says "Чтение 0 %" from the start, the rows already read
// reach the table meanwhile, and "Сохранить архив" saves them.
TEST_F(ArchiveTab, ARecordThatTakesLongHoldsBackNothingReadBeforeIt) {
    for (int i = 0; i < 6; ++i)
        m.add_dose(4, 1000u + 10u * static_cast<unsigned>(i),
                   1005u + 10u * static_cast<unsigned>(i), 1.0f, 1.0f, 0);
    set_entries(5, "0", "6");
    read(5);
    ASSERT_EQ(progress(), "Чтение завершено");

    const QString path =
        QDir::tempPath() +
        QStringLiteral("/gelt-archives-test-%1.csv").arg(QCoreApplication::applicationPid());
    QFile::remove(path);
    ArchiveGate gate;
    gate.hold_at(3);
    click(tab.form.read_button);
    EXPECT_EQ(progress(), "Чтение 0 %");
    ASSERT_TRUE(wait_for([&] { return gate.held() == 3; }));

    dialogs_.choose_files({path});
    tab.write_data_to_file(5);
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().count("\r\n"), 1 + 2) << "the heading and the two rows read";
    EXPECT_TRUE(wait_for([&] { return rows() == 2; }, 3000)) << "the rows wait for record 3";
    EXPECT_EQ(progress(), "Чтение 33 %");
    EXPECT_EQ(gate.held(), 3);

    gate.release();
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(rows(), 6);
    EXPECT_EQ(tab.data_archive47.size(), 6U);
    QFile::remove(path);
}

}  // namespace
