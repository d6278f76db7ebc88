// The "Диагностика" tab against the virtual meter: its poll starts, stops and ends when the tab
// is left, each round is judged and shown, the verdict follows the rows, the zero check asks
// first, the limits' form refuses what it cannot take, and nothing is written to the meter.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "diagnostics_limits.h"
#include "diagnostics_tab.h"
#include "dialogs.h"
#include "live_meter.h"
#include "main_window.h"
#include "pdf_text.h"
#include "report.h"
#include "tab_index.h"

using health::Tab12;
using live_test::LiveMeter;
using live_test::settle;
using live_test::wait_for;

namespace {

using diagnostics::State;
using Call = dialogs::Recorder::Call;
using Kind = dialogs::Recorder::Kind;

bool idle(const Tab12& tab) {
    return !tab.poll.active() && tab.start_button->isEnabled() && !tab.stop_button->isEnabled();
}

QStringList row_cells(const QStandardItemModel& m, int r) {
    QStringList cells;
    for (int c = 0; c < m.columnCount(); ++c) cells << m.index(r, c).data().toString();
    return cells;
}

diagnostics::Row row(int channel, const char* check, State state, const char* why = "") {
    diagnostics::Row r;
    r.channel = channel;
    r.check = check;
    r.figure = QStringLiteral("1.000");
    r.limit = QStringLiteral("M > 0.3 %");
    r.state = state;
    r.why = QString::fromUtf8(why);
    return r;
}

// Counts the tab's rounds, each read by the real read_round.
struct CountedReads {
    explicit CountedReads(Tab12& tab) {
        tab.read_round = [this](const meter_shape::Shape& shape) {
            ++calls;
            return diagnostics::read_round(shape);
        };
    }
    std::atomic<int> calls{0};
};

class DiagnosticsTab : public ::testing::Test {
  protected:
    void SetUp() override {
        config::tab_num = tab_index::diagnostics;
        health::keep_limits({});  // every tab of a test starts from the defaults
    }
    static void set_window(Tab12& tab, const char* seconds) {
        tab.window_field->setText(QString::fromUtf8(seconds));
    }
};

TEST_F(DiagnosticsTab, SitsAfterTheSystemSettingsWithItsTitle) {
    EXPECT_EQ(tab_index::diagnostics, tab_index::system_settings + 1);
    EXPECT_STREQ(tab_index::titles[tab_index::diagnostics], "Диагностика");
}

// Start reads round after round until Stop, each round judged into the rows; Stop sends
// nothing more, and the meter was only read.
TEST_F(DiagnosticsTab, StartPollsRoundsIntoTheRowsUntilStopAndWritesNothing) {
    LiveMeter m(2);
    m.meter.clear_logs();
    Tab12 tab(nullptr);
    CountedReads reads(tab);
    dialogs::Recorder recorder;
    EXPECT_EQ(tab.window_field->text(), "30");
    EXPECT_EQ(tab.verdict_label->text(), "—");
    EXPECT_TRUE(tab.stop_button->isEnabled() == false);

    QTest::mouseClick(tab.start_button, Qt::LeftButton);
    EXPECT_FALSE(tab.start_button->isEnabled());
    EXPECT_TRUE(tab.stop_button->isEnabled());
    ASSERT_TRUE(wait_for([&] { return tab.rounds() >= 3; }));
    EXPECT_GE(reads.calls, 3);
    ASSERT_TRUE(tab.verdict().has_value());

    // The rows shown are the judge's of the window, and only of the shown channels.
    const auto& rows = tab.verdict()->rows;
    ASSERT_EQ(tab.rows_model->rowCount(), static_cast<int>(rows.size()));
    for (int r = 0; r < tab.rows_model->rowCount(); ++r) {
        const diagnostics::Row& row = rows[static_cast<std::size_t>(r)];
        EXPECT_TRUE(row.channel >= 0 && row.channel <= 2) << row.channel;
        EXPECT_EQ(row_cells(*tab.rows_model, r)[1], QString::fromStdString(row.check));
        EXPECT_EQ(row_cells(*tab.rows_model, r)[6], diagnostics::state_text(row.state));
    }
    EXPECT_EQ(tab.verdict_label->text(), diagnostics::state_text(tab.verdict()->state));

    {
        std::lock_guard<std::mutex> between_rounds(tab.poll.lock());
        QTest::mouseClick(tab.stop_button, Qt::LeftButton);
    }
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    settle();
    const int calls_at_stop = reads.calls;
    const std::size_t requests = m.meter.request_log().size();
    settle();
    EXPECT_EQ(reads.calls, calls_at_stop);
    EXPECT_EQ(m.meter.request_log().size(), requests);
    EXPECT_TRUE(m.meter.write_log().empty());
    EXPECT_TRUE(recorder.calls().empty());
}

// A meter with a wrong table value on channel 1: the rows of both shown channels, and the
// verdict set by channel 1's speed of sound, in the window's words.
TEST_F(DiagnosticsTab, AWrongTableValueSetsTheVerdictOnItsChannelAndCheck) {
    LiveMeter m(2);
    m.meter.set_scenario(gelt::sim::Scenario::wrong_table);
    m.meter.clear_logs();
    Tab12 tab(nullptr);
    dialogs::Recorder recorder;
    QTest::mouseClick(tab.start_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return tab.rounds() >= 2; }));
    QTest::mouseClick(tab.stop_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    settle();
    ASSERT_TRUE(tab.verdict().has_value());
    const diagnostics::Verdict& v = *tab.verdict();
    std::set<int> channels;
    for (const diagnostics::Row& r : v.rows) channels.insert(r.channel);
    channels.erase(0);
    EXPECT_EQ(channels, (std::set<int>{1, 2}));
    EXPECT_EQ(v.state, State::out_of_spec);
    EXPECT_EQ(tab.verdict_label->text(), "Вне спецификации");
    ASSERT_FALSE(v.setting.empty());
    for (const int i : v.setting) {
        EXPECT_EQ(v.rows[static_cast<std::size_t>(i)].channel, 1);
        EXPECT_EQ(v.rows[static_cast<std::size_t>(i)].check, diagnostics::checks::sound_speed);
    }
    EXPECT_TRUE(tab.verdict_rows->text().startsWith("Канал 1, Скорость УЗС / табл.: "))
        << tab.verdict_rows->text().toStdString();
    EXPECT_TRUE(m.meter.write_log().empty());
    EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(DiagnosticsTab, LeavingTheTabEndsThePoll) {
    LiveMeter m(4);
    m.meter.clear_logs();
    Tab12 tab(nullptr);
    CountedReads reads(tab);
    dialogs::Recorder recorder;
    QTest::mouseClick(tab.start_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return tab.rounds() >= 1; }));
    config::tab_num = tab_index::status;
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    settle();
    const int calls = reads.calls;
    settle();
    EXPECT_EQ(reads.calls, calls);
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_TRUE(m.meter.write_log().empty());
}

// A round of which nothing could be read ends the poll with the house box; a round with some
// values read goes on (its rows say what is missing).
TEST_F(DiagnosticsTab, ARoundWithNothingReadEndsThePollWithTheErrorBox) {
    LiveMeter m(2);
    Tab12 tab(nullptr);
    dialogs::Recorder recorder;
    std::atomic<int> calls{0};
    tab.read_round = [&calls](const meter_shape::Shape&) {
        diagnostics::Round r;
        r.channels.resize(2);
        if (++calls < 3) r.channels[1].flow = 1.0;  // the third round reads nothing
        return r;
    };
    QTest::mouseClick(tab.start_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    settle();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(tab.rounds(), 2U);
    EXPECT_EQ(recorder.calls(),
              (std::vector<Call>{{Kind::error, "Ошибка", "Ошибка чтения данных"}}));
    EXPECT_TRUE(m.meter.write_log().empty());
}

// The verdict is the worst state in words, with the rows that set it; every row has its mark,
// its word and its reason as the tool tip.
TEST_F(DiagnosticsTab, TheVerdictFollowsTheRowsItIsJudgedFrom) {
    Tab12 tab(nullptr);
    struct Case {
        std::vector<diagnostics::Row> rows;
        State state;
        std::vector<int> setting;
        const char* word;
        const char* setting_text;
    };
    const Case cases[] = {
        {{row(1, "Скорость УЗС / табл.", State::normal), row(2, "Мощность сигнала", State::normal)},
         State::normal,
         {},
         "Норма",
         "Все проверки в норме"},
        {{row(1, "Скорость УЗС / табл.", State::maintenance, "отклонение 0.5 %"),
          row(2, "Мощность сигнала", State::out_of_spec, "ниже порога")},
         State::out_of_spec,
         {1},
         "Вне спецификации",
         "Канал 2, Мощность сигнала: 1.000 (предел M > 0.3 %) — ниже порога"},
        {{row(1, "Измерения", State::function_check, "выключены"),
          row(2, "Измерения", State::function_check, "выключены")},
         State::function_check,
         {0, 1},
         "Проверка функции",
         "Канал 1, Измерения: 1.000 (предел M > 0.3 %) — выключены\nКанал 2, Измерения: 1.000 "
         "(предел M > 0.3 %) — выключены"},
        {{row(1, "Нет УЗС", State::failure, "нет сигнала")},
         State::failure,
         {0},
         "Отказ",
         "Канал 1, Нет УЗС: 1.000 (предел M > 0.3 %) — нет сигнала"},
        {{row(3, "Усиление", State::maintenance)},
         State::maintenance,
         {0},
         "Требуется обслуживание",
         "Канал 3, Усиление: 1.000 (предел M > 0.3 %)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        diagnostics::Verdict v;
        v.rows = c.rows;
        v.state = c.state;
        v.setting = c.setting;
        tab.show_verdict(v);
        EXPECT_EQ(tab.verdict_label->text(), c.word);
        EXPECT_EQ(tab.verdict_rows->text(), QString::fromUtf8(c.setting_text));
        ASSERT_EQ(tab.rows_model->rowCount(), static_cast<int>(c.rows.size()));
        for (int r = 0; r < tab.rows_model->rowCount(); ++r) {
            const diagnostics::Row& given = c.rows[static_cast<std::size_t>(r)];
            const QStringList cells = row_cells(*tab.rows_model, r);
            EXPECT_EQ(cells[0], QString::number(given.channel));
            EXPECT_EQ(cells[2], "1.000");
            EXPECT_EQ(cells[3], "M > 0.3 %");
            EXPECT_EQ(cells[6], diagnostics::state_text(given.state));
            const QModelIndex mark = tab.rows_model->index(r, 6);
            EXPECT_TRUE(mark.data(Qt::DecorationRole).canConvert<QColor>());
            EXPECT_EQ(mark.data(Qt::ToolTipRole).toString(), given.why);
        }
    }
    // Each state has a colour of its own.
    std::set<QRgb> colours;
    for (const Case& c : cases) {
        diagnostics::Verdict v;
        v.rows = c.rows;
        v.state = c.state;
        tab.show_verdict(v);
        colours.insert(tab.rows_model->index(static_cast<int>(c.rows.size()) - 1, 6)
                           .data(Qt::DecorationRole)
                           .value<QColor>()
                           .rgb());
    }
    EXPECT_EQ(colours.size(), 5U);
}

// "Проверка нуля" asks first: "no" starts nothing; "yes" polls one window and shows the rows
// zero_check gives for it.
TEST_F(DiagnosticsTab, TheZeroCheckAsksFirstAndEndsAfterOneWindow) {
    LiveMeter m(2);
    m.meter.clear_logs();
    Tab12 tab(nullptr);
    CountedReads reads(tab);
    dialogs::Recorder recorder;
    recorder.answer({false, true});
    set_window(tab, "1");
    QTest::mouseClick(tab.zero_button, Qt::LeftButton);
    EXPECT_TRUE(idle(tab));
    EXPECT_EQ(reads.calls, 0);
    ASSERT_EQ(recorder.calls().size(), 1U);
    EXPECT_EQ(recorder.calls()[0].kind, Kind::question);
    EXPECT_EQ(recorder.calls()[0].title, "Проверка нуля");

    QTest::mouseClick(tab.zero_button, Qt::LeftButton);
    EXPECT_TRUE(tab.poll.active());
    EXPECT_TRUE(tab.zero_label->text().startsWith("Идёт"));
    ASSERT_TRUE(wait_for([&] { return tab.zero_rows().has_value(); }));
    EXPECT_TRUE(tab.zero_label->text().startsWith("Проведена"));
    EXPECT_EQ(tab.zero_model->rowCount(), static_cast<int>(tab.zero_rows()->size()));
    QTest::mouseClick(tab.stop_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    settle();
    EXPECT_EQ(recorder.calls().size(), 2U);
    EXPECT_TRUE(m.meter.write_log().empty());

    // A shown check stays when the poll stops; one under way says it was cut short.
    recorder.answer({true});
    set_window(tab, "3600");
    QTest::mouseClick(tab.zero_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return tab.rounds() >= 1; }));
    QTest::mouseClick(tab.stop_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(tab.zero_label->text(), "Прервана: опрос остановлен");
    EXPECT_FALSE(tab.zero_rows().has_value());
}

// A limit that is no number, or a window out of its range, is named in a box and nothing
// changes; good values are taken and kept for the next tab.
TEST_F(DiagnosticsTab, TheLimitsFormTakesNumbersOnlyAndKeepsThem) {
    dialogs::Recorder recorder;
    const diagnostics::Limits defaults;
    {
        Tab12 tab(nullptr);
        ASSERT_FALSE(tab.limit_fields.empty());
        EXPECT_EQ(tab.limit_fields[0].field->text(), "0.3");
        tab.limit_fields[0].field->setText("abc");
        EXPECT_FALSE(tab.apply_limits());
        set_window(tab, "0");
        tab.limit_fields[0].field->setText("0.4");
        EXPECT_FALSE(tab.apply_limits());
        EXPECT_EQ(tab.limits().sound_speed_m_pct, defaults.sound_speed_m_pct);
        EXPECT_EQ(recorder.calls(),
                  (std::vector<Call>{
                      {Kind::error, "Ошибка",
                       "Неверное значение: УЗС / табл., M, %\nНужно неотрицательное число"},
                      {Kind::error, "Ошибка",
                       "Неверное значение: Окно усреднения, с\nНужно число от 1 до 3600"}}));
        set_window(tab, "45");
        tab.one_pipe->setChecked(true);
        EXPECT_TRUE(tab.apply_limits());
        EXPECT_EQ(tab.limits().sound_speed_m_pct, 0.4);
        EXPECT_EQ(tab.limits().window_s, 45);
        EXPECT_TRUE(tab.limits().one_pipe);
        // Only what the next run keeps: within its bounds, M below S.
        recorder.clear();
        tab.limit_fields[4].field->setText("5");  // "КУ / КУ макс., M": a fraction
        EXPECT_FALSE(tab.apply_limits());
        tab.limit_fields[4].field->setText("0.9");
        tab.limit_fields[1].field->setText("0.2");  // S below M
        EXPECT_FALSE(tab.apply_limits());
        tab.limit_fields[1].field->setText("1");
        EXPECT_EQ(recorder.calls(),
                  (std::vector<Call>{
                      {Kind::error, "Ошибка",
                       "Неверное значение: КУ / КУ макс., M\nВне допустимых пределов (предел M "
                       "должен быть меньше предела S)"},
                      {Kind::error, "Ошибка",
                       "Неверное значение: УЗС / табл., M, %\nВне допустимых пределов (предел M "
                       "должен быть меньше предела S)"}}));
        EXPECT_EQ(tab.limits().sound_speed_s_pct, defaults.sound_speed_s_pct);
        // Start with a bad value starts nothing.
        set_window(tab, "x");
        QTest::mouseClick(tab.start_button, Qt::LeftButton);
        EXPECT_TRUE(idle(tab));
        EXPECT_EQ(recorder.calls().size(), 3U);
    }
    Tab12 next(nullptr);
    EXPECT_EQ(next.window_field->text(), "45");
    EXPECT_EQ(next.limit_fields[0].field->text(), "0.4");
    EXPECT_TRUE(next.one_pipe->isChecked());
}

// The window keeps the tab's limits in its settings file between runs.
TEST_F(DiagnosticsTab, TheWindowKeepsTheLimitsInItsSettingsFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("gelt-monitor.conf"));
    {
        QSettings before(file, QSettings::IniFormat);
        diagnostics::Limits kept;
        kept.window_s = 45;
        kept.one_pipe = true;
        diagnostics::write_limits(before, kept);
    }
    dialogs::Recorder recorder;
    {
        main_window::MainWindow window;
        window.keep_settings(std::make_unique<QSettings>(file, QSettings::IniFormat));
        health::Tab12& tab = *window.diagnostics_tab;
        EXPECT_EQ(tab.window_field->text(), "45");
        EXPECT_TRUE(tab.one_pipe->isChecked());
        set_window(tab, "20");
        tab.limit_fields[0].field->setText("0.25");
        ASSERT_TRUE(tab.apply_limits());
        window.close();
    }
    const QSettings after(file, QSettings::IniFormat);
    const diagnostics::Limits read = diagnostics::read_limits(after);
    EXPECT_EQ(read.window_s, 20);
    EXPECT_EQ(read.sound_speed_m_pct, 0.25);
    EXPECT_TRUE(read.one_pipe);
    EXPECT_TRUE(recorder.calls().empty());
}

// Without a judged window there is nothing to save; a reference file that cannot be taken is
// told and nothing is compared.
TEST_F(DiagnosticsTab, AReferenceNeedsAWindowAndABadFileIsTold) {
    Tab12 tab(nullptr);
    dialogs::Recorder recorder;
    QTest::mouseClick(tab.save_reference_button, Qt::LeftButton);
    recorder.choose_files({"/nonexistent/reference.json"});
    QTest::mouseClick(tab.compare_button, Qt::LeftButton);
    const std::vector<Call> calls = recorder.calls();
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0],
              (Call{Kind::warning, "Предупреждение", "Нет данных для эталона: запустите опрос"}));
    EXPECT_EQ(calls[1].kind, Kind::open_file);
    EXPECT_EQ(calls[2].kind, Kind::error);
    EXPECT_TRUE(calls[2].text.startsWith("Ошибка чтения файла\n"));
    EXPECT_FALSE(tab.reference().has_value());
}

// The window gives a report the tab's last window; the report's section "Диагностика" holds the
// verdict, every row with its figure, limit and state, the zero check and the drift.
TEST_F(DiagnosticsTab, TheReportHoldsTheTabsVerdictRowsZeroCheckAndDrift) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto text_of = [&](const report::Input& input, const char* name) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        report::Output(path).write(input);
        return test_support::pdf_text(path.toStdString());
    };
    report::Input input;
    input.program = QStringLiteral("gelt-monitor");
    input.started = input.made = QDateTime::currentDateTime();
    {
        main_window::MainWindow window;
        EXPECT_FALSE(window.diagnosis().has_value()) << "nothing judged yet";
        diagnostics::Verdict v;
        v.rows = {row(1, "Скорость УЗС / табл.", State::normal),
                  row(2, "Мощность сигнала", State::out_of_spec, "ниже порога")};
        v.rows[1].figure = QStringLiteral("12.5");
        v.rows[1].limit = QStringLiteral("S < 20.0");
        v.state = State::out_of_spec;
        v.setting = {1};
        window.diagnostics_tab->show_verdict(v);
        input.diagnosis = window.diagnosis();
    }
    ASSERT_TRUE(input.diagnosis.has_value());
    EXPECT_EQ(input.diagnosis->verdict.rows.size(), 2U);
    std::string text = text_of(input, "tab.pdf");
    using test_support::line_with;
    EXPECT_NE(line_with(text, {". Диагностика"}), "");
    EXPECT_NE(line_with(text, {"Заключение: Вне спецификации (S)"}), "");
    EXPECT_NE(line_with(text, {"Его определяют: канал 2, Мощность сигнала."}), "");
    EXPECT_NE(line_with(text, {"2", "Мощность сигнала", "12.5", "S < 20.0", "Вне спецификации"}),
              "");
    EXPECT_NE(line_with(text, {"1", "Скорость УЗС / табл.", "1.000", "M > 0.3 %", "Норма"}), "");
    EXPECT_EQ(line_with(text, {"Проверка нуля"}), "") << "none made";

    // A zero check and a reference compared.
    diagnostics::ZeroRow quiet, drifting;
    quiet.channel = 1;
    quiet.dt_mean = 0.012;
    quiet.dt_sigma = 0.003;
    quiet.flow_mean = 0.05;
    quiet.flow_sigma = 0.01;
    drifting.channel = 2;
    drifting.dt_mean = 0.9;
    drifting.dt_sigma = 0.1;
    drifting.flow_mean = 2.5;
    drifting.flow_sigma = 0.2;
    drifting.state = State::maintenance;
    drifting.why = QStringLiteral("dT");
    input.diagnosis->zero = std::vector<diagnostics::ZeroRow>{quiet, drifting};
    input.diagnosis->reference = diagnostics::Reference{};
    input.diagnosis->reference->made = "2027-01-04T10:00:00+03:00";
    input.diagnosis->reference_file = QStringLiteral("etalon.json");
    input.diagnosis->verdict.rows[1].reference = 20.0;
    input.diagnosis->verdict.rows[1].drift_pct = -37.5;
    text = text_of(input, "zero.pdf");
    EXPECT_NE(line_with(text, {"Эталон: etalon.json, снят 2027-01-04T10:00:00+03:00"}), "");
    EXPECT_NE(line_with(text, {"Мощность сигнала", "12.5", "20.000", "-37.50"}), "");
    EXPECT_NE(line_with(text, {"Проверка нуля"}), "");
    EXPECT_NE(line_with(text, {"2", "0.9", "0.1", "2.5", "0.2", "Требуется обслуживание: dT"}), "");

    input.diagnosis.reset();
    text = text_of(input, "none.pdf");
    EXPECT_NE(line_with(text, {"Диагностика не проводилась."}), "");
}

// The tab's picture, for the eye: four channels of a meter whose signal weakens on channel 1,
// drawn to the PNG file that GELT_SCREENSHOT names (skipped without it: the toolkit draws on
// pooled threads of its own).
TEST_F(DiagnosticsTab, DrawsTheWeakSignalScenario) {
    const QByteArray where = qgetenv("GELT_SCREENSHOT");
    if (where.isEmpty()) GTEST_SKIP() << "GELT_SCREENSHOT names no file";
    LiveMeter m(4);
    m.meter.set_scenario(gelt::sim::Scenario::weak_signal);
    m.meter.advance(40);
    Tab12 tab(nullptr);
    dialogs::Recorder recorder;
    tab.resize(1390, 720);
    QTest::mouseClick(tab.start_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return tab.rounds() >= 3; }));
    QTest::mouseClick(tab.stop_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    settle();
    EXPECT_TRUE(tab.grab().toImage().save(QString::fromLocal8Bit(where)));
}

}  // namespace
