// The configuration window's "Отчёт" against the virtual meter: the PDF holds the meter, the
// connection, the counters, the live values, the changes made to this meter since the monitor
// started (and no others) and the whole configuration, with the differences from the file
// open in the window; a file that cannot be written is told before anything is read, and Esc
// leaves the old file as it was.
#include "report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "change_log.h"
#include "config.h"
#include "config_window.h"
#include "dialogs.h"
#include "gelt_sim.h"
#include "handler_runner.h"
#include "main_window.h"
#include "pdf_text.h"
#include "program_params.h"
#include "registers.h"
#include "tab_index.h"

namespace {

using Call = dialogs::Recorder::Call;
using Kind = dialogs::Recorder::Kind;
using test_support::line_with;
using test_support::pdf_text;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int rts_reg = 400003;          // "Сист. настр." / "RTS, мс"
constexpr int k1_channel1_reg = 449785;  // "Калибровка, канал 1" / "К1"
constexpr int flow_channel2_reg = 349579;
constexpr int status_channel3_reg = 316495;

gelt::sim::Options slow_meter() {
    gelt::sim::Options options;
    options.late_delay = std::chrono::milliseconds(150);  // a late answer within the wait
    return options;
}

// A frozen four-channel meter named "ГЕЛТ-4", connected through the connection tab of the
// main window; the change log of the test's own.
class Report : public ::testing::Test {
  protected:
    Report() : meter(slow_meter()) {}

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ::setenv("XDG_DATA_HOME", dir.path().toUtf8().constData(), 1);
        change_log::start();
        runner::set_pause_factor(0.0);
        meter.freeze(true);
        meter.set_device_name("ГЕЛТ-4");
        meter.set(rts_reg, 75);
        meter.set_float(k1_channel1_reg, 1.5F);
        meter.set_float(flow_channel2_reg, 12.5F);
        meter.set(status_channel3_reg, 0x0005);  // no signal in the channel and in beam 3
        program_params::Tab11& tab = *window.parametres_prog_tab;
        tab.textvariable_port.set(QString::fromStdString(meter.port()));
        tab.chanel_connection->click();
        ASSERT_EQ(main_state::return_code, 0) << tab.answer_label->text().toStdString();
        meter.clear_logs();
    }
    void TearDown() override {
        window.close_connection();
        config::number_channel = 0;
        config::tab_num = tab_index::connection;
        runner::set_pause_factor(1.0);
        change_log::stop();
        ::unsetenv("XDG_DATA_HOME");
    }

    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    // "Отчёт" pressed, the file chosen.
    void make_report(const QString& file) {
        dialogs.choose_files({file});
        cfg.report_button->click();
    }

    QTemporaryDir dir;
    gelt::sim::Meter meter;
    dialogs::Recorder dialogs;
    main_window::MainWindow window;
    config_window::Window& cfg = *window.configuration_window;
};

TEST_F(Report, HoldsTheMeterItsValuesAndTheChangesMadeToItSinceTheStart) {
    // In the log: a write before the monitor started, and one to another meter since.
    change_log::Entry old{.time = QDateTime::currentDateTime().addSecs(-3600),
                          .device_name = "ГЕЛТ-4",
                          .address = 1,
                          .place = "Сист. настр.",
                          .field = "Прежнее",
                          .ref = rts_reg,
                          .before = "1",
                          .written = "2",
                          .result = change_log::taken};
    change_log::Entry other = old;
    other.time = QDateTime::currentDateTime();
    other.address = 7;
    other.field = "Чужое";
    ASSERT_TRUE(change_log::append(old));
    ASSERT_TRUE(change_log::append(other));
    // The engineer reads RTS and writes 80.
    dialogs::read_action([] { registers::read_discrete(rts_reg); });
    dialogs::write_action([] { registers::write_discrete(80, rts_reg); });

    const QString file = path("report.pdf");
    make_report(file);
    const std::vector<Call> calls = dialogs.calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0], (Call{Kind::save_file, "Сохранить отчёт", "report.pdf"}));
    EXPECT_EQ(calls[1].kind, Kind::info);
    EXPECT_THAT(calls[1].text.toStdString(), HasSubstr("Отчёт сохранён: " + file.toStdString()));
    EXPECT_EQ(meter.write_log().size(), 1U) << "the report writes nothing";

    const std::string text = pdf_text(file.toStdString());
    // The meter, its connection and the journal's counters.
    EXPECT_THAT(text, HasSubstr("ГЕЛТ-4, адрес 1"));
    EXPECT_NE(line_with(text, {"Количество каналов", "4"}), "");
    EXPECT_NE(line_with(text, {"Часы прибора"}), "");
    EXPECT_NE(line_with(text, {"COM-порт", meter.port()}), "");
    EXPECT_NE(line_with(text, {"Скорость обмена, бит/с", "19200"}), "");
    EXPECT_NE(line_with(text, {"Транзакций"}), "");
    // The live values and the abnormal situations of the moment.
    EXPECT_NE(line_with(text, {"Расход, м3/ч", "12.50000"}), "");
    EXPECT_THAT(text, HasSubstr("канал 3: Нет УЗС в канале; канал 3: Нет УЗС в луче 3"));
    // The change just made, before and after; nothing of before the start or of another meter.
    EXPECT_NE(line_with(text, {"RTS, мс", "400003", "75", "80", "принято"}), "");
    EXPECT_THAT(text, Not(HasSubstr("Прежнее")));
    EXPECT_THAT(text, Not(HasSubstr("Чужое")));
    // The whole configuration, its table over several pages, its header on each.
    EXPECT_NE(line_with(text, {"К1", "1.50000"}), "");
    EXPECT_NE(line_with(text, {"RTS, мс", "80"}), "");
    EXPECT_THAT(text, Not(HasSubstr("как было")));
    const std::vector<std::string> pages = test_support::split(text, '\f');
    ASSERT_GE(pages.size(), 4U);
    const std::string& last = pages[pages.size() - 2];  // the text ends with \f
    EXPECT_NE(line_with(last, {"Поле", "Значение"}), "") << last;
    EXPECT_THAT(last,
                HasSubstr(QStringLiteral("Страница %1 из %1").arg(pages.size() - 1).toStdString()));
}

// The file open in the window is how the meter was: the report lists what differs from it.
TEST_F(Report, ListsTheDifferencesFromTheFileOpenInTheWindow) {
    const QString saved = path("before.json");
    cfg.read_button->click();
    dialogs.choose_files({saved});
    cfg.save_button->click();
    meter.set(rts_reg, 90);
    dialogs.choose_files({saved});
    cfg.open_button->click();

    make_report(path("report.pdf"));
    const std::string text = pdf_text(path("report.pdf").toStdString());
    EXPECT_THAT(text, HasSubstr("Отличия от файла «как было»"));
    EXPECT_THAT(text, HasSubstr("Различий: 1."));
    EXPECT_NE(line_with(text, {"RTS, мс", "75", "90", "изменено"}), "");
}

// The visit began when the file open in the window was read from the meter: the report lists
// the writes to this meter since then, also those before the monitor started, and the connect
// has named the meter in the change log with its numbers.
TEST_F(Report, ListsTheWritesSinceTheFileOpenInTheWindowWasRead) {
    const QString saved = path("before.json");
    cfg.read_button->click();
    dialogs.choose_files({saved});
    cfg.save_button->click();
    // The file was read two hours ago; an hour ago, before the monitor started, RTS was written.
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    const QDateTime now = QDateTime::currentDateTime();
    const int at = static_cast<int>(text.indexOf(QStringLiteral("\"computer\": \"")));
    ASSERT_GE(at, 0);
    const int from = at + 13;
    text.replace(from, static_cast<int>(text.indexOf(u'"', from) - from),
                 now.addSecs(-7200).toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();
    change_log::Entry earlier{.time = now.addSecs(-3600),
                              .device_name = "ГЕЛТ-4",
                              .address = 1,
                              .place = "Сист. настр.",
                              .field = "Утреннее",
                              .ref = rts_reg,
                              .before = "1",
                              .written = "2",
                              .result = change_log::taken,
                              .numbers = "90412/31876"};
    ASSERT_TRUE(change_log::append(earlier));
    dialogs.choose_files({saved});
    cfg.open_button->click();
    dialogs::write_action([] { registers::write_discrete(80, rts_reg); });
    EXPECT_EQ(change_log::read_all().back().numbers, "90412/31876");

    make_report(path("report.pdf"));
    const std::string pdf = pdf_text(path("report.pdf").toStdString());
    EXPECT_THAT(pdf, HasSubstr("Утреннее"));
    EXPECT_NE(line_with(pdf, {"RTS, мс", "400003", "80", "принято"}), "");
    EXPECT_NE(line_with(pdf, {"Номер вторичного вычислителя", "90412"}), "");
}

// The lines of a page's text that hold something, the page's foot left off.
std::vector<std::string> page_lines(const std::string& page) {
    std::vector<std::string> lines;
    for (std::string line : test_support::split(page, '\n')) {
        line.erase(0, line.find_first_not_of(' '));
        line.erase(line.find_last_not_of(" \r") + 1);
        if (!line.empty()) lines.push_back(line);
    }
    if (!lines.empty()) lines.pop_back();
    return lines;
}

// The report's pages against reports of ever more changes (each a table row that moves
// everything after it down), with and without the differences from a file whose values differ
// all over: no heading or section's row ends a page, a table continued on a page begins with
// its header row, no heading or section comes twice, and the count of changes is in words.
TEST_F(Report, PagesBreakBetweenAHeadingAndItsLinesAndRepeatATablesHeader) {
    report::Input input;
    input.program = QStringLiteral("gelt-monitor");
    input.started = QDateTime::currentDateTime();
    input.made = input.started;
    input.connection.port = meter.port();
    input.readings = report::read("ГЕЛТ-4");
    input.exchanges = journal::Counters{};
    ASSERT_EQ(input.readings.failed(), 0);
    meter_config::Configuration before = input.readings.configuration;
    std::set<std::string> sections;
    for (std::size_t k = 0; k < before.values.size(); ++k) {
        meter_config::Value& v = before.values[k];
        std::string section = v.field.section;
        std::replace(section.begin(), section.end(), '\n', ' ');
        sections.insert(section);
        if (k % 3 == 0 && v.words && !v.words->empty()) (*v.words)[0] ^= 1;
    }
    // "7. Конфигурация прибора".
    const auto is_heading = [](const std::string& line) {
        const std::size_t digits = line.find_first_not_of("0123456789");
        return digits > 0 && digits != std::string::npos && line.compare(digits, 2, ". ") == 0;
    };
    const std::set<std::string> subheadings{"Измерения", "Нештатные ситуации по измерениям"};
    const std::vector<std::vector<std::string>> headers{
        {"Поле", "Значение"},
        {"Поле", "Как было", "Сейчас", "Состояние"},
        {"Счётчик", "Значение"},
        {"Величина", "Канал 1", "Канал 4"},
        {"Нештатная ситуация", "Канал 1", "Канал 4"},
        {"Время", "Место", "Поле", "Регистр", "Было", "Записано", "Результат"}};
    const auto is_header = [&](const std::string& line) {
        for (const auto& header : headers)
            if (line.rfind(header[0], 0) == 0 && line_with(line, header) == line) return true;
        return false;
    };
    const struct {
        int changes;
        int differing;  // 0: no file "как было"; 1: the file as read; 2: a file that differs
        const char* count;
    } cases[] = {
        {0, 2, ""},          {1, 2, "1 запись"},    {2, 2, "2 записи"},    {3, 1, "3 записи"},
        {5, 2, "5 записей"}, {8, 0, "8 записей"},   {13, 2, "13 записей"}, {21, 2, "21 запись"},
        {4, 0, "4 записи"},  {11, 1, "11 записей"}, {34, 2, "34 записи"},
    };
    const QString file = path("layout.pdf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changes);
        input.changes.clear();
        for (int k = 0; k < c.changes; ++k)
            input.changes.push_back({.time = input.started,
                                     .device_name = "ГЕЛТ-4",
                                     .address = 1,
                                     .place = "Сист. настр.",
                                     .field = "RTS, мс",
                                     .ref = rts_reg,
                                     .before = std::to_string(k),
                                     .written = std::to_string(k + 1),
                                     .result = change_log::taken});
        input.before.reset();
        if (c.differing == 1) input.before = input.readings.configuration;
        if (c.differing == 2) input.before = before;
        input.before_file = QStringLiteral("before.json");
        report::Output output(file);
        const int pages = output.write(input).pages;
        ASSERT_GE(pages, 9);

        std::map<std::string, int> headings;
        // Each section's row, in the differences (first) and in the configuration.
        std::map<std::string, int> rows_of[2];
        int part = -1;
        std::string whole;
        for (int n = 1; n <= pages; ++n) {
            SCOPED_TRACE("page " + std::to_string(n));
            const std::string text = pdf_text(file.toStdString(), n);
            whole += text;
            EXPECT_THAT(
                text, HasSubstr("Страница " + std::to_string(n) + " из " + std::to_string(pages)));
            const std::vector<std::string> lines = page_lines(text);
            ASSERT_FALSE(lines.empty());
            const std::string& last = lines.back();
            EXPECT_FALSE(is_heading(last) || subheadings.count(last) != 0 ||
                         sections.count(last) != 0)
                << "ends the page: " << last;
            const std::string& first = lines.front();
            if (n > 1) {
                EXPECT_TRUE(is_heading(first) || subheadings.count(first) != 0 || is_header(first))
                    << "begins the page: " << first;
            }
            for (const std::string& line : lines) {
                if (is_heading(line)) {
                    ++headings[line];
                    if (line.rfind("6. ", 0) == 0) part = 0;
                    if (line.find(". Конфигурация прибора") != std::string::npos) part = 1;
                }
                if (part >= 0 && sections.count(line) != 0) ++rows_of[part][line];
            }
        }
        for (const auto& [line, times] : headings) EXPECT_EQ(times, 1) << line;
        for (const auto& rows : rows_of)
            for (const auto& [line, times] : rows) EXPECT_EQ(times, 1) << line;
        EXPECT_EQ(rows_of[1].size(), sections.size());
        EXPECT_EQ(rows_of[0].empty(), c.differing != 2);
        if (c.changes > 0) {
            EXPECT_THAT(whole,
                        HasSubstr(std::string("по журналу изменений: ") + c.count + " в прибор."));
        }
        if (c.differing == 1) {
            EXPECT_THAT(whole, HasSubstr("Отличий нет: все 236 значений совпадают."));
        }
    }
}

// Nothing is read when there is no connection or the file cannot be made; Esc ends the reads
// and leaves the file that was there.
TEST_F(Report, NothingIsReadOrWrittenThatTheEngineerCannotKeep) {
    make_report(path("no-such-folder/report.pdf"));
    EXPECT_EQ(dialogs.calls().back(),
              (Call{Kind::error, "Ошибка",
                    "Ошибка сохранения файла\n" + path("no-such-folder/report.pdf") +
                        ": папка не найдена"}));
    EXPECT_TRUE(meter.request_log().empty());

    const QString file = path("old.pdf");
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    dialogs.clear();
    meter.inject_fault(gelt::sim::Fault::late, 1);  // the first answer comes late
    QTimer::singleShot(0, &cfg, [this] { QTest::keyClick(&cfg, Qt::Key_Escape); });
    make_report(file);
    EXPECT_EQ(meter.request_log().size(), 1U);
    EXPECT_EQ(
        dialogs.calls(),
        (std::vector<Call>{{Kind::save_file, "Сохранить отчёт", "report.pdf"},
                           {Kind::question, "Предупреждение", "Файл существует. Перезаписать ?"}}));
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"old.pdf"}))
        << "nothing of the report is left beside it";

    window.close_connection();
    dialogs.clear();
    make_report(path("report.pdf"));
    EXPECT_EQ(dialogs.calls(),
              (std::vector<Call>{{Kind::warning, "Предупреждение", "Нет соединения"}}));
}

}  // namespace
