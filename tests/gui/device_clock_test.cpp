// The clock frame against the virtual meter: what "Записать" and "Записать системное время"
// send and in which order, the switch-date rules, the warnings, and the silent read-backs.
#include "device_clock.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "config.h"
#include "connected_meter.h"
#include "dialogs.h"
#include "gelt_sim.h"
#include "main_window.h"
#include "registers.h"

namespace {

using connected_test::choose;
using connected_test::type;
using gelt::sim::Table;
using gelt::sim::WriteEntry;
using Kind = dialogs::Recorder::Kind;
using Call = dialogs::Recorder::Call;
using system_settings::DeviceClock;

constexpr std::uint32_t s_25_10_20_0300 = 1603594800;  // 25/10/20 03:00:00
constexpr std::uint32_t s_29_03_20_0200 = 1585447200;  // 29/03/20 02:00:00
constexpr std::uint32_t s_01_06_20_1200 = 1591012800;  // 01/06/20 12:00:00

WriteEntry mode_write(std::uint16_t code) {
    return {Table::holding, 400065, {code}};
}
WriteEntry date_write(int reference, std::uint32_t seconds) {
    return {Table::holding,
            reference,
            {static_cast<std::uint16_t>(seconds >> 16), static_cast<std::uint16_t>(seconds)}};
}
Call warning(const char* text) {
    return {Kind::warning, QStringLiteral("Предупреждение"), QString::fromUtf8(text)};
}
const Call write_error{Kind::error, QStringLiteral("Ошибка"),
                       QStringLiteral("Ошибка записи данных")};

// A frozen meter (its clock stands still) reached through the link, and the frame.
class Clock : public connected_test::ConnectedMeter {
  protected:
    // Fills the frame the way the engineer does and presses "Записать".
    void write(const char* mode, const char* clock, const char* winter = nullptr,
               const char* summer = nullptr) {
        choose(frame.translation_mode, QString::fromUtf8(mode));
        type(frame.date_time, QString::fromUtf8(clock));
        if (winter != nullptr) type(frame.winter_time, QString::fromUtf8(winter));
        if (summer != nullptr) type(frame.summer_time, QString::fromUtf8(summer));
        frame.write_time->click();
    }

    dialogs::Recorder dialogs;
    DeviceClock frame;
};

TEST_F(Clock, UserModeWritesModeClockWinterSummerInThisOrderAndReadsThemBack) {
    write("пользоват.", "01/06/20 12:00:00", "25/10/20 03:00:00", "29/03/20 02:00:00");
    EXPECT_EQ(meter.write_log(), (std::vector<WriteEntry>{
                                     mode_write(2),
                                     date_write(432769, s_01_06_20_1200),
                                     date_write(432771, s_25_10_20_0300),
                                     date_write(432773, s_29_03_20_0200),
                                 }));
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_EQ(frame.translation_mode->currentText(), "пользоват.");
    EXPECT_EQ(frame.date_time->text(), "01/06/20 12:00:00");
    EXPECT_EQ(frame.winter_time->text(), "25/10/20 03:00:00");
    EXPECT_EQ(frame.summer_time->text(), "29/03/20 02:00:00");
    EXPECT_FALSE(frame.winter_time->isReadOnly());
}

// The two switch dates are one setting: a pair that is refused leaves both of the meter's
// dates as they were (the mode and the clock before them are written).
TEST_F(Clock, SwitchDatesAreWrittenOnlyAsAnAcceptablePair) {
    struct Case {
        const char* winter;
        const char* summer;
        bool written;
        std::vector<Call> calls;
    };
    const auto refused = warning("Считанная дата\n недопустима");
    const std::vector<Case> cases{
        {"25/10/20 03:00:00", "24/10/20 03:00:00", true, {}},  // one day: the shortest gap
        {"25/10/20 03:00:00", "24/10/20 03:00:01", false, {refused}},
        {"25/10/20 03:00:00", "26/10/20 03:00:00", false, {refused}},  // summer after winter
        {"25/10/20 03:00:00", "20/01/38 00:00:00", false, {refused}},  // beyond 19/01/38 03:14:07
        {"25/10/20 03:00:00",
         "31/02/20 02:00:00",
         false,
         {warning("Неверно введена\n дата перевода 2")}},
        {"30/02/20 03:00:00", "29/03/20 02:00:00", false, {}},  // bad winter text: restored
        {"20/01/38 00:00:00", "29/03/20 02:00:00", false, {}},  // winter beyond the limit
    };
    const std::uint32_t meter_winter = meter.get32(432771);
    const std::uint32_t meter_summer = meter.get32(432773);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.winter) + " / " + c.summer);
        meter.set32(432771, meter_winter);
        meter.set32(432773, meter_summer);
        meter.clear_logs();
        dialogs.clear();
        write("пользоват.", "01/06/20 12:00:00", c.winter, c.summer);

        std::vector<WriteEntry> expected{mode_write(2), date_write(432769, s_01_06_20_1200)};
        if (c.written) {
            expected.push_back(
                date_write(432771, static_cast<std::uint32_t>(registers::date_seconds(c.winter))));
            expected.push_back(
                date_write(432773, static_cast<std::uint32_t>(registers::date_seconds(c.summer))));
        }
        EXPECT_EQ(meter.write_log(), expected);
        EXPECT_EQ(dialogs.calls(), c.calls);
        if (!c.written) {
            EXPECT_EQ(meter.get32(432771), meter_winter);
            EXPECT_EQ(meter.get32(432773), meter_summer);
            // "Записать" ends with a read: the fields show the meter's dates again.
            EXPECT_EQ(frame.winter_time->text(),
                      QString::fromStdString(registers::date_text(meter_winter)));
        }
    }
}

TEST_F(Clock, StandardModeWritesOnlyTheModeAndTheClockAndLocksTheDates) {
    write("стандартный", "01/06/20 12:00:00");
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{mode_write(1), date_write(432769, s_01_06_20_1200)}));
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_TRUE(frame.winter_time->isReadOnly());
    EXPECT_TRUE(frame.summer_time->isReadOnly());
    // In standard mode the meter keeps the dates itself, for the year on its clock.
    EXPECT_EQ(frame.winter_time->text(), "25/10/20 03:00:00");
    EXPECT_EQ(frame.summer_time->text(), "29/03/20 02:00:00");
}

TEST_F(Clock, ClockTextsThatCannotBeWritten) {
    // Before second 0: the error box, and nothing goes out, not even the mode; the fields
    // keep what was typed.
    write("нет перевода", "31/12/69 23:59:59");
    EXPECT_TRUE(meter.write_log().empty());
    EXPECT_EQ(dialogs.calls(), std::vector<Call>{write_error});
    EXPECT_EQ(frame.date_time->text(), "31/12/69 23:59:59");
    // The same for a switch date of the user-defined mode.
    dialogs.clear();
    write("пользоват.", "01/06/20 12:00:00", "25/10/20 03:00:00", "29/03/69 02:00:00");
    EXPECT_TRUE(meter.write_log().empty());
    EXPECT_EQ(dialogs.calls(), std::vector<Call>{write_error});

    // No date text, or beyond 2147483647 s: left out without a word.
    for (const char* clock : {"1/06/20 12:00:00", "20/01/38 00:00:00"}) {
        meter.clear_logs();
        dialogs.clear();
        write("нет перевода", clock);
        EXPECT_EQ(meter.write_log(), std::vector<WriteEntry>{mode_write(0)}) << clock;
        EXPECT_TRUE(dialogs.calls().empty()) << clock;
    }
}

TEST_F(Clock, ReadWarnsOfAnUnknownModeAndOfDatesWithTheTopBitSet) {
    frame.textvariable_date_time.set(QStringLiteral("02/02/22 02:02:02"));
    meter.set(400065, 5);
    frame.read_time_mode();
    EXPECT_EQ(dialogs.calls(), std::vector<Call>{warning("Считанный режим\nнедопустим")});
    EXPECT_EQ(frame.translation_mode->currentText(), "нет перевода");
    EXPECT_EQ(frame.date_time->text(), "02/02/22 02:02:02");

    dialogs.clear();
    meter.set(400065, 2);
    meter.set32(432769, 0x80000001u);
    meter.set32(432773, 0xFFFFFFFFu);
    meter.set32(432771, s_25_10_20_0300);
    frame.read_time_mode();
    EXPECT_EQ(dialogs.calls(), (std::vector<Call>{warning("Считанная дата\n недопустима"),
                                                  warning("Считанная дата\n недопустима")}));
    EXPECT_EQ(frame.date_time->text(), "02/02/22 02:02:02");
    EXPECT_EQ(frame.winter_time->text(), "25/10/20 03:00:00");
    EXPECT_EQ(frame.user_time_winter, "25/10/20 03:00:00");
    EXPECT_EQ(frame.summer_time->text(), "");

    // The same values read back after a write stay silent.
    dialogs.clear();
    frame.read_date(2, true);
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(Clock, LinkFailuresAreNamedByWhatFailed) {
    meter.inject_fault(gelt::sim::Fault::exception, 1);
    frame.read_time_mode();
    EXPECT_EQ(dialogs.calls(), std::vector<Call>{warning("Ошибка чтения")});

    dialogs.clear();
    meter.inject_fault(gelt::sim::Fault::exception, 3);
    frame.read_date(2, false);
    EXPECT_EQ(dialogs.calls(), (std::vector<Call>{warning("Ошибка чтения времени"),
                                                  warning("Ошибка чтения\nвремени перевода 1"),
                                                  warning("Ошибка чтения\nвремени перевода 2")}));

    // A mode the meter never took ends the write with the write error: no date goes out and
    // nothing is read back over what the engineer chose.
    dialogs.clear();
    meter.set(400065, 1);
    meter.clear_logs();
    meter.inject_fault(gelt::sim::Fault::exception, 1);
    write("пользоват.", "01/06/20 12:00:00", "25/10/20 03:00:00", "29/03/20 02:00:00");
    EXPECT_TRUE(meter.write_log().empty());
    EXPECT_EQ(dialogs.calls(), std::vector<Call>{write_error});
    EXPECT_EQ(frame.translation_mode->currentText(), "пользоват.");
}

// The second write of the sequence is never answered: the box comes once, the mode stays
// written, nothing after it goes out and nothing is read back.
TEST_F(Clock, AWriteTheMeterNeverTookEndsTheSequenceThere) {
    meter.inject_fault(gelt::sim::Fault::no_answer, 1, 432769);
    write("пользоват.", "01/06/20 12:00:00", "25/10/20 03:00:00", "29/03/20 02:00:00");
    EXPECT_EQ(meter.write_log(), std::vector<WriteEntry>{mode_write(2)});
    EXPECT_EQ(dialogs.calls(), std::vector<Call>{write_error});
    EXPECT_EQ(meter.request_log().size(), 2u);  // the mode and the clock, no read after them
}

TEST_F(Clock, ChosenModeShowsTheKeptDatesLockedOrNot) {
    meter.set(400065, 2);
    meter.set32(432771, s_25_10_20_0300);
    meter.set32(432773, s_29_03_20_0200);
    frame.read_time_mode();
    ASSERT_TRUE(dialogs.calls().empty());

    struct Case {
        const char* mode;
        const char* winter;
        const char* summer;
        bool read_only;
    };
    for (const Case& c : {Case{"нет перевода", "", "", true},
                          Case{"стандартный", "25/10/20 03:00:00", "29/03/20 02:00:00", true},
                          Case{"пользоват.", "25/10/20 03:00:00", "29/03/20 02:00:00", false}}) {
        choose(frame.translation_mode, QString::fromUtf8(c.mode));
        EXPECT_EQ(frame.winter_time->text(), c.winter) << c.mode;
        EXPECT_EQ(frame.summer_time->text(), c.summer) << c.mode;
        EXPECT_EQ(frame.winter_time->isReadOnly(), c.read_only) << c.mode;
        EXPECT_EQ(frame.summer_time->isReadOnly(), c.read_only) << c.mode;
    }
    EXPECT_TRUE(meter.write_log().empty());
}

TEST_F(Clock, SystemTimeWritesOnlyTheClockWithoutReadingBack) {
    frame.system_time = [] { return QStringLiteral("15/12/26 08:30:00"); };
    choose(frame.translation_mode, QStringLiteral("пользоват."));
    type(frame.winter_time, QStringLiteral("25/10/20 03:00:00"));
    frame.write_system_time->click();
    EXPECT_EQ(meter.write_log(), std::vector<WriteEntry>{date_write(432769, 1797323400)});
    EXPECT_EQ(frame.date_time->text(), "15/12/26 08:30:00");
    EXPECT_EQ(frame.winter_time->text(), "25/10/20 03:00:00");
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(Clock, NotConnectedWriteWarnsTwiceAndSystemTimeSendsNothing) {
    // The port is still open underneath: only the connection state keeps the frame off it.
    main_state::return_code = -1;
    frame.system_time = [] { return QStringLiteral("15/12/26 08:30:00"); };
    write("пользоват.", "01/06/20 12:00:00", "25/10/20 03:00:00", "29/03/20 02:00:00");
    EXPECT_EQ(dialogs.calls(),
              (std::vector<Call>{warning("Нет соединения"), warning("Нет соединения")}));
    dialogs.clear();
    frame.write_system_time->click();
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_TRUE(meter.request_log().empty());
}

// The system time is the computer's wall time, not UTC: with the clock ten hours east of
// Greenwich, the date text is ten hours on.
TEST(SystemTime, IsTheLocalWallTime) {
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("TZ", "UTC-10", 1);
    ::tzset();
    const std::int64_t before = std::time(nullptr);
    const std::int64_t shown =
        registers::date_seconds(system_settings::local_date_text().toStdString());
    const std::int64_t after = std::time(nullptr);
    if (old != nullptr)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_GE(shown, before + 36000);
    EXPECT_LE(shown, after + 36000);
}

}  // namespace
