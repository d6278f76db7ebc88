// The window "Конфигурация прибора" against the virtual meter: the meter read into the table,
// kept in a file and compared with it, the ticked values written in the meter's order and read
// back, and everything that must stop a write or a file before it changes anything.
#include "config_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <bit>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive_table.h"
#include "change_log.h"
#include "cli_process.h"
#include "columns_fit.h"
#include "compare_table.h"
#include "config.h"
#include "config_file.h"
#include "connected_meter.h"
#include "dialogs.h"
#include "gelt_sim.h"
#include "handler_runner.h"
#include "main_window.h"
#include "measure.h"
#include "plural.h"
#include "program_params.h"
#include "qt_print.h"
#include "tab_index.h"

namespace {

using Call = dialogs::Recorder::Call;
using Kind = dialogs::Recorder::Kind;
using gelt::sim::Table;
using gelt::sim::WriteEntry;

constexpr int rts_reg = 400003;          // "Сист. настр.", whole8
constexpr int rate_reg = 400002;         // "Сист. настр.", the meter's speed
constexpr int k1_channel1_reg = 449785;  // "Калибровка, канал 1", a calibration value
constexpr int hart_address_reg = 400376;  // "HART", whole8

std::vector<std::uint16_t> words_of(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits & 0xFFFF)};
}

// A frozen meter whose late answers come after 150 ms, within the link's wait: a transaction
// the test can press Esc in the middle of.
gelt::sim::Options slow_meter() {
    gelt::sim::Options options;
    options.late_delay = std::chrono::milliseconds(150);
    return options;
}

Call no_connection() {
    return {Kind::warning, "Предупреждение", "Нет соединения"};
}

// The bar at the end of the work: full, and saying so.
bool at_end(const QProgressBar& bar) {
    return bar.maximum() > 0 && bar.value() == bar.maximum() && bar.text() == "100%";
}

// A frozen four-channel meter named "ГЕЛТ-4", connected as the connection tab leaves it, and
// the main window with its configuration window; pauses shortened to nothing.
class ConfigWindow : public connected_test::ConnectedMeter {
  protected:
    ConfigWindow() : ConnectedMeter(slow_meter()) {}

    void SetUp() override {
        ConnectedMeter::SetUp();
        if (HasFatalFailure()) return;
        runner::set_pause_factor(0.0);
        config::number_channel = 4;
        config::device_num = 1;
        window.parametres_prog_tab->answer_parsed = QStringLiteral("ГЕЛТ-4");
        meter.set(rts_reg, 75);
        meter.set(hart_address_reg, 9);
        meter.set_float(k1_channel1_reg, 1.5F);
        ASSERT_TRUE(dir.isValid());
        // The change log of these tests is theirs.
        ::setenv("XDG_DATA_HOME", dir.path().toUtf8().constData(), 1);
        change_log::start();
    }
    void TearDown() override {
        change_log::stop();
        ::unsetenv("XDG_DATA_HOME");
        runner::set_pause_factor(1.0);
        config::number_channel = 0;
        config::tab_num = tab_index::connection;
        ConnectedMeter::TearDown();
    }

    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    // The meter read and saved as `name`, then three of its values changed in the meter: the
    // file differs from it in RTS, K1 of channel 1 and the HART address.
    QString saved_then_drifted(const char* name = "meter.json") {
        const QString file = path(name);
        cfg.read_button->click();
        dialogs.choose_files({file});
        cfg.save_button->click();
        meter.set(rts_reg, 80);
        meter.set_float(k1_channel1_reg, 2.5F);
        meter.set(hart_address_reg, 12);
        dialogs.clear();
        meter.clear_logs();
        return file;
    }
    // The file opened and compared with the meter.
    void compare_with(const QString& file) {
        dialogs.choose_files({file});
        cfg.open_button->click();
        cfg.compare_button->click();
    }

    // The shown row of the compare table whose file value (or meter value) is at `ref`; -1.
    int row_at(int ref) const {
        const compare_table::Model& m = *cfg.comparison;
        for (int r = 0; r < m.rowCount(); ++r) {
            const meter_config::Row& row = m.row(r);
            const auto& v = row.second ? row.second : row.first;
            if (v && v->field.ref == ref) return r;
        }
        return -1;
    }
    QString cell(int row, int column) const {
        return cfg.comparison->data(cfg.comparison->index(row, column)).toString();
    }
    // The shown rows' fields, in order.
    std::vector<int> shown_refs() const {
        std::vector<int> refs;
        for (int r = 0; r < cfg.comparison->rowCount(); ++r) {
            const meter_config::Row& row = cfg.comparison->row(r);
            refs.push_back((row.second ? row.second : row.first)->field.ref);
        }
        return refs;
    }
    std::vector<int> ticked_refs() const {
        std::vector<int> refs;
        for (const meter_config::Value& v : cfg.comparison->chosen()) refs.push_back(v.field.ref);
        return refs;
    }

    QTemporaryDir dir;
    dialogs::Recorder dialogs;
    main_window::MainWindow window;
    config_window::Window& cfg = *window.configuration_window;
};

TEST_F(ConfigWindow, TheTopBarOpensIt) {
    EXPECT_FALSE(cfg.isVisible());
    window.config_button->click();
    EXPECT_TRUE(cfg.isVisible());
    EXPECT_EQ(cfg.windowTitle(), "Конфигурация прибора");
}

// Every value shows as section, field and the tab's text; the progress row names the fields
// as they are read; the device name is the one the connect read, or none.
TEST_F(ConfigWindow, AReadFillsTheTableWithEveryValueAndSendsNothing) {
    std::vector<QString> labels;
    bool under_way = false;  // seen part done
    QObject::connect(cfg.progress, &QProgressBar::valueChanged, &cfg, [&] {
        labels.push_back(cfg.progress_label->text());
        under_way = under_way ||
                    (cfg.progress->value() > 0 && cfg.progress->value() < cfg.progress->maximum());
    });
    EXPECT_FALSE(cfg.save_button->isEnabled());
    cfg.read_button->click();

    ASSERT_TRUE(cfg.meter().has_value());
    const meter_config::Configuration& read = *cfg.meter();
    EXPECT_EQ(read.identity.device_name, "ГЕЛТ-4");
    EXPECT_EQ(cfg.table->model(), cfg.values);
    ASSERT_EQ(cfg.values->rowCount(), static_cast<int>(read.values.size()));
    EXPECT_GT(read.values.size(), 100U);
    EXPECT_EQ(cfg.values->row(0), (QStringList{"Сист. настр.", "RTS, мс", "75"}));
    bool k1_shown = false;
    for (int r = 0; r < cfg.values->rowCount(); ++r)
        if (cfg.values->row(r) == QStringList{"Калибровка, канал 1", "К1", "1.50000"})
            k1_shown = true;
    EXPECT_TRUE(k1_shown);
    for (const auto& v : read.values) EXPECT_FALSE(v.failed()) << v.field.key();

    EXPECT_TRUE(meter.write_log().empty());
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_TRUE(cfg.save_button->isEnabled());
    EXPECT_FALSE(cfg.write_button->isEnabled());
    EXPECT_TRUE(std::find(labels.begin(), labels.end(), "Чтение: RTS, мс") != labels.end());
    EXPECT_TRUE(under_way);
    EXPECT_TRUE(at_end(*cfg.progress)) << cfg.progress->text().toStdString();
    EXPECT_EQ(cfg.progress_label->text(),
              QStringLiteral("Значений: %1, не прочитано: 0").arg(read.values.size()));
    EXPECT_FALSE(cfg.differences_label->isVisibleTo(&cfg));

    window.parametres_prog_tab->answer_parsed = QString::fromUtf8(program_params::name_no_answer);
    cfg.read_button->click();
    ASSERT_TRUE(cfg.meter().has_value());
    EXPECT_EQ(cfg.meter()->identity.device_name, "");
}

// A file that cannot be written is reported with the system's reason; nothing is left of it.
TEST_F(ConfigWindow, ASaveThatFailsSaysWhy) {
    cfg.read_button->click();
    const QString file = path("no-such-folder/meter.json");
    dialogs.choose_files({file});
    cfg.save_button->click();
    const auto calls = dialogs.calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[1].kind, Kind::error);
    EXPECT_TRUE(calls[1].text.startsWith("Ошибка сохранения файла\n"))
        << calls[1].text.toStdString();
    EXPECT_GT(calls[1].text.size(), QString("Ошибка сохранения файла\n").size());
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ConfigWindow, WithoutAConnectionNothingGoesOut) {
    const QString file = saved_then_drifted();
    compare_with(file);
    ASSERT_TRUE(cfg.write_button->isEnabled());
    const int rows = cfg.comparison->rowCount();
    dialogs.clear();
    meter.clear_logs();

    main_state::return_code = -1;
    for (QPushButton* b : {cfg.read_button, cfg.compare_button, cfg.write_button}) b->click();
    EXPECT_EQ(dialogs.calls(),
              (std::vector<Call>{no_connection(), no_connection(), no_connection()}));
    EXPECT_TRUE(meter.request_log().empty());
    EXPECT_EQ(cfg.comparison->rowCount(), rows);
}

// The file saved before three values changed in the meter: three differences, shown alone by
// "Только различия", each ticked while the file is of the same meter; a file of another meter
// leaves the calibration value unticked.
TEST_F(ConfigWindow, ACompareCountsTheDifferencesAndFiltersThem) {
    const QString file = saved_then_drifted();
    compare_with(file);
    EXPECT_EQ(dialogs.calls(),
              (std::vector<Call>{{Kind::open_file, "Открыть файл конфигурации", ""}}));
    EXPECT_TRUE(meter.write_log().empty());

    EXPECT_EQ(cfg.table->model(), cfg.comparison);
    EXPECT_EQ(cfg.differences_label->text(), "Различий: 3");
    EXPECT_TRUE(cfg.differences_label->isVisibleTo(&cfg));
    EXPECT_TRUE(at_end(*cfg.progress));
    EXPECT_EQ(cfg.progress_label->text(),
              QStringLiteral("Значений: %1, не прочитано: 0").arg(cfg.meter()->values.size()));
    EXPECT_FALSE(cfg.compare_note->isVisibleTo(&cfg));  // every difference is ticked
    EXPECT_EQ(cfg.comparison->rowCount(), static_cast<int>(cfg.meter()->values.size()));
    EXPECT_EQ(cfg.comparison->headerData(compare_table::Model::first, Qt::Horizontal), "Прибор");
    EXPECT_EQ(cfg.comparison->headerData(compare_table::Model::second, Qt::Horizontal), "Файл");

    QTest::mouseClick(cfg.only_differences, Qt::LeftButton);
    ASSERT_TRUE(cfg.only_differences->isChecked());
    EXPECT_EQ(shown_refs(), (std::vector<int>{rts_reg, k1_channel1_reg, hart_address_reg}));
    const int k1 = row_at(k1_channel1_reg);
    EXPECT_EQ(cell(k1, compare_table::Model::section), "Калибровка, канал 1");
    EXPECT_EQ(cell(k1, compare_table::Model::field), "К1");
    EXPECT_EQ(cell(k1, compare_table::Model::first), "2.50000");
    EXPECT_EQ(cell(k1, compare_table::Model::second), "1.50000");
    EXPECT_EQ(cell(k1, compare_table::Model::state), "различается");
    EXPECT_EQ(ticked_refs(), (std::vector<int>{rts_reg, k1_channel1_reg, hart_address_reg}));
    EXPECT_TRUE(cfg.write_button->isEnabled());

    QTest::mouseClick(cfg.only_differences, Qt::LeftButton);
    EXPECT_EQ(cfg.comparison->rowCount(), static_cast<int>(cfg.meter()->values.size()));

    window.parametres_prog_tab->answer_parsed = QStringLiteral("ГЕЛТ-другой");
    cfg.compare_button->click();
    EXPECT_EQ(cfg.differences_label->text(), "Различий: 3");
    EXPECT_EQ(ticked_refs(), (std::vector<int>{rts_reg, hart_address_reg}));
    EXPECT_TRUE(cfg.compare_note->isVisibleTo(&cfg));
    EXPECT_EQ(cfg.compare_note->text(),
              "Не отмечено: калибровка — 1 значение (файл другого прибора)");
}

// Only the ticked rows go out, in the meter's order, and the meter read back shows exactly
// what is still different; writing that too leaves no difference.
TEST_F(ConfigWindow, AWriteSendsOnlyTheTickedRowsInOrderThenReadsTheMeterBack) {
    compare_with(saved_then_drifted());
    cfg.comparison->set_ticked(row_at(rts_reg), false);
    dialogs.clear();
    meter.clear_logs();

    cfg.write_button->click();
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{{Table::holding, k1_channel1_reg, words_of(1.5F)},
                                       {Table::holding, hart_address_reg, {9}}}));
    EXPECT_EQ(
        dialogs.calls(),
        (std::vector<Call>{{Kind::question, "Запись в прибор", "Записать в прибор 2 значения?"}}));
    // Read back after the writes: the rows no longer differ, the one left out still does.
    EXPECT_TRUE(at_end(*cfg.progress));
    EXPECT_EQ(cfg.progress_label->text(),
              QStringLiteral("Записано 2 значения из 2. Прочитано снова — значений: %1, "
                             "не прочитано: 0")
                  .arg(cfg.meter()->values.size()));
    EXPECT_EQ(cfg.differences_label->text(), "Различий: 1");
    cfg.only_differences->setChecked(true);
    EXPECT_EQ(shown_refs(), (std::vector<int>{rts_reg}));
    EXPECT_EQ(ticked_refs(), (std::vector<int>{rts_reg}));

    meter.clear_logs();
    dialogs.clear();
    cfg.write_button->click();
    EXPECT_EQ(meter.write_log(), (std::vector<WriteEntry>{{Table::holding, rts_reg, {75}}}));
    EXPECT_EQ(dialogs.calls().at(0).text, "Записать в прибор 1 значение?");
    EXPECT_TRUE(cfg.progress_label->text().startsWith("Записано 1 значение из 1. "))
        << cfg.progress_label->text().toStdString();
    EXPECT_EQ(cfg.differences_label->text(), "Различий: 0");
    EXPECT_EQ(cfg.comparison->rowCount(), 0);
}

// A file of a meter in the user's daylight-saving mode, written to the meter in another mode:
// the mode goes out first, then its dates, ticked and written, and nothing differs after.
TEST_F(ConfigWindow, ARowOfTheFilesShapeIsWrittenAfterTheValueThatDecidesIt) {
    constexpr int mode_reg = 400065;
    constexpr int winter_reg = 432771;
    constexpr int summer_reg = 432773;
    meter.set(mode_reg, 2);  // the user's switching dates
    meter.set32(winter_reg, 1603594800);
    meter.set32(summer_reg, 1585447200);
    const QString file = saved_then_drifted();
    meter.set(mode_reg, 0);
    compare_with(file);
    const std::vector<int> ticked = ticked_refs();
    for (int ref : {mode_reg, winter_reg, summer_reg})
        EXPECT_NE(std::find(ticked.begin(), ticked.end(), ref), ticked.end()) << ref;
    dialogs.clear();
    meter.clear_logs();

    cfg.write_button->click();
    const auto writes = meter.write_log();
    ASSERT_EQ(writes.size(), 6U);
    EXPECT_EQ(writes[0], (WriteEntry{Table::holding, mode_reg, {2}}));
    EXPECT_EQ(dialogs.calls().size(), 1U);  // the question only
    EXPECT_EQ(cfg.differences_label->text(), "Различий: 0");
}

// A value the meter did not give in the compare stays unticked; the write names it before and
// after, and writes the rest.
TEST_F(ConfigWindow, AValueNotReadBeforeTheWriteIsNamedAndLeftOut) {
    const QString file = saved_then_drifted();
    meter.inject_fault(gelt::sim::Fault::no_answer, 2, hart_address_reg);  // block, alone
    compare_with(file);
    EXPECT_EQ(ticked_refs(), (std::vector<int>{rts_reg, k1_channel1_reg}));
    EXPECT_EQ(cfg.progress_label->text(),
              QStringLiteral("Значений: %1, не прочитано: 1").arg(cfg.meter()->values.size()));
    dialogs.clear();
    meter.clear_logs();

    cfg.write_button->click();
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{{Table::holding, rts_reg, {75}},
                                       {Table::holding, k1_channel1_reg, words_of(1.5F)}}));
    EXPECT_EQ(dialogs.calls(),
              (std::vector<Call>{{Kind::question, "Запись в прибор",
                                  "Записать в прибор 2 значения?\nНе прочитаны перед записью и "
                                  "не будут записаны:\nHART, Короткий адрес HART"},
                                 {Kind::warning, "Запись в прибор",
                                  "Не прочитано перед записью, не записано: 1 значение:\n"
                                  "HART, Короткий адрес HART"}}));
    // Read back, it is one difference, ticked now.
    EXPECT_EQ(cfg.differences_label->text(), "Различий: 1");
    EXPECT_EQ(ticked_refs(), (std::vector<int>{hart_address_reg}));
}

// When the meter gives no name, a file without a name or numbers names no meter: the window ticks,
// and gelt-cli takes, the same rows, calibration values not among them.
TEST_F(ConfigWindow, WithNoNameTheWindowAndTheCommandLineChooseTheSameRows) {
    window.parametres_prog_tab->answer_parsed = QString::fromUtf8(program_params::name_no_answer);
    const QString file = saved_then_drifted();
    {
        // A file that knows neither the meter's name nor its numbers.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(f.readAll());
        f.close();
        static const QRegularExpression numbers(R"("(second|primary)_computer": [0-9]+)");
        text.replace(numbers, QStringLiteral(R"("\1_computer": null)"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    compare_with(file);
    EXPECT_EQ(cfg.meter()->identity.device_name, "");
    std::vector<std::string> ticked;
    for (const meter_config::Value& v : cfg.comparison->chosen())
        ticked.push_back(v.field.section + "\t" + v.field.label);
    EXPECT_EQ(ticked,
              (std::vector<std::string>{"Сист. настр.\tRTS, мс", "HART\tКороткий адрес HART"}));
    EXPECT_EQ(cfg.compare_note->text(),
              "Не отмечено: калибровка — 1 значение (не известно, тот ли это прибор)");

    // gelt-cli on the same meter, whose name request goes unanswered: the connect's two reads
    // are answered (late, within the wait), the name request, the first other one, is not.
    config::c_program.load()->close_connection();
    meter.clear_logs();
    meter.inject_fault(gelt::sim::Fault::late, 1, 400001);
    meter.inject_fault(gelt::sim::Fault::late, 1, 300027);
    meter.inject_fault(gelt::sim::Fault::no_answer, 1);
    const cli_test::Outcome o = cli_test::run(
        {"--port", meter.port(), "--timeout", "0.5", "config", "write", file.toStdString()});
    EXPECT_EQ(o.status, 0) << o.err;
    bool name_unanswered = false;
    for (const gelt::sim::RequestEntry& r : meter.request_log())
        name_unanswered = name_unanswered || (r.function == 17 && !r.answered);
    EXPECT_TRUE(name_unanswered);
    std::vector<std::string> taken;
    for (const std::string& line : cli_test::lines(o.out)) {
        const auto second_tab = line.find('\t', line.find('\t') + 1);
        if (second_tab != std::string::npos) taken.push_back(line.substr(0, second_tab));
    }
    EXPECT_EQ(taken, ticked) << o.out;
    EXPECT_TRUE(meter.write_log().empty());
}

// The engineer says no: nothing goes out, the table stays as it was.
TEST_F(ConfigWindow, AWriteTheEngineerDeclinesSendsNothing) {
    compare_with(saved_then_drifted());
    meter.clear_logs();
    dialogs.answer({false});
    cfg.write_button->click();
    EXPECT_TRUE(meter.request_log().empty());
    EXPECT_EQ(cfg.differences_label->text(), "Различий: 3");
}

// A write the meter refuses is named, the writes after it still go, and the read-back shows it
// as the one difference left.
TEST_F(ConfigWindow, AWriteTheMeterNeverTookIsListedAndStillDiffers) {
    compare_with(saved_then_drifted());
    dialogs.clear();
    meter.clear_logs();
    meter.inject_fault(gelt::sim::Fault::exception, 1, k1_channel1_reg);

    cfg.write_button->click();
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{{Table::holding, rts_reg, {75}},
                                       {Table::holding, hart_address_reg, {9}}}));
    EXPECT_EQ(
        dialogs.calls(),
        (std::vector<Call>{{Kind::question, "Запись в прибор", "Записать в прибор 3 значения?"},
                           {Kind::warning, "Запись в прибор",
                            "Прибор не принял 1 значение из 3:\nКалибровка, канал 1, К1"}}));
    EXPECT_TRUE(cfg.progress_label->text().startsWith("Записано 2 значения из 3. "))
        << cfg.progress_label->text().toStdString();
    EXPECT_EQ(cfg.differences_label->text(), "Различий: 1");
    cfg.only_differences->setChecked(true);
    EXPECT_EQ(shown_refs(), (std::vector<int>{k1_channel1_reg}));
}

// A value that does not fit its register stops the write before anything goes out.
TEST_F(ConfigWindow, AValueThatDoesNotFitSendsNothing) {
    const QString file = saved_then_drifted();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    const QByteArray rts =
        "\"refs\": [400003], \"codec\": \"whole8\", \"text\": \"75\", \"words\": [75]";
    ASSERT_TRUE(text.contains(rts));
    text.replace(rts,
                 "\"refs\": [400003], \"codec\": \"whole8\", \"text\": \"300\", \"words\": [300]");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();

    compare_with(file);
    ASSERT_EQ(ticked_refs(), (std::vector<int>{rts_reg, k1_channel1_reg, hart_address_reg}));
    dialogs.clear();
    meter.clear_logs();
    cfg.write_button->click();
    EXPECT_TRUE(meter.request_log().empty());
    EXPECT_EQ(dialogs.calls(),
              (std::vector<Call>{{Kind::error, "Ошибка",
                                  "Сист. настр. / RTS, мс: значение 300 больше 255\n"
                                  "Ничего не записано"}}));
    const std::vector<change_log::Entry> log = change_log::read_all();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].place, "Сист. настр.");
    EXPECT_EQ(log[0].field, "RTS, мс");
    EXPECT_EQ(log[0].ref, rts_reg);
    EXPECT_EQ(log[0].written, "300");
    EXPECT_EQ(log[0].result, "отказ: значение 300 больше 255");
}

// The meter's speed goes out last, only when ticked, and then nothing more is asked of the
// meter at the old settings: the engineer is told to connect again.
TEST_F(ConfigWindow, AWrittenSpeedEndsTheWriteWithoutAReadBack) {
    const QString file = saved_then_drifted();
    meter.set(rate_reg, 3);  // 9600 in the meter, 19200 in the file
    compare_with(file);
    EXPECT_EQ(cfg.differences_label->text(), "Различий: 4");
    ASSERT_EQ(ticked_refs(), (std::vector<int>{rts_reg, k1_channel1_reg, hart_address_reg}));
    EXPECT_EQ(cfg.compare_note->text(),
              "Не отмечено: связь — 1 значение (после записи прибор отвечает по новым адресу и "
              "скорости)");
    cfg.comparison->set_ticked(row_at(rate_reg), true);
    dialogs.clear();
    meter.clear_logs();

    cfg.write_button->click();
    const auto writes = meter.write_log();
    ASSERT_EQ(writes.size(), 4U);
    EXPECT_EQ(writes.back(), (WriteEntry{Table::holding, rate_reg, {4}}));
    EXPECT_EQ(meter.request_log().size(), 4U);  // no read after the writes
    ASSERT_EQ(dialogs.calls().size(), 2U);
    EXPECT_EQ(dialogs.calls()[1].kind, Kind::info);
    EXPECT_TRUE(
        dialogs.calls()[1].text.startsWith("Записаны настройки связи (Скорость, бод: 19200)"))
        << dialogs.calls()[1].text.toStdString();
    EXPECT_TRUE(at_end(*cfg.progress));
    EXPECT_EQ(cfg.progress_label->text(), "Записано 4 значения из 4");
    EXPECT_FALSE(cfg.write_button->isEnabled());
}

// A file that cannot be taken shows its own message; the file open before, the table and the
// label above it stay as they were.
TEST_F(ConfigWindow, AFileThatCannotBeTakenShowsWhyAndChangesNothing) {
    const QString good = saved_then_drifted();
    dialogs.choose_files({good});
    cfg.open_button->click();
    ASSERT_TRUE(cfg.file().has_value());
    const std::string opened = config_file::to_text(*cfg.file());
    const QString source = cfg.source_label->text();

    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray whole = in.readAll();
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile out(path(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path(name);
    };
    QByteArray newer = whole;
    newer.replace("\"version\": 1", "\"version\": 2");
    // A FIFO without a writer and a link to a device would hold the window for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.json")).constData(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(path("zero.json")).constData()), 0);
    const QString files[] = {write("cut.json", whole.left(whole.size() / 2)),
                             write("newer.json", newer),
                             write("journal.txt", "10:00 03 ...\n"),
                             path("missing.json"),
                             path("fifo.json"),
                             path("zero.json")};
    for (const QString& bad : files) {
        SCOPED_TRACE(bad.toStdString());
        std::string message;
        try {
            config_file::load(bad.toStdString());
        } catch (const config_file::FileError& e) {
            message = e.what();
        }
        ASSERT_FALSE(message.empty());
        const Call error{Kind::error, "Ошибка", QString::fromStdString(message)};
        for (QPushButton* b : {cfg.open_button, cfg.compare_files_button}) {
            dialogs.clear();
            // "Сравнить два файла" takes a good first file and fails at the second.
            if (b == cfg.compare_files_button)
                dialogs.choose_files({good, bad});
            else
                dialogs.choose_files({bad});
            b->click();
            const auto calls = dialogs.calls();
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back(), error);
            EXPECT_EQ(config_file::to_text(*cfg.file()), opened);
            EXPECT_EQ(cfg.table->model(), cfg.values);
            EXPECT_EQ(cfg.source_label->text(), source);
        }
    }
    EXPECT_TRUE(meter.request_log().empty());
}

TEST_F(ConfigWindow, TwoFilesCompareWithoutTheMeterAndCannotBeWritten) {
    const QString first = saved_then_drifted("first.json");
    cfg.read_button->click();
    dialogs.choose_files({path("second.json")});
    cfg.save_button->click();
    meter.clear_logs();
    dialogs.clear();

    dialogs.choose_files({first, path("second.json")});
    cfg.compare_files_button->click();
    EXPECT_EQ(dialogs.calls(), (std::vector<Call>{{Kind::open_file, "Файл 1", ""},
                                                  {Kind::open_file, "Файл 2", ""}}));
    EXPECT_TRUE(meter.request_log().empty());
    EXPECT_EQ(cfg.differences_label->text(), "Различий: 3");
    EXPECT_EQ(cfg.comparison->headerData(compare_table::Model::first, Qt::Horizontal), "Файл 1");
    EXPECT_TRUE(cfg.table->isColumnHidden(compare_table::Model::write));
    EXPECT_TRUE(cfg.comparison->chosen().empty());
    EXPECT_FALSE(cfg.write_button->isEnabled());
    EXPECT_TRUE(at_end(*cfg.progress));
    const QString count = plural::count(cfg.comparison->rowCount(), plural::values);
    EXPECT_EQ(cfg.progress_label->text(), QStringLiteral("Файл 1: %1, файл 2: %1").arg(count));
    EXPECT_FALSE(cfg.compare_note->isVisibleTo(&cfg));
}

// The columns of every table the window shows are as wide as their texts: one configuration,
// two files (all rows and only the differences), the meter with a file. A text cut by a column
// the engineer narrowed shows whole in its tool tip. The two-file comparison is saved as a PNG
// where GELT_SCREENSHOT says.
TEST_F(ConfigWindow, EveryTablesColumnsAreAsWideAsTheirTexts) {
    cfg.resize(1100, 700);
    cfg.open();
    const QString first = saved_then_drifted("first.json");
    {
        SCOPED_TRACE("one configuration");
        cfg.read_button->click();
        expect_columns_fit(*cfg.table);
    }
    dialogs.choose_files({path("second.json")});
    cfg.save_button->click();
    dialogs.choose_files({first, path("second.json")});
    cfg.compare_files_button->click();
    ASSERT_EQ(cfg.table->model(), cfg.comparison);
    {
        SCOPED_TRACE("two files");
        expect_columns_fit(*cfg.table);
        // The longest texts of the tables, whole: a section, a field, a value.
        const QFontMetrics metrics = cfg.table->fontMetrics();
        for (const char* text : {"Параметры, канал 1", "Конфигурация прибора", "Многоканальный"})
            EXPECT_LT(metrics.horizontalAdvance(QString::fromUtf8(text)),
                      std::max({cfg.table->columnWidth(compare_table::Model::section),
                                cfg.table->columnWidth(compare_table::Model::field),
                                cfg.table->columnWidth(compare_table::Model::first)}))
                << text;
    }
    QApplication::processEvents();
    if (const char* shot = std::getenv("GELT_SCREENSHOT")) {
        EXPECT_TRUE(cfg.grab().toImage().save(QString::fromUtf8(shot), "PNG")) << shot;
    }
    cfg.only_differences->setChecked(true);
    ASSERT_EQ(cfg.comparison->rowCount(), 3);
    {
        SCOPED_TRACE("only the differences");
        expect_columns_fit(*cfg.table);
    }
    cfg.only_differences->setChecked(false);
    compare_with(first);
    {
        SCOPED_TRACE("the meter and a file");
        EXPECT_FALSE(cfg.table->isColumnHidden(compare_table::Model::write));
        expect_columns_fit(*cfg.table);
    }

    // The engineer narrows the field column: a cut field shows whole over its cell, one that
    // still fits shows nothing.
    QTableView& table = *cfg.table;
    const int k1 = row_at(k1_channel1_reg);
    const int rts = row_at(rts_reg);
    ASSERT_GE(k1, 0);
    ASSERT_GE(rts, 0);
    const QModelIndex short_field = cfg.comparison->index(k1, compare_table::Model::field);
    const QModelIndex long_field = cfg.comparison->index(rts, compare_table::Model::field);
    table.setColumnWidth(compare_table::Model::field,
                         table.fontMetrics().horizontalAdvance(QStringLiteral("К1 ")) + 12);
    const auto tip_over = [&](const QModelIndex& index) {
        table.scrollTo(index);
        const QPoint at = table.visualRect(index).center();
        QHelpEvent help(QEvent::ToolTip, at, table.viewport()->mapToGlobal(at));
        QApplication::sendEvent(table.viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    ASSERT_FALSE(QToolTip::isVisible());
    EXPECT_EQ(tip_over(short_field), "");
    EXPECT_EQ(tip_over(long_field), "RTS, мс");
    QToolTip::hideText();
}

// Esc during a read ends it after the transaction under way: nothing is shown or kept, and the
// next read runs in full.
TEST_F(ConfigWindow, EscEndsAReadAfterTheTransactionUnderWay) {
    meter.inject_fault(gelt::sim::Fault::late, 1);  // the first answer comes late, inside its wait
    QTimer::singleShot(0, &cfg, [this] { QTest::keyClick(&cfg, Qt::Key_Escape); });
    cfg.read_button->click();
    EXPECT_EQ(meter.request_log().size(), 1U);
    EXPECT_FALSE(cfg.meter().has_value());
    EXPECT_EQ(cfg.values->rowCount(), 0);
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_EQ(cfg.progress_label->text(), "");

    cfg.read_button->click();
    EXPECT_TRUE(cfg.meter().has_value());
}

// Esc during a write: the box says how far it got, and the table, no longer the meter's word,
// cannot be written from until the meter is compared again.
TEST_F(ConfigWindow, EscDuringAWriteTellsHowFarItGotAndWantsANewCompare) {
    compare_with(saved_then_drifted());
    dialogs.clear();
    meter.clear_logs();
    meter.inject_fault(gelt::sim::Fault::late, 1);  // the first write's answer comes late
    QTimer::singleShot(0, &cfg, [this] { QTest::keyClick(&cfg, Qt::Key_Escape); });
    cfg.write_button->click();
    EXPECT_EQ(meter.write_log(), (std::vector<WriteEntry>{{Table::holding, rts_reg, {75}}}));
    EXPECT_EQ(
        dialogs.calls(),
        (std::vector<Call>{{Kind::question, "Запись в прибор", "Записать в прибор 3 значения?"},
                           {Kind::warning, "Запись прервана",
                            "Записано значений: 1 из 3\nПоследнее записанное поле: RTS, мс"}}));
    EXPECT_EQ(cfg.progress_label->text(), "");
    EXPECT_FALSE(cfg.write_button->isEnabled());
    cfg.compare_button->click();
    EXPECT_EQ(cfg.differences_label->text(), "Различий: 2");
    EXPECT_TRUE(cfg.write_button->isEnabled());
}

// A poll of the tabs must be stopped by the engineer first; once it is, the write goes.
TEST_F(ConfigWindow, ARunningPollRefusesTheWriteUntilItIsStopped) {
    compare_with(saved_then_drifted());
    measure::Tab5& tab = *window.measure_tab;
    config::tab_num = tab_index::measurements;
    tab.change_tab_measure();
    QTest::mouseClick(tab.start_button, Qt::LeftButton);
    ASSERT_TRUE(tab.poll.active());
    dialogs.clear();
    meter.clear_logs();

    cfg.write_button->click();
    EXPECT_EQ(
        dialogs.calls(),
        (std::vector<Call>{{Kind::warning, "Предупреждение",
                            "Остановите опрос на вкладке «Измерения» перед записью в прибор"}}));
    EXPECT_TRUE(meter.write_log().empty());

    QTest::mouseClick(tab.stop_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.poll.active(); }, 5000));
    dialogs.clear();
    cfg.write_button->click();
    EXPECT_EQ(meter.write_log().size(), 3U);
    EXPECT_EQ(cfg.differences_label->text(), "Различий: 0");
}

// A new connect may be to another meter: the comparison of the last one is not written.
TEST_F(ConfigWindow, ANewConnectionWantsANewCompareBeforeAWrite) {
    compare_with(saved_then_drifted());
    ASSERT_TRUE(cfg.write_button->isEnabled());
    emit window.parametres_prog_tab->connected();
    EXPECT_FALSE(cfg.write_button->isEnabled());
    cfg.compare_button->click();
    EXPECT_TRUE(cfg.write_button->isEnabled());
}

}  // namespace
