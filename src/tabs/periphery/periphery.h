// "Периферия": the periphery tab. Four frames side by side: the two expansion slots with
// their universal outputs, the current output with its calibration, and HART. Everything
// happens on a button press; the tab has no tab-change reaction and no poll.
#pragma once

#include <QFrame>
#include <array>

#include "option_list.h"
#include "periphery_fields.h"
#include "periphery_slot.h"
#include "setting_lists.h"
#include "text_value.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace periphery {

class Tab1 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab1(QWidget* notebook);

    // Slot 1. create_base_cont1 rebuilds its frame for the output type shown (the main
    // window attaches it to textvariable_type_reg_slot1); the frame's buttons call the rest.
    void create_base_cont1() { slot1->rebuild(); }
    void click_read_slot1() { slot1->read(); }
    void click_write_slot1() { slot1->write(); }
    void entry_entry_ki_un_slot1() { slot1->write_alone(SlotRow::ki); }
    void entry_impuls_slot1() { slot1->write_alone(SlotRow::constant); }
    // Slot 2, the same with textvariable_type_reg_slot2.
    void create_base_cont2() { slot2->rebuild(); }
    void click_read_slot2() { slot2->read(); }
    void click_write_slot2() { slot2->write(); }
    void entry_entry_ki_un_slot2() { slot2->write_alone(SlotRow::ki); }
    void entry_impuls_slot2() { slot2->write_alone(SlotRow::constant); }

    // Current output.
    void click_read_current1();
    void click_write_current1();
    void click_write_callibration();
    void click_write_current_callibration();
    void click_write_mA();

    // HART.
    void click_read_hart();
    void click_write_hart();
    void click_write_short_adress();
    void click_write_current_formulation();
    void click_write_test_mode();
    void click_write_test_consumption();

    // Output type of slot 1.
    text_value::TextValue textvariable_type_reg_slot1{QStringLiteral("Отключен")};
    // Output type of slot 2.
    text_value::TextValue textvariable_type_reg_slot2{QStringLiteral("Отключен")};

    text_value::TextValue textvariable_current_exit1_parameter{QStringLiteral("Нет")};
    text_value::TextValue textvariable_current_exit1_range{QStringLiteral("0-5")};
    text_value::TextValue textvariable_current_exit1_qvp{QStringLiteral("0.001")};
    text_value::TextValue textvariable_current_exit1_qnp{QStringLiteral("0.001")};
    text_value::TextValue textvariable_current_exit1_kfilter{QStringLiteral("1")};
    text_value::TextValue textvariable_current_exit1_status{QStringLiteral("Без ошибок")};
    text_value::TextValue textvariable_current_exit{QStringLiteral("0.001")};
    text_value::TextValue textvariable_callibration{QStringLiteral("Стоп")};
    text_value::TextValue textvariable_current_callibration{QStringLiteral("0 мА")};
    text_value::TextValue textvariable_mA0{QStringLiteral("1.00000")};
    text_value::TextValue textvariable_mA4{QStringLiteral("1.00000")};
    text_value::TextValue textvariable_mA5{QStringLiteral("1.00000")};
    text_value::TextValue textvariable_mA20{QStringLiteral("1.00000")};

    text_value::TextValue textvariable_short_adress{QStringLiteral("0")};
    text_value::TextValue textvariable_current_formulation{QStringLiteral("выкл.")};
    text_value::TextValue textvariable_time_current{QStringLiteral("0.00")};
    text_value::TextValue textvariable_fix_current{QStringLiteral("0.000")};
    text_value::TextValue textvariable_q_low{QStringLiteral("0.000")};
    text_value::TextValue textvariable_q_high{QStringLiteral("0.000")};
    text_value::TextValue textvariable_test_mode{QStringLiteral("выкл.")};
    text_value::TextValue textvariable_test_consumption{QStringLiteral("0.000")};

    // The two slots (their frames are rebuilt; look widgets up through frame()).
    Slot* slot1;
    Slot* slot2;

    // Current output.
    QPushButton* read_current1;
    QPushButton* write_current1;
    QComboBox* current_exit1_parameter;
    QComboBox* current_exit1_range;
    QLineEdit* current_exit1_qvp;
    QLineEdit* current_exit1_qnp;
    QLineEdit* current_exit1_kfilter;
    QLabel* current_exit1_status;
    QLabel* current_exit;
    QComboBox* callibration;
    QPushButton* write_callibration;
    QComboBox* current_callibration;
    QPushButton* write_current_callibration;
    QLineEdit* mA0;
    QLineEdit* mA4;
    QLineEdit* mA5;
    QLineEdit* mA20;
    QPushButton* write_mA;

    // HART.
    QPushButton* read_hart;
    QPushButton* write_hart;
    QLineEdit* short_adress;
    QPushButton* write_short_adress;
    QComboBox* current_formulation;
    QPushButton* write_current_formulation;
    QLineEdit* time_current;
    QLineEdit* fix_current;
    QLineEdit* q_low;
    QLineEdit* q_high;
    QComboBox* test_mode;
    QPushButton* write_test_mode;
    QLineEdit* test_consumption;
    QPushButton* write_test_consumption;

  private:
    // The text value behind a field of the current output or HART.
    text_value::TextValue& value(Current id);
    text_value::TextValue& value(Hart id);
    // The writes of the fields `ids` (of Current or Hart) in their order, as one run; `named`
    // gives each its label.
    template <typename Ids>
    void write_fields(const Ids& ids, bool named);

    std::array<text_value::TextValue*, current_count> current_values_{};
    std::array<text_value::TextValue*, hart_count> hart_values_{};

    Slot* build_slot(QLayout* columns, int number, text_value::TextValue& type);
    void create_base_cont3(QLayout* columns);
    void create_base_cont4(QLayout* columns);
};

}  // namespace periphery
