// The periphery tab's register map, as data: the two expansion slots (one constant per
// quantity and slot, the per-slot arrays built from them with their strides checked, and each
// slot's registers as one table), the current output and HART.
#pragma once

#include <cstddef>

#include "register_map.h"

namespace periphery {

using register_map::slot_count;
using register_map::slot_pair;
using register_map::SlotPair;

// The registers of one slot, by reference number.
struct SlotRegisters {
    int type;                 // output type code 0 to 4
    int active_state;         // 0 "Высокий", 1 "Низкий"
    int state;                // input: 0 healthy, 1 faulty
    int errors;               // input: error bits
    int logic_parameter;      // code 0 to 32
    int pulse_parameter;      // code 0 to 16 (not the pulse duration)
    int frequency_parameter;  // code 0 to 12
    int pulse_duration;       // ms, 0 to 255
    int qvp;                  // upper flow limit, m3/h
    int ki;                   // pulse weight, m3 per pulse
    int qnp;                  // lower flow limit, m3/h
    int fmax;                 // maximum output frequency, Hz
    int ftec;                 // input: present output frequency, Hz
    int constant;             // conversion constant, pulses per m3
};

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
// The same quantities as arrays of slot 1 and slot 2, each checked for its stride.
inline constexpr SlotPair type_slot_regs = slot_pair(type_slot1_reg1, type_slot2_reg1, 1);
inline constexpr SlotPair active_slot_state_regs =
    slot_pair(active_slot1_state_reg1, active_slot2_state_reg1, 1);
inline constexpr SlotPair state_un_slot_regs =
    slot_pair(state_un_slot1_reg1, state_un_slot2_reg1, 1);
inline constexpr SlotPair error_un_slot_regs =
    slot_pair(error_un_slot1_reg1, error_un_slot2_reg1, 1);
inline constexpr SlotPair parameter_un_slot_regs =
    slot_pair(parameter_un_slot1_reg1, parameter_un_slot2_reg1, 1);
inline constexpr SlotPair pulse_duration_un_slot_regs =
    slot_pair(pulse_duration_un_slot1_reg1, pulse_duration_un_slot2_reg1, 1);
inline constexpr SlotPair parameter_freq_slot_regs =
    slot_pair(parameter_freq_slot1_reg1, parameter_freq_slot2_reg1, 1);
inline constexpr SlotPair pulse_duration_slot_regs =
    slot_pair(pulse_duration_slot1_reg1, pulse_duration_slot2_reg1, 1);
inline constexpr SlotPair qvp_un_slot_regs = slot_pair(qvp_un_slot1_reg1, qvp_un_slot2_reg1, 2);
inline constexpr SlotPair ki_un_slot_regs = slot_pair(ki_un_slot1_reg1, ki_un_slot2_reg1, 2);
inline constexpr SlotPair qnp_un_slot_regs = slot_pair(qnp_un_slot1_reg1, qnp_un_slot2_reg1, 2);
inline constexpr SlotPair fmax_un_slot_regs = slot_pair(fmax_un_slot1_reg1, fmax_un_slot2_reg1, 2);
inline constexpr SlotPair ftec_un_slot_regs = slot_pair(ftec_un_slot1_reg1, ftec_un_slot2_reg1, 2);
inline constexpr SlotPair contst_imp_slot_regs =
    slot_pair(contst_imp_slot1_reg1, contst_imp_slot2_reg1, 2);

consteval SlotRegisters slot_registers_of(std::size_t i) {
    return {
        type_slot_regs[i],           active_slot_state_regs[i],   state_un_slot_regs[i],
        error_un_slot_regs[i],       parameter_un_slot_regs[i],   pulse_duration_un_slot_regs[i],
        parameter_freq_slot_regs[i], pulse_duration_slot_regs[i], qvp_un_slot_regs[i],
        ki_un_slot_regs[i],          qnp_un_slot_regs[i],         fmax_un_slot_regs[i],
        ftec_un_slot_regs[i],        contst_imp_slot_regs[i]};
}
inline constexpr SlotRegisters slot_registers[slot_count] = {slot_registers_of(0),
                                                             slot_registers_of(1)};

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

}  // namespace periphery
