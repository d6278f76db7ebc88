// "Запись в файл" of the measurements tab against the virtual meter: a row a round with what
// the tab shows, over stops of the poll and a look at another tab; the ends of a recording
// (its button, a change of channels, a write that fails, the connection closed from either
// button); places that take nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive_export.h"
#include "dialogs.h"
#include "full_disk.h"
#include "gelt_sim.h"
#include "live_meter.h"
#include "main_window.h"
#include "measure.h"
#include "program_params.h"
#include "tab_index.h"

using live_test::LiveMeter;
using live_test::settle;
using live_test::wait_for;
using measure::Tab5;
using Kind = dialogs::Recorder::Kind;

namespace {

std::string bytes_of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
}

// The file's lines, each split at ";"; an unfinished last line is one cell "<unfinished>".
std::vector<std::vector<std::string>> rows_of(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::vector<std::string> cells;
        const std::string line = text.substr(at, end - at);
        std::size_t from = 0;
        for (std::size_t semi; (semi = line.find(';', from)) != std::string::npos; from = semi + 1)
            cells.push_back(line.substr(from, semi - from));
        cells.push_back(line.substr(from));
        rows.push_back(cells);
    }
    if (at != text.size()) rows.push_back({"<unfinished>"});
    return rows;
}

using test_support::FullDisk;

bool idle(const Tab5& tab) {
    return !tab.poll.active() && tab.start_button->isEnabled() && !tab.stop_button->isEnabled();
}

// Rows the label says were written.
int label_rows(const Tab5& tab) {
    const QString t = tab.record_label->text();
    const qsizetype at = t.indexOf(QStringLiteral("строк: "));
    return at < 0 ? -1 : t.mid(at + 7).section(u',', 0, 0).toInt();
}

class Recording : public ::testing::Test {
  protected:
    void SetUp() override { config::tab_num = tab_index::measurements; }
    void start(Tab5& tab) { QTest::mouseClick(tab.start_button, Qt::LeftButton); }
    void stop(Tab5& tab) {
        QTest::mouseClick(tab.stop_button, Qt::LeftButton);
        ASSERT_TRUE(wait_for([&] { return idle(tab); }));
        settle();
    }
    void record(Tab5& tab, const QString& path) {
        dialogs_.choose_files({path});
        QTest::mouseClick(tab.record_button, Qt::LeftButton);
    }
    // The meter's values of two channels, channel 1 with a situation.
    void pin(gelt::sim::Meter& meter) {
        for (int k = 1; k <= 2; ++k) {
            const auto& r = measure::channel_registers[static_cast<std::size_t>(k - 1)];
            meter.set_float(r.consumption, 12.5f * static_cast<float>(k));
            meter.set_float(r.rate_stream, -0.5f);
            meter.set32(r.vplus, 12);
            meter.set_float(r.vplus + 2, 0.5f);
            meter.set32(r.vminus, static_cast<std::uint32_t>(-2));
            meter.set_float(r.vminus + 2, -0.25f);
            meter.set_float(r.rate_uzs, 1.5f);
            meter.set_float(r.time_difference, 0.125f);
            meter.set_float(r.half_sum, 55.5f);
            meter.set(r.text_channel, k == 1 ? 0x0800 : 0);
        }
    }

    dialogs::Recorder dialogs_;
    QTemporaryDir dir_;
};

// Every round the poll completes is one row, with what the tab shows and the state words;
// the rows pause over "Стоп чтения" and go on into the same file.
TEST_F(Recording, ARowARoundWithTheValuesShownOverStopsOfThePoll) {
    LiveMeter m(2);
    pin(m.meter);
    Tab5 tab(nullptr);
    tab.change_tab_measure();
    const QString path = dir_.filePath("watch.csv");
    record(tab, path);
    ASSERT_TRUE(tab.recording());
    EXPECT_FALSE(tab.record_button->isEnabled());
    EXPECT_TRUE(tab.stop_record_button->isEnabled());
    EXPECT_EQ(tab.record_label->text(),
              "Идёт запись: " + path + " — строк: 0, время записи: 0:00:00");
    ASSERT_EQ(rows_of(bytes_of(path)).size(), 1U) << "the header at once";

    std::size_t rounds = 0;
    for (int poll = 0; poll < 2; ++poll) {
        m.meter.clear_logs();
        start(tab);
        const int before = label_rows(tab);
        ASSERT_TRUE(wait_for([&] { return label_rows(tab) >= before + 3; }));
        stop(tab);
        rounds += m.meter.request_log().size() / 16;  // 8 requests a channel
        EXPECT_EQ(m.meter.request_log().size() % 16, 0U);
    }
    EXPECT_TRUE(tab.recording()) << "over the stops of the poll";
    EXPECT_EQ(label_rows(tab), static_cast<int>(rounds));

    const auto rows = rows_of(bytes_of(path));
    ASSERT_EQ(rows.size(), 1 + rounds);
    ASSERT_EQ(rows[0].size(), 1U + 16 + 2);
    EXPECT_EQ(rows[0][0], archive_export::to_cp1251("Дата и время"));
    EXPECT_EQ(rows[0][1], archive_export::to_cp1251("Канал 1: Расход, м3/ч"));
    EXPECT_EQ(rows[0][18], archive_export::to_cp1251("Канал 2: Состояние канала"));
    std::vector<std::string> shown;
    for (const Tab5::Column& c : tab.columns)
        for (const QLabel* l : c.values) shown.push_back(l->text().toStdString());
    ASSERT_EQ(shown[0], "12.50000");
    ASSERT_EQ(shown[8], "25.00000");
    for (std::size_t r = 1; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(rows[r].size(), 19U);
        EXPECT_EQ(std::vector(rows[r].begin() + 1, rows[r].begin() + 17), shown);
        EXPECT_EQ(rows[r][17], "2048");
        EXPECT_EQ(rows[r][18], "0");
    }

    // "Стоп записи": the file stays as it is while the poll goes on.
    start(tab);
    QTest::mouseClick(tab.stop_record_button, Qt::LeftButton);
    // The poll's worker may have made rounds before the click came through (a loaded
    // machine): what counts is what comes after it.
    const std::size_t at_stop = rows_of(bytes_of(path)).size() - 1;
    EXPECT_FALSE(tab.recording());
    EXPECT_TRUE(tab.record_button->isEnabled());
    EXPECT_FALSE(tab.stop_record_button->isEnabled());
    const std::size_t reads = m.meter.request_log().size();
    ASSERT_TRUE(wait_for([&] { return m.meter.request_log().size() > reads + 48; }));
    stop(tab);
    const std::size_t written = rows_of(bytes_of(path)).size() - 1;
    EXPECT_LE(written, at_stop + 1) << "at most the round under way at the stop";
    EXPECT_EQ(label_rows(tab), static_cast<int>(written));
    EXPECT_TRUE(tab.record_label->text().startsWith("Запись окончена: " + path));
    EXPECT_TRUE(dialogs_.calls().size() == 1 && dialogs_.calls()[0].kind == Kind::save_file);
}

// A look at another tab ends the poll, not the recording: the file stays open, takes no rows
// while no poll runs, and takes them again, under its one header, when the poll starts again.
TEST_F(Recording, ALookAtAnotherTabPausesItUntilThePollStartsAgain) {
    LiveMeter m(2);
    pin(m.meter);
    Tab5 tab(nullptr);
    tab.change_tab_measure();
    const QString path = dir_.filePath("looked.csv");
    record(tab, path);
    start(tab);
    ASSERT_TRUE(wait_for([&] { return label_rows(tab) >= 2; }));
    config::tab_num = tab_index::status;
    tab.change_tab_measure();  // as the tab-change dispatch does
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    settle();
    EXPECT_TRUE(tab.recording());
    const std::size_t away = rows_of(bytes_of(path)).size();
    EXPECT_EQ(label_rows(tab), static_cast<int>(away) - 1);

    config::tab_num = tab_index::measurements;
    tab.change_tab_measure();
    settle();
    EXPECT_TRUE(tab.recording());
    EXPECT_EQ(rows_of(bytes_of(path)).size(), away) << "no rows without a poll";
    EXPECT_TRUE(tab.record_label->text().startsWith("Идёт запись: " + path));
    start(tab);
    ASSERT_TRUE(wait_for([&] { return label_rows(tab) >= static_cast<int>(away) + 2; }));
    stop(tab);
    QTest::mouseClick(tab.stop_record_button, Qt::LeftButton);
    EXPECT_FALSE(tab.recording());

    const auto rows = rows_of(bytes_of(path));
    ASSERT_GE(rows.size(), away + 2);
    EXPECT_EQ(label_rows(tab), static_cast<int>(rows.size()) - 1);
    const std::string header = archive_export::to_cp1251("Дата и время");
    EXPECT_EQ(rows[0][0], header);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(rows[r].size(), 19U);
        EXPECT_NE(rows[r][0], header);
        EXPECT_EQ(rows[r][1], "12.50000");
        EXPECT_EQ(rows[r][9], "25.00000");
    }
}

// A change of the channels shown ends the recording: its columns are those of its start.
// Coming back to the old channels does not start it again.
TEST_F(Recording, AChangeOfItsChannelsEndsIt) {
    LiveMeter m(2);
    pin(m.meter);
    Tab5 tab(nullptr);
    tab.change_tab_measure();
    const QString path = dir_.filePath("changed.csv");
    record(tab, path);
    start(tab);
    ASSERT_TRUE(wait_for([&] { return label_rows(tab) >= 1; }));
    config::number_channel = 1;
    tab.change_tab_measure();
    stop(tab);
    config::number_channel = 2;
    settle();
    EXPECT_FALSE(tab.recording());
    const std::size_t rows = rows_of(bytes_of(path)).size();
    tab.change_tab_measure();
    start(tab);
    const std::size_t reads = m.meter.request_log().size();
    ASSERT_TRUE(wait_for([&] { return m.meter.request_log().size() > reads + 64; }));
    stop(tab);
    EXPECT_FALSE(tab.recording());
    EXPECT_EQ(rows_of(bytes_of(path)).size(), rows);
    EXPECT_EQ(label_rows(tab), static_cast<int>(rows) - 1);
    EXPECT_TRUE(tab.record_label->text().startsWith("Запись окончена: " + path));
}

// A disk that fills up mid-recording: the message says why and how many rows the file has,
// the file keeps them whole, and the poll goes on.
TEST_F(Recording, AWriteThatFailsEndsItWithAMessageAndKeepsTheRows) {
    LiveMeter m(1);
    pin(m.meter);
    Tab5 tab(nullptr);
    tab.change_tab_measure();
    const QString path = dir_.filePath("full.csv");
    record(tab, path);
    start(tab);
    ASSERT_TRUE(wait_for([&] { return label_rows(tab) >= 2; }));
    std::size_t kept = 0;
    std::unique_ptr<FullDisk> full;
    {
        std::lock_guard<std::mutex> between_rounds(tab.poll.lock());
        const std::string text = bytes_of(path);
        kept = rows_of(text).size() - 1;
        const std::size_t row = text.size() - text.rfind("\r\n", text.size() - 3) - 2;
        full = std::make_unique<FullDisk>(text.size() + row / 2);
    }
    ASSERT_TRUE(wait_for([&] { return !tab.recording(); }));
    full.reset();
    EXPECT_TRUE(tab.poll.active()) << "the poll does not stop for it";
    stop(tab);

    const auto rows = rows_of(bytes_of(path));
    ASSERT_EQ(rows.size(), 1 + kept);
    EXPECT_EQ(rows.back().size(), 1U + 8 + 1);
    const auto calls = dialogs_.calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[1], (dialogs::Recorder::Call{
                            Kind::error, "Ошибка",
                            QStringLiteral("Запись в файл остановлена: файл достиг предельного "
                                           "размера.\nЗаписано строк: %1.\n%2")
                                .arg(kept)
                                .arg(path)}));
    EXPECT_TRUE(tab.record_label->text().startsWith(
        "Запись остановлена (файл достиг предельного размера): " + path));
    EXPECT_EQ(label_rows(tab), static_cast<int>(kept));
    EXPECT_TRUE(tab.record_button->isEnabled());
}

// Where nothing can be written the recording does not start, and says why.
TEST_F(Recording, APlaceThatTakesNothingIsRefusedAtTheStart) {
    Tab5 tab(nullptr);
    tab.change_tab_measure();
    const QString full = dir_.filePath("full.csv");
    ASSERT_TRUE(QFile::link("/dev/full", full));
    const struct {
        QString path, why;
    } cases[] = {
        {full, "диск заполнен"},  // asked to be overwritten first
        {dir_.filePath("no/such/folder.csv"), "папка не найдена"},
    };
    for (const auto& c : cases) {
        dialogs_.clear();
        record(tab, c.path);
        EXPECT_FALSE(tab.recording());
        EXPECT_TRUE(tab.record_button->isEnabled());
        EXPECT_TRUE(tab.record_label->text().isEmpty());
        const auto calls = dialogs_.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), (dialogs::Recorder::Call{
                                    Kind::error, "Ошибка",
                                    "Не удалось начать запись в файл: " + c.why + ".\n" + c.path}));
    }
}

// The connection closed from either of its buttons ends the recording; another tab selected,
// with a connection or without one, does not.
TEST(RecordingWindow, TheEndOfTheConnectionEndsIt) {
    gelt::sim::Options options;
    options.channels = 2;
    gelt::sim::Meter meter(options);
    meter.freeze(true);
    ::setenv("GELT_PORTS", meter.path().c_str(), 1);
    config::number_of_retries = 1;
    dialogs::Recorder dialogs;
    QTemporaryDir dir;
    {
        main_window::MainWindow win;
        win.show();
        program_params::Tab11& connection = *win.parametres_prog_tab;
        for (QPushButton* close : {connection.chanel_connection, win.open_close_channel}) {
            QTest::mouseClick(win.open_close_channel, Qt::LeftButton);
            ASSERT_EQ(main_state::return_code, 0);
            win.notebook->setCurrentIndex(tab_index::measurements);
            measure::Tab5& tab = *win.measure_tab;
            dialogs.choose_files({dir.filePath("connected.csv")});
            QTest::mouseClick(tab.record_button, Qt::LeftButton);
            ASSERT_TRUE(tab.recording());
            // Another tab and this one again: still on.
            win.notebook->setCurrentIndex(tab_index::status);
            win.notebook->setCurrentIndex(tab_index::measurements);
            EXPECT_TRUE(tab.recording());
            QTest::mouseClick(close, Qt::LeftButton);
            EXPECT_EQ(main_state::return_code, -1);
            EXPECT_FALSE(tab.recording());
            EXPECT_TRUE(tab.record_label->text().startsWith("Запись окончена"));
            win.notebook->setCurrentIndex(tab_index::connection);
        }
        // Before any connection the tab change dispatches nothing.
        config::number_channel = 0;
        measure::Tab5& tab = *win.measure_tab;
        win.notebook->setCurrentIndex(tab_index::measurements);
        dialogs.choose_files({dir.filePath("unconnected.csv")});
        QTest::mouseClick(tab.record_button, Qt::LeftButton);
        ASSERT_TRUE(tab.recording());
        win.notebook->setCurrentIndex(tab_index::status);
        EXPECT_TRUE(tab.recording()) << "a look at another tab";
        win.notebook->setCurrentIndex(tab_index::measurements);
        EXPECT_TRUE(tab.recording());
        QTest::mouseClick(tab.stop_record_button, Qt::LeftButton);
        EXPECT_FALSE(tab.recording());
    }
    ::unsetenv("GELT_PORTS");
    config::c_program.load()->close_connection();
    config::tab_num = tab_index::connection;
    config::number_channel = 0;
}

}  // namespace
