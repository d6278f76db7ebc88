// Handlers whose link calls wait off the GUI thread: Esc ends a handler after the transaction
// under way, input during a wait goes nowhere, the wait cursor shows meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>

#include "config.h"
#include "device_clock.h"
#include "device_link.h"
#include "dialogs.h"
#include "gelt_sim.h"
#include "handler_runner.h"
#include "main_window.h"
#include "registers.h"
#include "system_settings.h"

namespace {

using gelt::sim::Table;
using gelt::sim::WriteEntry;

// A frozen meter whose late answers come after 150 ms, within the link's 1 s wait: a
// transaction the test can act in the middle of.
gelt::sim::Options slow_meter() {
    gelt::sim::Options options;
    options.late_delay = std::chrono::milliseconds(150);
    return options;
}

class Runner : public ::testing::Test {
  protected:
    void SetUp() override {
        runner::install();
        meter.freeze(true);
        config::number_of_retries = 1;
        main_state::return_code = config::c_program.load()->build_server(
            1, meter.port().c_str(), 19200, 'N', 1, 0, 0, 100000);
        ASSERT_EQ(main_state::return_code, 0);
        frame.translation_mode->setCurrentIndex(2);  // user-defined: four writes in a row
        frame.textvariable_date_time.set(QStringLiteral("01/06/20 12:00:00"));
        frame.winter_time->setText(QStringLiteral("25/10/20 03:00:00"));
        frame.summer_time->setText(QStringLiteral("29/03/20 02:00:00"));
        meter.clear_logs();
    }
    void TearDown() override {
        config::c_program.load()->close_connection();
        main_state::return_code = -1;
    }

    // Runs `act` once the GUI thread waits for the first transaction of the next handler.
    static void during_first_wait(std::function<void()> act) {
        QTimer::singleShot(0, qApp, std::move(act));
    }

    gelt::sim::Meter meter{slow_meter()};
    dialogs::Recorder dialogs;
    system_settings::DeviceClock frame;
};

TEST_F(Runner, EscEndsTheHandlerAfterTheTransactionUnderWay) {
    meter.inject_fault(gelt::sim::Fault::late, 1);  // the mode's answer takes 150 ms
    bool waiting = false;
    bool wait_cursor = false;
    during_first_wait([&] {
        waiting = runner::busy();
        wait_cursor = QApplication::overrideCursor() != nullptr &&
                      QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        QTest::keyClick(frame.date_time, Qt::Key_Escape);
    });
    frame.write_time->click();
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(wait_cursor);
    // The mode went out and was answered; nothing after it, nothing read back, and the box
    // says the run of four writes stopped after the mode.
    EXPECT_EQ(meter.write_log(), (std::vector<WriteEntry>{{Table::holding, 400065, {2}}}));
    EXPECT_EQ(meter.request_log().size(), 1u);
    EXPECT_EQ(dialogs.calls(),
              (std::vector<dialogs::Recorder::Call>{
                  {dialogs::Recorder::Kind::warning, "Запись прервана",
                   "Записано значений: 1 из 4\nПоследнее записанное поле: Режим перевода"}}));

    // Once the window is idle again the cursor is back and the next press runs in full.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    meter.clear_logs();
    dialogs.clear();
    frame.write_time->click();
    EXPECT_EQ(meter.write_log().size(), 4u);
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(Runner, InputDuringAWaitReachesNoButton) {
    meter.inject_fault(gelt::sim::Fault::late, 1);
    during_first_wait([&] {
        QTest::mouseClick(frame.write_system_time, Qt::LeftButton);
        QTest::keyClicks(frame.date_time, QStringLiteral("99"));
    });
    frame.write_time->click();
    // One handler's writes and reads; the system time was never written, nothing was typed.
    const auto writes = meter.write_log();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[1], (WriteEntry{Table::holding, 432769, {0x5ED4, 0xEDC0}}));
    EXPECT_FALSE(frame.date_time->text().contains(QStringLiteral("99")));
    EXPECT_TRUE(dialogs.calls().empty());
}

// Link calls outside a handler's scope (the connect procedure, a tab change) are never cut
// short by Esc and never throw: no exception may reach the toolkit's event dispatch.
TEST_F(Runner, OutsideAHandlerEscEndsNothing) {
    meter.inject_fault(gelt::sim::Fault::late, 1);
    during_first_wait([this] { QTest::keyClick(frame.date_time, Qt::Key_Escape); });
    EXPECT_NO_THROW({
        registers::write_discrete(5, 400003);
        registers::write_discrete(6, 400003);
    });
    EXPECT_EQ(meter.write_log(), (std::vector<WriteEntry>{{Table::holding, 400003, {5}},
                                                          {Table::holding, 400003, {6}}}));
}

// A timed step between two writes: the window waits without freezing and without input, Esc
// ends the handler there, and tests can shorten it to nothing.
TEST_F(Runner, APauseInsideAHandlerWaitsLikeATransaction) {
    const auto handler = [] {
        dialogs::write_action([] {
            registers::write_discrete(5, 400003);
            runner::pause(std::chrono::seconds(30));
            registers::write_discrete(6, 400003);
        });
    };
    // Esc comes during the pause (or, on a slow machine, during the first write: the same end).
    QTimer::singleShot(20, qApp, [this] { QTest::keyClick(frame.date_time, Qt::Key_Escape); });
    handler();
    EXPECT_EQ(meter.write_log(), (std::vector<WriteEntry>{{Table::holding, 400003, {5}}}));
    EXPECT_TRUE(dialogs.calls().empty());

    QCoreApplication::processEvents();
    meter.clear_logs();
    runner::set_pause_factor(0.0);
    handler();
    runner::set_pause_factor(1.0);
    EXPECT_EQ(meter.write_log(), (std::vector<WriteEntry>{{Table::holding, 400003, {5}},
                                                          {Table::holding, 400003, {6}}}));
}

// The window closes while a handler waits for a meter that never answers (10 attempts of
// 9.9 s): the event loop returns at once, the handler ends without a box, nothing more is sent.
TEST(RunnerClosing, ClosingTheWindowEndsAWaitAtOnce) {
    runner::install();
    gelt::sim::Meter meter;
    meter.freeze(true);
    config::number_of_retries = 10;
    main_state::return_code = config::c_program.load()->build_server(1, meter.port().c_str(), 19200,
                                                                     'N', 9, 900000, 0, 100000);
    ASSERT_EQ(main_state::return_code, 0);
    meter.inject_fault(gelt::sim::Fault::no_answer, 1'000'000);
    dialogs::Recorder dialogs;
    {
        main_window::MainWindow window;
        window.show();
        QTimer::singleShot(0, &window, [&] { window.settings_tab->read_parameters->click(); });
        QTimer::singleShot(100, &window, [&] { window.close(); });
        const auto start = std::chrono::steady_clock::now();
        QApplication::exec();
        // Bounded far below one attempt's wait: the wait was ended, not sat out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(dialogs.calls().empty());
        EXPECT_EQ(meter.request_log().size(), 1u);
    }
    runner::reopen();
    config::number_of_retries = 1;
    config::c_program.load()->close_connection();
    main_state::return_code = -1;
}

}  // namespace
