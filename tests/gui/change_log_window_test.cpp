// The window "Журнал изменений" over a log of four writes to two meters on two days: rows
// newest first, the meter and date filters (and the messages for dates that are no dates),
// writes made since the window opened, the saved CSV file to the byte, and a log that cannot
// be written, told once in the main window.
#include "change_log_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive_export.h"
#include "change_log.h"
#include "change_log_table.h"
#include "columns_fit.h"
#include "dialogs.h"
#include "main_window.h"
#include "qt_print.h"

namespace {

using Call = dialogs::Recorder::Call;
using Kind = dialogs::Recorder::Kind;

change_log::Entry entry(int day, int hour, int minute, const char* device, int address,
                        const char* place, const char* field, int ref, const char* before,
                        const char* written, const char* result) {
    return {QDateTime(QDate(2026, 3, day), QTime(hour, minute)),
            device,
            address,
            place,
            field,
            ref,
            before,
            written,
            result};
}

// The log every test starts with, in the order written.
const change_log::Entry a =
    entry(14, 9, 0, "ГЕЛТ-1", 1, "Сист. настр.", "RTS, мс", 400003, "40", "75", "принято");
const change_log::Entry b = entry(14, 9, 5, "ГЕЛТ-2", 7, "Параметры, канал 2", "Ду, мм", 449003,
                                  "не прочитано", "100", "не принято");
const change_log::Entry c =
    entry(15, 10, 0, "ГЕЛТ-1", 1, "HART", "Короткий адрес HART", 400376, "5", "6", "принято");
const change_log::Entry d =
    entry(15, 10, 30, "ГЕЛТ-2", 7, "Сист. настр.", "—", 0, "—", "1;5", "отказ: неверное значение");

class ChangeLogWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(data.isValid());
        ::setenv("XDG_DATA_HOME", data.path().toUtf8().constData(), 1);
        change_log::start();
        for (const change_log::Entry& e : {a, b, c, d}) ASSERT_TRUE(change_log::append(e));
        window = std::make_unique<main_window::MainWindow>();
        changes = window->changes_window;
    }
    void TearDown() override {
        window.reset();
        change_log::stop();
        ::unsetenv("XDG_DATA_HOME");
    }

    // The window's reading of the log has reached the table.
    bool read() {
        return QTest::qWaitFor([&] { return !changes->reading(); }, 5000);
    }
    void open() {
        window->changes_button->click();
        ASSERT_TRUE(changes->isVisible());
        ASSERT_TRUE(read());
    }

    // The time column, top to bottom.
    QStringList times() const {
        QStringList out;
        for (int r = 0; r < changes->model->rowCount(); ++r) out << changes->model->text(r, 0);
        return out;
    }

    void choose_meter(const QString& text) {
        const int index = changes->meter_box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        changes->meter_box->setCurrentIndex(index);
        emit changes->meter_box->activated(index);
    }
    // Types both dates and presses Enter in the second.
    void type_dates(const QString& from, const QString& to) {
        for (auto [edit, text] :
             {std::pair{changes->from_edit, from}, std::pair{changes->to_edit, to}}) {
            edit->selectAll();
            edit->del();
            QTest::keyClicks(edit, text);
        }
        QTest::keyClick(changes->to_edit, Qt::Key_Return);
    }

    static QString time_of(const change_log::Entry& e) {
        return e.time.toString(QStringLiteral("dd/MM/yy hh:mm:ss"));
    }

    QTemporaryDir data;
    dialogs::Recorder dialogs;
    std::unique_ptr<main_window::MainWindow> window;
    change_log_window::Window* changes = nullptr;
};

TEST_F(ChangeLogWindow, EntriesOfTwoMetersAndTwoDaysShowNewestFirst) {
    open();
    const change_log_table::Model& model = *changes->model;
    ASSERT_EQ(times(), (QStringList{"15/03/26 10:30:00", "15/03/26 10:00:00", "14/03/26 09:05:00",
                                    "14/03/26 09:00:00"}));
    QStringList header, top, bottom;
    for (int col = 0; col < model.columnCount(); ++col) {
        header << model.headerData(col, Qt::Horizontal).toString();
        top << model.text(0, col);
        bottom << model.text(3, col);
    }
    EXPECT_EQ(header, (QStringList{"Время", "Прибор", "Адрес", "Место", "Поле", "Регистр", "Было",
                                   "Записано", "Результат", "Номера ВВ/ПИ"}));
    EXPECT_EQ(top, (QStringList{"15/03/26 10:30:00", "ГЕЛТ-2", "7", "Сист. настр.", "—", "—", "—",
                                "1;5", "отказ: неверное значение", ""}));
    EXPECT_EQ(bottom, (QStringList{"14/03/26 09:00:00", "ГЕЛТ-1", "1", "Сист. настр.", "RTS, мс",
                                   "400003", "40", "75", "принято", ""}));
    QStringList meters;
    for (int i = 0; i < changes->meter_box->count(); ++i) meters << changes->meter_box->itemText(i);
    EXPECT_EQ(meters, (QStringList{"Все приборы", "ГЕЛТ-1, адрес 1", "ГЕЛТ-2, адрес 7"}));
    EXPECT_EQ(changes->summary->text(), QStringLiteral("Показано записей: 4 из 4"));
    EXPECT_TRUE(dialogs.calls().empty());
}

// Each column is as wide as the texts shown: a meter's long name whole, a refusal longer than
// any column cut at the cap and whole in its tool tip; narrowed to one meter, the columns fit
// its rows.
TEST_F(ChangeLogWindow, EachColumnIsAsWideAsTheTextsItShows) {
    const std::string refusal =
        "отказ: значение 70000 больше 65535, запись остановлена до первой транзакции, прибор "
        "не опрашивался";
    ASSERT_TRUE(change_log::append(entry(16, 8, 0, "ГЕЛТ-4 многоканальный, зав. № 90412", 12,
                                         "Параметры, канал 4", "Короткий адрес HART", 400376,
                                         "не прочитано", "70000", refusal.c_str())));
    changes->resize(1250, 600);
    open();
    const QTableView& table = *changes->table;
    const QFontMetrics metrics = table.fontMetrics();
    ASSERT_EQ(changes->model->rowCount(), 5);
    expect_columns_fit(table);
    EXPECT_GT(table.columnWidth(1),
              metrics.horizontalAdvance(QStringLiteral("ГЕЛТ-4 многоканальный, зав. № 90412")));
    const int cap = metrics.averageCharWidth() * text_columns::cap_chars;
    EXPECT_EQ(table.columnWidth(8), cap);
    EXPECT_EQ(text_columns::tip(table, changes->model->index(0, 8)),
              QString::fromStdString(refusal));

    choose_meter(QStringLiteral("ГЕЛТ-1, адрес 1"));
    ASSERT_EQ(changes->model->rowCount(), 2);
    expect_columns_fit(table);
    EXPECT_LT(table.columnWidth(8), cap);
}

TEST_F(ChangeLogWindow, WritesSinceOpeningAppearOnRefreshAndWhenShownAgain) {
    open();
    const change_log::Entry later =
        entry(16, 8, 0, "ГЕЛТ-3", 2, "Периферия", "Тип слота 1", 400100, "1", "2", "принято");
    ASSERT_TRUE(change_log::append(later));
    changes->refresh_button->click();
    ASSERT_TRUE(read());
    EXPECT_EQ(times().value(0), time_of(later));
    EXPECT_GE(changes->meter_box->findText(QStringLiteral("ГЕЛТ-3, адрес 2")), 0);

    changes->close();  // hidden, not gone
    const change_log::Entry last =
        entry(16, 9, 0, "ГЕЛТ-3", 2, "Периферия", "Тип слота 2", 400101, "1", "3", "принято");
    ASSERT_TRUE(change_log::append(last));
    open();
    EXPECT_EQ(times().mid(0, 2), (QStringList{time_of(last), time_of(later)}));
}

TEST_F(ChangeLogWindow, EachFilterNarrowsTheRowsAndOutlivesARefresh) {
    open();
    struct Case {
        const char* meter;
        const char* from;
        const char* to;
        std::vector<const change_log::Entry*> rows;
    };
    const Case cases[] = {
        {"ГЕЛТ-1, адрес 1", "", "", {&c, &a}},
        {"ГЕЛТ-2, адрес 7", "", "", {&d, &b}},
        {"Все приборы", "15/03/26", "", {&d, &c}},
        {"Все приборы", "", "14/03/26", {&b, &a}},
        {"ГЕЛТ-2, адрес 7", "14/03/26", " 14/03/26 ", {&b}},
        {"Все приборы", "16/03/26", "", {}},
        {"ГЕЛТ-1, адрес 1", "01/01/70", "31/12/68", {&c, &a}},  // 1970 to 2068
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(std::string(x.meter) + " " + x.from + ".." + x.to);
        type_dates(QString::fromUtf8(x.from), QString::fromUtf8(x.to));
        choose_meter(QString::fromUtf8(x.meter));
        QStringList expected;
        for (const change_log::Entry* e : x.rows) expected << time_of(*e);
        EXPECT_EQ(times(), expected);
        EXPECT_EQ(changes->summary->text(),
                  QStringLiteral("Показано записей: %1 из 4").arg(x.rows.size()));
    }
    EXPECT_TRUE(dialogs.calls().empty());

    // The meter chosen and the dates stay over a new reading of the log.
    type_dates(QStringLiteral("15/03/26"), QString());
    choose_meter(QStringLiteral("ГЕЛТ-2, адрес 7"));
    changes->refresh_button->click();
    ASSERT_TRUE(read());
    EXPECT_EQ(changes->meter_box->currentText(), QStringLiteral("ГЕЛТ-2, адрес 7"));
    EXPECT_EQ(times(), QStringList{time_of(d)});
}

// Two meters of one name at one address are two in the filter when their numbers differ.
TEST_F(ChangeLogWindow, MetersOfOneNameAndAddressAreToldApartByTheirNumbers) {
    change_log::Entry first =
        entry(16, 8, 0, "ГЕЛТ-1", 1, "Сист. настр.", "RTS, мс", 400003, "75", "80", "принято");
    first.numbers = "90412/31876";
    change_log::Entry second = first;
    second.time = first.time.addSecs(60);
    second.numbers = "90413/31877";
    ASSERT_TRUE(change_log::append(first));
    ASSERT_TRUE(change_log::append(second));
    open();
    QStringList meters;
    for (int i = 0; i < changes->meter_box->count(); ++i) meters << changes->meter_box->itemText(i);
    EXPECT_EQ(meters,
              (QStringList{"Все приборы", "ГЕЛТ-1, адрес 1", "ГЕЛТ-1, адрес 1, № 90412/31876",
                           "ГЕЛТ-1, адрес 1, № 90413/31877", "ГЕЛТ-2, адрес 7"}));
    choose_meter(QStringLiteral("ГЕЛТ-1, адрес 1, № 90413/31877"));
    EXPECT_EQ(times(), QStringList{time_of(second)});
    EXPECT_EQ(changes->model->text(0, 9), QStringLiteral("90413/31877"));
    choose_meter(QStringLiteral("ГЕЛТ-1, адрес 1"));
    EXPECT_EQ(times(), (QStringList{time_of(c), time_of(a)}));
}

TEST_F(ChangeLogWindow, DateThatIsNoDateGetsItsMessageAndTheRowsStay) {
    open();
    type_dates(QStringLiteral("15/03/26"), QString());
    const QStringList before = times();
    ASSERT_EQ(before.size(), 2);
    const QString bad_from =
        QStringLiteral("Дата 'От' введена неверно: нужна дата в виде дд/мм/гг");
    const QString bad_to = QStringLiteral("Дата 'До' введена неверно: нужна дата в виде дд/мм/гг");
    struct Case {
        const char* from;
        const char* to;
        QString message;
    };
    const Case cases[] = {
        {"32/01/26", "", bad_from},
        {"29/02/26", "", bad_from},  // not a leap year
        {"15.03.26", "", bad_from},
        {"15/03/2026", "", bad_from},
        {"15/03/26", "1/4/26", bad_to},
        {"15/03/26", "14/03/26", QStringLiteral("Дата 'До' меньше даты 'От'")},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(std::string(x.from) + ".." + x.to);
        dialogs.clear();
        type_dates(QString::fromUtf8(x.from), QString::fromUtf8(x.to));
        EXPECT_EQ(dialogs.calls(), (std::vector<Call>{{Kind::error, "Ошибка", x.message}}));
        EXPECT_EQ(times(), before);
        EXPECT_EQ(changes->from_edit->text(), QString::fromUtf8(x.from));  // the text stays
        EXPECT_EQ(changes->to_edit->text(), QString::fromUtf8(x.to));
    }
    // Leaving the field does not repeat the message; "Обновить" checks again.
    dialogs.clear();
    emit changes->to_edit->editingFinished();
    EXPECT_TRUE(dialogs.calls().empty());
    changes->refresh_button->click();
    ASSERT_TRUE(read());
    EXPECT_EQ(dialogs.calls().size(), 1U);
    EXPECT_EQ(times(), before);
}

TEST_F(ChangeLogWindow, SaveWritesTheShownRowsAsTheArchiveExportDoes) {
    open();
    choose_meter(QStringLiteral("ГЕЛТ-2, адрес 7"));
    const QString path = data.filePath(QStringLiteral("changes"));
    dialogs.choose_files({path, QStringLiteral("/proc/no-such-place/changes.csv")});
    changes->save_button->click();

    const std::string expected =
        "Время;Прибор;Адрес;Место;Поле;Регистр;Было;Записано;Результат;Номера ВВ/ПИ\r\n"
        "15/03/26 10:30:00;ГЕЛТ-2;7;Сист. настр.;—;—;—;\"1;5\";отказ: неверное значение;\r\n"
        "14/03/26 09:05:00;ГЕЛТ-2;7;Параметры, канал 2;Ду, мм;449003;не прочитано;100;"
        "не принято;\r\n";
    QFile saved(path + QStringLiteral(".csv"));  // the suffix the filter gives
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), archive_export::to_cp1251(expected));

    changes->save_button->click();  // a folder that cannot be
    const std::vector<Call> calls = dialogs.calls();
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(calls[0].kind, Kind::save_file);
    EXPECT_EQ(calls[1], (Call{Kind::info, "Информация", "Журнал изменений сохранен"}));
    EXPECT_EQ(calls[2].kind, Kind::save_file);
    EXPECT_EQ(calls[3], (Call{Kind::error, "Ошибка",
                              "Ошибка сохранения файла\n/proc/no-such-place/changes.csv: "
                              "папка не найдена"}));
}

TEST_F(ChangeLogWindow, LogThatCannotBeWrittenIsToldOnceInTheMainWindow) {
    QLabel* told = window->log_failure;
    EXPECT_TRUE(told->isHidden());
    ::setenv("XDG_DATA_HOME", "/proc/no-such-place", 1);
    testing::internal::CaptureStderr();
    std::thread writes([] {  // a worker's writes, as a poll or the runner makes them
        EXPECT_FALSE(change_log::append(a));
        EXPECT_FALSE(change_log::append(b));
    });
    writes.join();
    const bool shown = QTest::qWaitFor([&] { return !told->isHidden(); }, 5000);
    QCoreApplication::processEvents();  // anything else posted
    const std::string printed = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(shown);
    EXPECT_EQ(told->text(), QStringLiteral("Журнал изменений не записывается"));
    EXPECT_TRUE(told->toolTip().contains(QStringLiteral("/proc/no-such-place/gelt-monitor")))
        << told->toolTip().toStdString();
    const std::string headline = "Журнал изменений не записывается";
    const std::size_t first = printed.find(headline);
    ASSERT_NE(first, std::string::npos) << printed;
    EXPECT_EQ(printed.find(headline, first + 1), std::string::npos) << printed;  // once
    EXPECT_TRUE(dialogs.calls().empty());
}

}  // namespace
