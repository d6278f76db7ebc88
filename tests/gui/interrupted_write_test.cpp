// Esc in the middle of a run of writes: the handler ends after the write under way, and the
// engineer is told how many of the run's writes went out and which field went last. Every
// write handler of the window that sends more than one register, against the virtual meter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "archives.h"
#include "calibration.h"
#include "config.h"
#include "connected_meter.h"
#include "device_clock.h"
#include "device_link.h"
#include "dialogs.h"
#include "doser.h"
#include "handler_runner.h"
#include "main_window.h"
#include "parameters.h"
#include "periphery.h"
#include "system_settings.h"
#include "tab_index.h"

namespace {

using connected_test::choose;
using Kind = dialogs::Recorder::Kind;
using Call = dialogs::Recorder::Call;
using device_link::LinkTable;

// The real link, except that once the n-th write request from now on has been answered, `act`
// runs on the GUI thread (Esc, closing the window) while that transaction is still under way:
// the link's thread holds it until the act ran or, for a close, until the window's closing
// ended the link's waits.
class DuringWrite {
  public:
    enum class Until { acted, aborted };

    DuringWrite(int n, std::function<void()> act, Until until = Until::acted)
        : real_(config::c_program.load()), table_(*real_) {
        State& s = state();
        s.real = real_;
        s.left = n;
        s.act = std::move(act);
        s.until = until;
        s.released = false;
        table_.write_discrete_output_type = &pass<&LinkTable::write_discrete_output_type>;
        table_.write_discrete_output_type32 = &pass<&LinkTable::write_discrete_output_type32>;
        table_.write_reg_entry = &pass<&LinkTable::write_reg_entry>;
        table_.write_date = &pass<&LinkTable::write_date>;
        table_.write_time_mode = &pass_mode;
        table_.abort_waits = &abort_waits;
        config::c_program = &table_;
    }
    ~DuringWrite() { config::c_program = real_; }
    DuringWrite(const DuringWrite&) = delete;
    DuringWrite& operator=(const DuringWrite&) = delete;

  private:
    struct State {
        const LinkTable* real = nullptr;
        std::atomic<int> left{0};
        std::function<void()> act;
        Until until = Until::acted;
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
    };
    static State& state() {
        static State s;
        return s;
    }
    static void release() {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.released = true;
        s.changed.notify_all();
    }
    // The link's thread, inside the n-th write: hands `act` to the GUI thread, waits (bounded).
    static void one_more() {
        if (--state().left != 0) return;
        QMetaObject::invokeMethod(
            qApp,
            [] {
                state().act();
                if (state().until == Until::acted) release();
            },
            Qt::QueuedConnection);
        State& s = state();
        std::unique_lock lock(s.mutex);
        EXPECT_TRUE(s.changed.wait_for(lock, std::chrono::seconds(5), [&s] { return s.released; }));
    }
    template <auto Op>
    static int pass(const std::uint16_t* buf, int address) {
        const int result = (state().real->*Op)(buf, address);
        one_more();
        return result;
    }
    static int pass_mode(const std::uint16_t* buf) {
        const int result = state().real->write_time_mode(buf);
        one_more();
        return result;
    }
    static int abort_waits() {
        const int result = state().real->abort_waits();
        release();
        return result;
    }

    const LinkTable* real_;
    LinkTable table_;
};

Call cut_short(int written, int planned, const char* field) {
    return {Kind::warning, "Запись прервана",
            QStringLiteral("Записано значений: %1 из %2\nПоследнее записанное поле: %3")
                .arg(written)
                .arg(planned)
                .arg(QString::fromUtf8(field))};
}

// The main window on a frozen four-channel meter; pauses shortened to nothing.
class InterruptedWrite : public connected_test::ConnectedMeter {
  protected:
    void SetUp() override {
        ConnectedMeter::SetUp();
        if (HasFatalFailure()) return;
        runner::set_pause_factor(0.0);
        config::number_channel = 4;
        settle();
    }
    void TearDown() override {
        settle();
        runner::set_pause_factor(1.0);
        config::number_channel = 0;
        config::tab_num = tab_index::connection;
        ConnectedMeter::TearDown();
    }

    // Handlers done, what they posted delivered, replaced panels deleted.
    static void settle() {
        ASSERT_TRUE(QTest::qWaitFor([] { return !runner::busy(); }, 5000));
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void press_esc() { QTest::keyClick(&window, Qt::Key_Escape); }
    // Sub-tab `index` of `notebook` selected and its panel built.
    static void select(QTabWidget* notebook, int index) {
        notebook->setCurrentIndex(index);
        settle();
    }
    // `button` pressed, and Esc while the n-th write is under way (0: no Esc).
    void click_with_esc(QPushButton* button, int n) {
        ASSERT_NE(button, nullptr);
        meter.clear_logs();
        dialogs.clear();
        const DuringWrite during(n, [this] { press_esc(); });
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    QPushButton* slot_button(periphery::Slot* slot, const char* type_text) {
        for (auto* c : slot->frame()->findChildren<QComboBox*>())
            if (c->accessibleName() == QStringLiteral("Тип"))
                choose(c, QString::fromUtf8(type_text));
        settle();
        for (auto* b : slot->frame()->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Записать")) return b;
        return nullptr;
    }
    QPushButton* clock_button(int mode) {
        system_settings::DeviceClock& clock = *window.settings_tab->device_clock;
        clock.translation_mode->setCurrentIndex(mode);
        clock.textvariable_date_time.set(QStringLiteral("01/06/20 12:00:00"));
        clock.winter_time->setText(QStringLiteral("25/10/20 03:00:00"));
        clock.summer_time->setText(QStringLiteral("29/03/20 02:00:00"));
        return clock.write_time;
    }

    dialogs::Recorder dialogs;
    main_window::MainWindow window;
};

// Per handler: Esc while one write of its run is under way. That write is taken and counted,
// nothing after it goes out (a pause due next included), and the box names the field.
TEST_F(InterruptedWrite, EachRunOfWritesTellsHowFarItGot) {
    periphery::Tab1& periphery = *window.peripheral_tab;
    calibration::Tab7& calibration = *window.calibration_tab;
    doser::Tab3& dosing = *window.dispenser_tab;
    archives::Tab4& archive = *window.archives_tab;
    const struct Case {
        const char* handler;
        std::function<QPushButton*()> ready;  // brings the button's panel up
        int esc_at;
        Call box;
    } cases[] = {
        {"HART", [&] { return periphery.write_hart; }, 3,
         cut_short(3, 8, "Время устан-я тока, сек")},
        {"current output", [&] { return periphery.write_current1; }, 1,
         cut_short(1, 5, "Параметр")},
        {"calibration currents", [&] { return periphery.write_mA; }, 2, cut_short(2, 4, "4, мА")},
        {"frequency output of slot 2", [&] { return slot_button(periphery.slot2, "Частотный"); }, 5,
         cut_short(5, 7, "Конст. преобр.имп/м3")},
        {"main settings, with the clamp-on pause next",
         [&] {
             return window.parameters_tab->cont1->findChild<QPushButton*>(
                 QStringLiteral("mainsettingswrite"));
         },
         4, cut_short(4, 13, "D наружный, мм")},
        {"clock with its switch dates",
         [&] { return clock_button(system_settings::user_switching); }, 2,
         cut_short(2, 4, "Дата/Время")},
        {"preset doses",
         [&] {
             select(dosing.notebook_doser, doser::dose_list_position);
             return dosing.write_doses_button;
         },
         2, cut_short(2, 4, "Доза 2, м3")},
        {"dosing control input",
         [&] {
             select(dosing.notebook_doser, doser::control_position);
             return dosing.write_rule_button;
         },
         1, cut_short(1, 2, "Активный уровень")},
        {"scan range",
         [&] {
             choose(calibration.panel.start_frequency, QStringLiteral("0.500 МГц"));
             choose(calibration.panel.stop_frequency, QStringLiteral("0.250 МГц"));
             return calibration.panel.sensor_write.data();
         },
         1, cut_short(1, 2, "Начальная частота")},
        {"beam weights",
         [&] {
             select(calibration.notebook_calibration, 4);  // the weights
             return calibration.panel.weight_write.data();
         },
         3, cut_short(3, 4, "Квес.3")},
        {"clearing archives and journals",
         [&] {
             select(archive.archive_notebook, 8);  // sub-tab 9, clearing
             archive.form.all_archives->setChecked(true);
             archive.form.all_journals->setChecked(true);
             return archive.form.clean_button;
         },
         1, cut_short(1, 2, "Все архивы")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        click_with_esc(c.ready(), c.esc_at);
        EXPECT_EQ(meter.write_log().size(), static_cast<std::size_t>(c.esc_at));
        std::vector<Call> calls = dialogs.calls();
        std::erase_if(calls, [](const Call& call) { return call.kind == Kind::question; });
        EXPECT_EQ(calls, std::vector{c.box});
    }
}

// Where no run was cut after a write went out, Esc stays silent; a write the meter refused is
// reported as ever, and only that.
TEST_F(InterruptedWrite, NoBoxUnlessARunStoppedAfterAWriteWentOut) {
    periphery::Tab1& periphery = *window.peripheral_tab;
    const Call write_error{Kind::error, "Ошибка", "Ошибка записи данных"};
    const struct Case {
        const char* what;
        std::function<QPushButton*()> ready;
        int esc_at;
        std::size_t written;
        std::vector<Call> calls;
    } cases[] = {
        {"the first write never answered",
         [&] {
             meter.inject_fault(gelt::sim::Fault::no_answer, 1);
             return periphery.write_hart;
         },
         1,
         0,
         {}},
        {"Esc during the last write of the run: the mode and the clock",
         [&] { return clock_button(system_settings::no_switching); },
         2,
         2,
         {}},
        {"a lone write", [&] { return periphery.write_short_adress; }, 1, 1, {}},
        {"the third write refused, no Esc",
         [&] {
             meter.inject_fault(gelt::sim::Fault::exception, 1, periphery::time_current_reg);
             return periphery.write_hart;
         },
         0,
         2,
         {write_error}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QPushButton* button = c.ready();
        click_with_esc(button, c.esc_at);
        EXPECT_EQ(meter.write_log().size(), c.written);
        EXPECT_EQ(dialogs.calls(), c.calls);
    }
}

// Closing the window in the middle of a run ends it without a box: the engineer left.
TEST_F(InterruptedWrite, ClosingTheWindowMidRunShowsNothing) {
    window.show();
    QTimer::singleShot(0, &window, [this] { window.peripheral_tab->write_hart->click(); });
    {
        const DuringWrite during(
            3, [this] { window.close(); }, DuringWrite::Until::aborted);
        QApplication::exec();
    }
    runner::reopen();
    EXPECT_EQ(meter.write_log().size(), 3u);
    EXPECT_TRUE(dialogs.calls().empty());
}

}  // namespace
