// The dosing tab's register map, as data: one constant per quantity and doser, the per-doser
// arrays built from them (their strides checked by the compiler), the registers every doser
// shares, and each doser's registers in one table. Nothing here needs Qt.
#pragma once

#include <array>
#include <cstddef>

#include "meter_shape.h"
#include "register_map.h"

namespace doser {

using register_map::Channels;
using register_map::channels;

// Dosers 1 to 4, one per measuring channel.
inline constexpr int doser_count = register_map::channel_count;

// ---------------------------------------------------------------------------------------
// Register map, dosers 1 to 4. Holding registers 4xxxxx, input registers 3xxxxx.

// dosing command: 0 cancel, 1 start, 2 stop
inline constexpr int rule_doser1_reg = 400273;
inline constexpr int rule_doser2_reg = 400274;
inline constexpr int rule_doser3_reg = 400275;
inline constexpr int rule_doser4_reg = 400276;
inline constexpr Channels rule_doser_regs =
    channels(rule_doser1_reg, rule_doser2_reg, rule_doser3_reg, rule_doser4_reg, 1);
// dosing state code
inline constexpr int state_dose_doser1_reg = 300023;
inline constexpr int state_dose_doser2_reg = 300024;
inline constexpr int state_dose_doser3_reg = 300025;
inline constexpr int state_dose_doser4_reg = 300026;
inline constexpr Channels state_dose_doser_regs = channels(
    state_dose_doser1_reg, state_dose_doser2_reg, state_dose_doser3_reg, state_dose_doser4_reg, 1);
// elapsed dosing time, whole seconds
inline constexpr int time_dose_doser1_reg = 333157;
inline constexpr int time_dose_doser2_reg = 333159;
inline constexpr int time_dose_doser3_reg = 333161;
inline constexpr int time_dose_doser4_reg = 333163;
inline constexpr Channels time_dose_doser_regs = channels(
    time_dose_doser1_reg, time_dose_doser2_reg, time_dose_doser3_reg, time_dose_doser4_reg, 2);
// measured volume of the dose
inline constexpr int volume_dose_doser1_reg = 349171;
inline constexpr int volume_dose_doser2_reg = 349173;
inline constexpr int volume_dose_doser3_reg = 349175;
inline constexpr int volume_dose_doser4_reg = 349177;
inline constexpr Channels volume_dose_doser_regs =
    channels(volume_dose_doser1_reg, volume_dose_doser2_reg, volume_dose_doser3_reg,
             volume_dose_doser4_reg, 2);
// dose selection code 0 to 4
inline constexpr int choice_dose_doser1_reg = 400112;
inline constexpr int choice_dose_doser2_reg = 400144;
inline constexpr int choice_dose_doser3_reg = 400176;
inline constexpr int choice_dose_doser4_reg = 400208;
inline constexpr Channels choice_dose_doser_regs =
    channels(choice_dose_doser1_reg, choice_dose_doser2_reg, choice_dose_doser3_reg,
             choice_dose_doser4_reg, 32);
// the doser's own dose value, m3
inline constexpr int value_dose_doser1_reg = 449213;
inline constexpr int value_dose_doser2_reg = 449215;
inline constexpr int value_dose_doser3_reg = 449217;
inline constexpr int value_dose_doser4_reg = 449219;
inline constexpr Channels value_dose_doser_regs = channels(
    value_dose_doser1_reg, value_dose_doser2_reg, value_dose_doser3_reg, value_dose_doser4_reg, 2);

// Common to all dosers.
// preset doses 1 to 4, m3
inline constexpr int current_dose1_reg = 449913;
inline constexpr int current_dose2_reg = 449915;
inline constexpr int current_dose3_reg = 449917;
inline constexpr int current_dose4_reg = 449919;
inline constexpr std::array<int, 4> current_dose_regs =
    channels(current_dose1_reg, current_dose2_reg, current_dose3_reg, current_dose4_reg, 2);
inline constexpr int active_level_reg = 400355;      // control input: 0 low, 1 high
inline constexpr int minimal_duration_reg = 416497;  // control input, unsigned 16 bits

// The dosers shown (1 up to the number returned) for a meter's shape: one for one channel or
// a multibeam meter, otherwise one per channel up to four.
constexpr int shown_dosers(const meter_shape::Shape& shape) {
    if (shape.channels == 1 || shape.configuration_device == 1) return 1;
    if (shape.channels == 2 || shape.channels == 3) return shape.channels;
    return doser_count;
}

// ---------------------------------------------------------------------------------------
// One doser's registers, and the table of them made from the arrays above.

struct DoserRegisters {
    int rule;
    int state;
    int time;
    int volume;
    int choice;
    int value;
};

inline constexpr std::array<DoserRegisters, doser_count> doser_registers =
    register_map::by_channel<DoserRegisters>([](std::size_t i) {
        return DoserRegisters{rule_doser_regs[i],        state_dose_doser_regs[i],
                              time_dose_doser_regs[i],   volume_dose_doser_regs[i],
                              choice_dose_doser_regs[i], value_dose_doser_regs[i]};
    });

// Registers of doser 1 to 4.
constexpr const DoserRegisters& registers_of(int doser) {
    return doser_registers.at(static_cast<std::size_t>(doser - 1));
}

}  // namespace doser
