// "Периферия": the periphery tab. Four frames side by side: the two expansion slots with
// their universal outputs, the current output with its calibration, and HART. Everything
// happens on a button press; the tab has no tab-change reaction and no poll.
#pragma once

#include <QFrame>

#include "option_list.h"
#include "periphery_slot.h"
#include "text_value.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace periphery {

// Expansion slots: one row per quantity, slot 1 and slot 2.
inline constexpr int type_slot1_reg1 = 400010, type_slot2_reg1 = 400011;
inline constexpr int active_slot1_state_reg1 = 400019, active_slot2_state_reg1 = 400020;
inline constexpr int state_un_slot1_reg1 = 300012, state_un_slot2_reg1 = 300013;
inline constexpr int error_un_slot1_reg1 = 300003, error_un_slot2_reg1 = 300004;
inline constexpr int parameter_un_slot1_reg1 = 400046, parameter_un_slot2_reg1 = 400047;
// The parameter of a pulse output, despite the name; its duration is pulse_duration_slot*.
inline constexpr int pulse_duration_un_slot1_reg1 = 400037, pulse_duration_un_slot2_reg1 = 400038;
inline constexpr int parameter_freq_slot1_reg1 = 400028, parameter_freq_slot2_reg1 = 400029;
inline constexpr int pulse_duration_slot1_reg1 = 416389, pulse_duration_slot2_reg1 = 416390;
inline constexpr int qvp_un_slot1_reg1 = 449171, qvp_un_slot2_reg1 = 449173;
inline constexpr int ki_un_slot1_reg1 = 449221, ki_un_slot2_reg1 = 449223;
inline constexpr int qnp_un_slot1_reg1 = 449239, qnp_un_slot2_reg1 = 449241;
inline constexpr int fmax_un_slot1_reg1 = 450177, fmax_un_slot2_reg1 = 450179;
inline constexpr int ftec_un_slot1_reg1 = 349153, ftec_un_slot2_reg1 = 349155;
inline constexpr int contst_imp_slot1_reg1 = 449153, contst_imp_slot2_reg1 = 449155;

inline constexpr SlotRegisters slot_registers[2] = {
    {type_slot1_reg1, active_slot1_state_reg1, state_un_slot1_reg1, error_un_slot1_reg1,
     parameter_un_slot1_reg1, pulse_duration_un_slot1_reg1, parameter_freq_slot1_reg1,
     pulse_duration_slot1_reg1, qvp_un_slot1_reg1, ki_un_slot1_reg1, qnp_un_slot1_reg1,
     fmax_un_slot1_reg1, ftec_un_slot1_reg1, contst_imp_slot1_reg1},
    {type_slot2_reg1, active_slot2_state_reg1, state_un_slot2_reg1, error_un_slot2_reg1,
     parameter_un_slot2_reg1, pulse_duration_un_slot2_reg1, parameter_freq_slot2_reg1,
     pulse_duration_slot2_reg1, qvp_un_slot2_reg1, ki_un_slot2_reg1, qnp_un_slot2_reg1,
     fmax_un_slot2_reg1, ftec_un_slot2_reg1, contst_imp_slot2_reg1},
};

// Current output.
inline constexpr int current_exit1_parameter_reg = 400056;  // quantity, code 0 to 12
inline constexpr int current_exit1_range_reg = 400058;      // range code 0 to 2
inline constexpr int current_exit1_qvp_reg = 449191;        // upper flow limit, m3/h
inline constexpr int current_exit1_qnp_reg = 449195;        // lower flow limit, m3/h
inline constexpr int current_exit1_kfilter_reg = 400060;    // filter coefficient
inline constexpr int current_exit1_status_reg = 300022;     // status code 0 to 2
inline constexpr int current_exit_reg = 316517;             // present current, µA
inline constexpr int callibration_reg = 400062;             // calibration: 0 stop, 1 start
inline constexpr int current_callibration_reg = 400064;     // calibration point, code 0 to 3
inline constexpr int mA0_reg = 449199;                      // calibration values of the points
inline constexpr int mA4_reg = 449203;
inline constexpr int mA5_reg = 449207;
inline constexpr int mA20_reg = 449211;

// HART.
inline constexpr int short_adress_reg = 400376;
inline constexpr int current_formulation_reg = 400377;  // current forming: 0 off, 1 on
inline constexpr int time_current_reg = 450247;         // current settling time, s
inline constexpr int fix_current_reg = 450249;          // fixed current, mA
inline constexpr int q_low_reg = 450251;                // flow that gives 4 mA, m3/h
inline constexpr int q_high_reg = 450253;               // flow that gives 20 mA, m3/h
inline constexpr int test_mode_reg = 400378;            // test mode: 0 off, 1 on
inline constexpr int test_consumption_reg = 450263;     // test flow, m3/h

extern const option_list::OptionList exit1_parameter_list;
extern const option_list::OptionList exit1_range_list;
extern const option_list::OptionList current_status_list;
extern const option_list::OptionList callibration_list;
extern const option_list::OptionList current_callibration_list;
extern const option_list::OptionList current_formulation_list;
extern const option_list::OptionList test_mode_list;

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
    Slot* build_slot(QLayout* columns, int number, text_value::TextValue& type);
    void create_base_cont3(QLayout* columns);
    void create_base_cont4(QLayout* columns);
};

}  // namespace periphery
