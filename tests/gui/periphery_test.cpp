// The periphery tab in the main window against the virtual meter: the slot frames rebuilt for
// their output type, what each type reads and writes, the current output with its
// calibration, and HART.
#include "periphery.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "config.h"
#include "connected_meter.h"
#include "dialogs.h"
#include "gelt_sim.h"
#include "live_meter.h"
#include "main_window.h"
#include "tab_index.h"

namespace {

using connected_test::choose;
using connected_test::type;
using gelt::sim::Table;
using gelt::sim::WriteEntry;
using periphery::Slot;
using periphery::SlotRow;
using Kind = dialogs::Recorder::Kind;
using Call = dialogs::Recorder::Call;

WriteEntry code(int reference, std::uint16_t word) {
    return {Table::holding, reference, {word}};
}
WriteEntry number(int reference, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {Table::holding,
            reference,
            {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits)}};
}

const std::vector<Call> write_error{{Kind::error, "Ошибка", "Ошибка записи данных"}};
const std::vector<Call> read_error{{Kind::error, "Ошибка", "Ошибка чтения данных"}};

// Deletes the frames replaced so far, as the event loop would once the signal is over.
void flush() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Widgets of a slot's frame now shown, found by their label (a field's accessible name, a
// shown value's description).
template <class W>
W* field(Slot* slot, const QString& label) {
    for (W* w : slot->frame()->findChildren<W*>())
        if (w->accessibleName() == label || w->accessibleDescription() == label) return w;
    return nullptr;
}
QPushButton* button(Slot* slot, const QString& text) {
    for (QPushButton* b : slot->frame()->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}
QString shown(Slot* slot, const QString& label) {
    if (auto* l = field<QLabel>(slot, label)) return l->text();
    if (auto* e = field<QLineEdit>(slot, label)) return e->text();
    if (auto* c = field<QComboBox>(slot, label)) return c->currentText();
    return QStringLiteral("(no row)");
}
// The labels of the rows, top to bottom.
QStringList rows(Slot* slot) {
    auto* grid = qobject_cast<QGridLayout*>(slot->frame()->findChild<QGroupBox*>()->layout());
    QStringList labels;
    for (int r = 0; r < grid->rowCount(); ++r)
        if (QLayoutItem* item = grid->itemAtPosition(r, 0))
            if (auto* l = qobject_cast<QLabel*>(item->widget())) labels.push_back(l->text());
    return labels;
}

class Periphery : public connected_test::ConnectedMeter {
  protected:
    // Register reads the meter saw, as reference numbers, in order.
    std::vector<int> reads() const {
        std::vector<int> references;
        for (const auto& r : meter.request_log())
            if (r.function == 3 || r.function == 4)
                references.push_back((r.function == 3 ? 400001 : 300001) + r.address);
        return references;
    }
    void click(QPushButton* b) {
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
        flush();
    }

    dialogs::Recorder dialogs;
    main_window::MainWindow window;
    periphery::Tab1& tab = *window.peripheral_tab;
    Slot* slot1 = tab.slot1;
    Slot* slot2 = tab.slot2;
};

const QStringList working_rows{"Тип", "Активное сост.", "Сост. ун.вых.", "Ошибки ун.вых"};

// Per type: the rows after a read that finds it, what that read asks for, and what "Записать"
// and "Ввод" send.
TEST_F(Periphery, EachTypeShowsItsRowsAndReadsAndWritesItsRegistersInOrder) {
    const struct Case {
        std::uint16_t type;
        QStringList rows;
        std::vector<int> reads;
        std::vector<WriteEntry> writes;
        std::vector<WriteEntry> enter;  // "Ввод", where the type has one
    } cases[] = {
        {0, {"Тип"}, {400010}, {code(400010, 0)}, {}},
        {1,
         working_rows + QStringList{"Параметр"},
         {400010, 400019, 300012, 300003, 400046},
         {code(400010, 1), code(400019, 0), code(400046, 9)},
         {}},
        {2,
         working_rows + QStringList{"Параметр.", "Длит. имп., мс", "Qвп, м3/ч", "Ки, м3/имп"},
         {400010, 400019, 300012, 300003, 400037, 416389, 449171, 449221, 449153},
         {code(400010, 2), code(416389, 200), code(400019, 0), code(400037, 11),
          number(449171, 12.5f), number(449221, 0.25f)},
         {number(449221, 0.25f)}},
        {3,
         working_rows + QStringList{"Параметр.", "Qвп, м3/ч", "Qнп, м3/ч", "Fmax, Гц", "Fтек, Гц",
                                    "Конст.\nпреобр.имп/м3"},
         {400010, 400019, 300012, 300003, 400028, 449171, 449239, 449153, 349153, 450177},
         {code(400010, 3), code(400019, 0), code(400028, 5), number(450177, 1000.0f),
          number(449153, 2.0f), number(449171, 12.5f), number(449239, 1.5f)},
         {number(449153, 2.0f)}},
        {4, {"Тип"}, {400010}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        meter.set(400010, c.type);
        meter.clear_logs();
        click(button(slot1, "Прочитать"));
        EXPECT_EQ(rows(slot1), c.rows);
        EXPECT_EQ(reads(), c.reads);

        const std::pair<SlotRow, const char*> values[] = {{SlotRow::active_state, "Высокий"},
                                                          {SlotRow::logic_parameter, "Знак 2"},
                                                          {SlotRow::pulse_parameter, "|V3|"},
                                                          {SlotRow::frequency_parameter, "Q2-"},
                                                          {SlotRow::pulse_duration, "200"},
                                                          {SlotRow::qvp, "12.5"},
                                                          {SlotRow::ki, "0.25"},
                                                          {SlotRow::qnp, "1.5"},
                                                          {SlotRow::fmax, "1000"},
                                                          {SlotRow::constant, "2"}};
        for (const auto& [row, text] : values) slot1->value(row).set(QString::fromUtf8(text));
        meter.clear_logs();
        click(button(slot1, "Записать"));
        EXPECT_EQ(meter.write_log(), c.writes);
        meter.clear_logs();
        if (QPushButton* enter = button(slot1, "Ввод")) click(enter);
        EXPECT_EQ(meter.write_log(), c.enter);
    }
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_EQ(config::flag_exit1.load(), 1);
    EXPECT_EQ(config::flag_exit2.load(), 1);
}

TEST_F(Periphery, ReadShowsCodesThatNameAnOptionAndNumbersAsRead) {
    meter.set(400010, 2);
    meter.set(400019, 0);
    meter.set(300012, 1);
    meter.set(300003, 5);
    meter.set(400037, 11);
    meter.set(416389, 150);
    meter.set_float(449171, 12.5f);
    meter.set_float(449221, 0.1f);
    meter.set_float(449153, 2.5f);
    click(button(slot1, "Прочитать"));
    EXPECT_EQ(shown(slot1, "Тип"), "Импульсный");
    EXPECT_EQ(shown(slot1, "Активное сост."), "Высокий");
    EXPECT_EQ(shown(slot1, "Сост. ун.вых."), "Не исправен");
    EXPECT_EQ(shown(slot1, "Ошибки ун.вых"), "Есть ошибки");
    EXPECT_EQ(shown(slot1, "Параметр."), "|V3|");
    EXPECT_EQ(shown(slot1, "Длит. имп., мс"), "150");
    EXPECT_EQ(shown(slot1, "Qвп, м3/ч"), "12.500");
    EXPECT_EQ(shown(slot1, "Ки, м3/имп"), "0.1000000");

    // The constant read with the pulse output shows in the frequency layout.
    choose(field<QComboBox>(slot1, "Тип"), QStringLiteral("Частотный"));
    flush();
    EXPECT_EQ(shown(slot1, "Конст.\nпреобр.имп/м3"), "2.50000");
    EXPECT_EQ(shown(slot1, "Qвп, м3/ч"), "12.500");
    EXPECT_EQ(shown(slot1, "Параметр."), "Нет");

    // A type code that names none leaves the type and the frame; the shown type's fields
    // are read. Codes beyond their lists, and a health other than 0 and 1, leave their field.
    meter.set(400010, 7);
    meter.set(400019, 2);
    meter.set(300012, 2);
    meter.set(400028, 13);
    meter.set_float(349153, 50.25f);
    meter.set_float(450177, 1000.0f);
    QPointer<QWidget> frame = slot1->frame();
    click(button(slot1, "Прочитать"));
    EXPECT_EQ(slot1->frame(), frame.data());
    EXPECT_EQ(shown(slot1, "Тип"), "Частотный");
    EXPECT_EQ(shown(slot1, "Активное сост."), "Высокий");
    EXPECT_EQ(shown(slot1, "Сост. ун.вых."), "Не исправен");
    EXPECT_EQ(shown(slot1, "Параметр."), "Нет");
    EXPECT_EQ(shown(slot1, "Fтек, Гц"), "50.25");
    EXPECT_EQ(shown(slot1, "Fmax, Гц"), "1000.00");

    // A read that fails throughout: "error" in the numbers, the codes and the frame stay.
    config::c_program.load()->close_connection();
    click(button(slot1, "Прочитать"));
    EXPECT_EQ(slot1->frame(), frame.data());
    EXPECT_EQ(shown(slot1, "Тип"), "Частотный");
    EXPECT_EQ(shown(slot1, "Ошибки ун.вых"), "Есть ошибки");
    EXPECT_EQ(shown(slot1, "Сост. ун.вых."), "Не исправен");
    for (const char* label : {"Qвп, м3/ч", "Qнп, м3/ч", "Fmax, Гц", "Fтек, Гц"})
        EXPECT_EQ(shown(slot1, QString::fromUtf8(label)), "error") << label;
    EXPECT_TRUE(dialogs.calls().empty());
}

// The error code is a bit mask; a code with undefined bits keeps the text shown.
TEST_F(Periphery, ErrorCodesShowTheirTextAndUndefinedBitsKeepTheLastOne) {
    meter.set(400010, 1);
    const char* texts[] = {"Без ошибок", "F>Fмакс",     "Имп.>Норма",  "Есть ошибки",
                           "Q<Qнп",      "Есть ошибки", "Есть ошибки", "Есть ошибки",
                           "Q>Qвп",      "Есть ошибки"};
    for (std::uint16_t error_code = 0; error_code <= 9; ++error_code) {
        meter.set(300003, error_code);
        click(button(slot1, "Прочитать"));
        EXPECT_EQ(shown(slot1, "Ошибки ун.вых"), texts[error_code]) << error_code;
    }
    meter.set(300003, 16);
    click(button(slot1, "Прочитать"));
    EXPECT_EQ(shown(slot1, "Ошибки ун.вых"), "Есть ошибки");
}

// A rebuild runs inside the signal of a widget of the frame it replaces: the type list
// changed by keys, "Прочитать" of the old frame. Run under AddressSanitizer.
TEST_F(Periphery, FrameIsRebuiltFromItsOwnTypeListAndReadButton) {
    window.notebook->setCurrentIndex(tab_index::periphery);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QPointer<QWidget> other = slot2->frame();
    QPointer<QWidget> first = slot1->frame();
    QComboBox* types = field<QComboBox>(slot1, "Тип");
    types->setFocus();
    QTest::keyClick(types, Qt::Key_Down);
    EXPECT_EQ(tab.textvariable_type_reg_slot1.text(), "Логический");
    ASSERT_FALSE(first.isNull());  // not inside the list's own signal
    EXPECT_TRUE(first->isHidden());
    flush();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(rows(slot1), working_rows + QStringList{"Параметр"});
    // The keys go on in the new list: the next one moves on to the next type.
    types = field<QComboBox>(slot1, "Тип");
    EXPECT_EQ(QApplication::focusWidget(), types);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(tab.textvariable_type_reg_slot1.text(), "Импульсный");
    flush();
    EXPECT_EQ(QApplication::focusWidget(), field<QComboBox>(slot1, "Тип"));

    // The read rebuilds even for the type already shown.
    meter.set(416389, 0);
    for (const int type_code : {1, 2}) {
        QPointer<QWidget> before = slot1->frame();
        meter.set(400010, static_cast<std::uint16_t>(type_code));
        QTest::mouseClick(button(slot1, "Прочитать"), Qt::LeftButton);
        ASSERT_FALSE(before.isNull()) << type_code;  // not inside the button's own signal
        EXPECT_NE(slot1->frame(), before.data());
        flush();
        EXPECT_TRUE(before.isNull()) << type_code;
    }
    EXPECT_EQ(rows(slot1)[4], "Параметр.");
    EXPECT_EQ(shown(slot1, "Длит. имп., мс"), "0");
    EXPECT_EQ(slot1->frame()->parentWidget()->layout()->count(), 1);
    EXPECT_EQ(slot2->frame(), other.data());  // the other slot stays
}

// Each slot has its own registers and values.
TEST_F(Periphery, SlotsNeverShareARegisterOrAValue) {
    meter.set_float(449171, 0.0f);  // slot 1 holds zeros, slot 2 values of its own
    meter.set_float(349153, 0.0f);
    meter.set(400011, 3);
    meter.set(400020, 0);
    meter.set(400029, 12);
    meter.set_float(449173, 7.5f);
    meter.set_float(449241, 0.5f);
    meter.set_float(449155, 3.0f);
    meter.set_float(349155, 20.5f);
    meter.set_float(450179, 500.0f);
    meter.set(400010, 3);
    click(button(slot1, "Прочитать"));
    click(button(slot2, "Прочитать"));
    EXPECT_EQ(shown(slot2, "Параметр."), "|Q4|");
    EXPECT_EQ(shown(slot2, "Qвп, м3/ч"), "7.500");
    EXPECT_EQ(shown(slot2, "Fтек, Гц"), "20.50");
    EXPECT_EQ(shown(slot1, "Qвп, м3/ч"), "0.000");
    EXPECT_EQ(shown(slot1, "Fтек, Гц"), "0.00");

    type(field<QLineEdit>(slot2, "Qвп, м3/ч"), QStringLiteral("12"));
    EXPECT_EQ(shown(slot1, "Qвп, м3/ч"), "0.000");
    meter.clear_logs();
    click(button(slot2, "Записать"));
    click(button(slot2, "Ввод"));
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{code(400011, 3), code(400020, 0), code(400029, 12),
                                       number(450179, 500.0f), number(449155, 3.0f),
                                       number(449173, 12.0f), number(449241, 0.5f),
                                       number(449155, 3.0f)}));
    EXPECT_TRUE(dialogs.calls().empty());
}

// A text that does not convert or fit stops the write before anything goes out; a write the
// meter never takes stops it there.
TEST_F(Periphery, SlotWriteSendsNothingWhenATextDoesNotFit) {
    choose(field<QComboBox>(slot1, "Тип"), QStringLiteral("Импульсный"));
    flush();
    for (const char* duration : {"2.5", "300", "-1", ""}) {
        dialogs.clear();
        type(field<QLineEdit>(slot1, "Длит. имп., мс"), QString::fromUtf8(duration));
        click(button(slot1, "Записать"));
        EXPECT_EQ(dialogs.calls(), write_error) << duration;
    }
    type(field<QLineEdit>(slot1, "Длит. имп., мс"), QStringLiteral("255"));
    type(field<QLineEdit>(slot1, "Ки, м3/имп"), QStringLiteral("x"));
    dialogs.clear();
    click(button(slot1, "Записать"));
    click(button(slot1, "Ввод"));
    EXPECT_EQ(dialogs.calls(), (std::vector<Call>{write_error[0], write_error[0]}));
    EXPECT_TRUE(meter.write_log().empty());

    type(field<QLineEdit>(slot1, "Ки, м3/имп"), QStringLiteral("1"));
    meter.inject_fault(gelt::sim::Fault::no_answer);
    dialogs.clear();
    click(button(slot1, "Записать"));
    EXPECT_EQ(dialogs.calls(), write_error);
    EXPECT_EQ(meter.request_log().size(), 1u);  // the type, never taken; nothing after it
}

// ---------------------------------------------------------------------------------------------
// Current output

TEST_F(Periphery, CurrentOutputReadShowsEveryValueAndStopsAtAFailedPresentCurrent) {
    meter.set(400056, 5);
    meter.set(400058, 2);
    meter.set_float(449191, 100.5f);
    meter.set_float(449195, 0.25f);
    meter.set(400060, 7);
    meter.set(300022, 1);
    meter.set(316517, 20000);
    meter.set(400062, 1);
    meter.set(400064, 2);
    meter.set_float(449199, 0.125f);
    meter.set_float(449203, 4.0f);
    meter.set_float(449207, 5.5f);
    meter.set_float(449211, 19.75f);
    click(tab.read_current1);
    EXPECT_EQ(tab.current_exit1_parameter->currentText(), "Q2-");
    EXPECT_EQ(tab.current_exit1_range->currentText(), "4-20");
    EXPECT_EQ(tab.current_exit1_qvp->text(), "100.500");
    EXPECT_EQ(tab.current_exit1_qnp->text(), "0.250");
    EXPECT_EQ(tab.current_exit1_kfilter->text(), "7");
    EXPECT_EQ(tab.current_exit1_status->text(), "Q > Qвп");
    EXPECT_EQ(tab.current_exit->text(), "20.0");
    EXPECT_EQ(tab.callibration->currentText(), "Старт");
    EXPECT_EQ(tab.current_callibration->currentText(), "5 мА");
    EXPECT_EQ(tab.mA0->text(), "0.12500");
    EXPECT_EQ(tab.mA4->text(), "4.00000");
    EXPECT_EQ(tab.mA5->text(), "5.50000");
    EXPECT_EQ(tab.mA20->text(), "19.75000");
    EXPECT_TRUE(dialogs.calls().empty());

    // Codes beyond their lists leave the choices and the status.
    meter.set(400056, 13);
    meter.set(400058, 3);
    meter.set(300022, 3);
    meter.set(316517, 1010);
    meter.set(400064, 4);
    click(tab.read_current1);
    EXPECT_EQ(tab.current_exit1_parameter->currentText(), "Q2-");
    EXPECT_EQ(tab.current_exit1_range->currentText(), "4-20");
    EXPECT_EQ(tab.current_exit1_status->text(), "Q > Qвп");
    EXPECT_EQ(tab.current_callibration->currentText(), "5 мА");
    EXPECT_EQ(tab.current_exit->text(), "1.01");

    // Without the present current the read ends: its field says so, calibration stays.
    live_test::FailingReads failing;
    failing.fail_at(16516);
    meter.set(300022, 2);
    meter.set(400062, 0);
    meter.set_float(449199, 9.0f);
    click(tab.read_current1);
    EXPECT_EQ(tab.current_exit1_status->text(), "Q < Qнп");
    EXPECT_EQ(tab.current_exit->text(), "error");
    EXPECT_EQ(tab.callibration->currentText(), "Старт");
    EXPECT_EQ(tab.mA0->text(), "0.12500");
    EXPECT_EQ(dialogs.calls(), read_error);
}

TEST_F(Periphery, CurrentOutputWriteSendsItsFiveRegistersOrNothing) {
    choose(tab.current_exit1_parameter, QStringLiteral("|Q4|"));
    choose(tab.current_exit1_range, QStringLiteral("0-20"));
    type(tab.current_exit1_qvp, QStringLiteral("50"));
    type(tab.current_exit1_qnp, QStringLiteral("0.5"));
    type(tab.current_exit1_kfilter, QStringLiteral("255"));
    click(tab.write_current1);
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{code(400056, 12), number(449191, 50.0f),
                                       number(449195, 0.5f), code(400060, 255), code(400058, 1)}));
    EXPECT_TRUE(dialogs.calls().empty());

    // A Kфильтра that a failed read left as "error", or one beyond 8 bits.
    meter.clear_logs();
    for (const char* kfilter : {"error", "256", "1.5"}) {
        dialogs.clear();
        type(tab.current_exit1_kfilter, QString::fromUtf8(kfilter));
        click(tab.write_current1);
        EXPECT_EQ(dialogs.calls(), write_error) << kfilter;
    }
    EXPECT_TRUE(meter.write_log().empty());
}

// The engineer drives a calibration: start, point, values, stop; each button only its own.
TEST_F(Periphery, CalibrationButtonsEachWriteTheirOwnRegisters) {
    choose(tab.callibration, QStringLiteral("Старт"));
    click(tab.write_callibration);
    for (const char* point : {"5 мА", "20 мА"}) {
        choose(tab.current_callibration, QString::fromUtf8(point));
        click(tab.write_current_callibration);
    }
    type(tab.mA0, QStringLiteral("0.01"));
    type(tab.mA4, QStringLiteral("4.02"));
    type(tab.mA5, QStringLiteral("5"));
    type(tab.mA20, QStringLiteral("19.9"));
    click(tab.write_mA);
    choose(tab.callibration, QStringLiteral("Стоп"));
    click(tab.write_callibration);
    EXPECT_EQ(
        meter.write_log(),
        (std::vector<WriteEntry>{code(400062, 1), code(400064, 2), code(400064, 3),
                                 number(449199, 0.01f), number(449203, 4.02f), number(449207, 5.0f),
                                 number(449211, 19.9f), code(400062, 0)}));

    meter.clear_logs();
    type(tab.mA20, QStringLiteral("1,5"));
    click(tab.write_mA);
    EXPECT_EQ(dialogs.calls(), write_error);
    EXPECT_TRUE(meter.write_log().empty());
}

// ---------------------------------------------------------------------------------------------
// HART

TEST_F(Periphery, HartReadShowsEachValue) {
    meter.set(400376, 15);
    meter.set(400377, 1);
    meter.set_float(450247, 2.5f);
    meter.set_float(450249, 12.0f);
    meter.set_float(450251, 1.25f);
    meter.set_float(450253, 80.0f);
    meter.set(400378, 1);
    meter.set_float(450263, 33.5f);
    click(tab.read_hart);
    EXPECT_EQ(tab.short_adress->text(), "15");
    EXPECT_EQ(tab.current_formulation->currentText(), "вкл.");
    EXPECT_EQ(tab.time_current->text(), "2.500");
    EXPECT_EQ(tab.fix_current->text(), "12.000");
    EXPECT_EQ(tab.q_low->text(), "1.250");
    EXPECT_EQ(tab.q_high->text(), "80.000");
    EXPECT_EQ(tab.test_mode->currentText(), "вкл.");
    EXPECT_EQ(tab.test_consumption->text(), "33.500");

    meter.set(400377, 2);
    meter.set(400378, 0);
    click(tab.read_hart);
    EXPECT_EQ(tab.current_formulation->currentText(), "вкл.");
    EXPECT_EQ(tab.test_mode->currentText(), "выкл.");
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(Periphery, HartWritesTheFrameInOrderAndEachButtonItsOwnRegister) {
    type(tab.short_adress, QStringLiteral("3"));
    choose(tab.current_formulation, QStringLiteral("вкл."));
    type(tab.time_current, QStringLiteral("1.5"));
    type(tab.fix_current, QStringLiteral("4"));
    type(tab.q_low, QStringLiteral("0"));
    type(tab.q_high, QStringLiteral("100"));
    choose(tab.test_mode, QStringLiteral("вкл."));
    type(tab.test_consumption, QStringLiteral("1.5"));
    click(tab.write_hart);
    const std::vector<WriteEntry> frame{
        code(400376, 3),      code(400377, 1),        number(450247, 1.5f), number(450249, 4.0f),
        number(450251, 0.0f), number(450253, 100.0f), code(400378, 1),      number(450263, 1.5f)};
    EXPECT_EQ(meter.write_log(), frame);

    meter.clear_logs();
    for (QPushButton* b : {tab.write_short_adress, tab.write_current_formulation,
                           tab.write_test_mode, tab.write_test_consumption})
        click(b);
    EXPECT_EQ(meter.write_log(), (std::vector<WriteEntry>{frame[0], frame[1], frame[6], frame[7]}));
    EXPECT_TRUE(dialogs.calls().empty());

    // A short address that is no whole number or beyond 8 bits sends nothing, from either
    // button; nor does the frame's button when its last field does not convert.
    meter.clear_logs();
    for (const char* address : {"1.5", "256"}) {
        type(tab.short_adress, QString::fromUtf8(address));
        click(tab.write_short_adress);
        click(tab.write_hart);
    }
    type(tab.short_adress, QStringLiteral("3"));
    type(tab.test_consumption, QStringLiteral("1..5"));
    click(tab.write_hart);
    EXPECT_EQ(dialogs.calls().size(), 5u);
    EXPECT_TRUE(meter.write_log().empty());
}

}  // namespace
