// The calibration tab's register map, as data: one constant per quantity and channel, the
// per-channel arrays built from them (their strides checked by the compiler), the beam weights,
// and every channel's registers by procedure and entry. Nothing here needs Qt.
#pragma once

#include <array>
#include <cstddef>

#include "measure_map.h"
#include "meter_shape.h"
#include "register_map.h"

namespace calibration {

using register_map::channel_count;
using register_map::Channels;
using register_map::channels;

// The procedures, in the order of their frames.
enum class Procedure { zero, sensor, delay };
// Sizes the procedure array of ChannelRegisters and the titles of the procedures, so it must grow
// together with the enum above.
inline constexpr int procedure_count = 3;

// The single values with a "Ввод" each, in the order of the panel.
enum Entry { zero_offset, uz_wall, uz_cover, rate_uzs_tabl, add_relay, k1, k2, k3, kp, rp, ks };
// One more than the last enumerator, ks = 10. The labels and each channel's entry array have this
// size and are indexed by Entry, so a new entry needs its label and its register at the same
// position in both.
inline constexpr int entry_count = 11;
// Their labels on the panel (UTF-8), by Entry.
inline constexpr std::array<const char*, entry_count> entry_labels{"Смещение нуля, мкс",
                                                                   "Скорость УЗ в стенке, км/с",
                                                                   "Скорость УЗ в покрытии, км/с",
                                                                   "Скорость УЗС табл., км/с",
                                                                   "Доп. задержка, мкс",
                                                                   "К1",
                                                                   "К2",
                                                                   "К3",
                                                                   "Кп",
                                                                   "Рп",
                                                                   "Доп. коэффициент Ks"};

// ---------------------------------------------------------------------------------------
// Register map, channels 1 to 4. Holding registers 4xxxxx, input registers 3xxxxx. A
// procedure's start and stop constants name one register: 1 switches the procedure on, 0 off.

// zero calibration
inline constexpr int startcallibrationnull1_reg = 400265;
// The four switches are neighbours, hence the step of 1 passed to channels() below: channel 3 is
// 400265 + 2 = 400267.
inline constexpr int startcallibrationnull2_reg = 400266;
inline constexpr int startcallibrationnull3_reg = 400267;
inline constexpr int startcallibrationnull4_reg = 400268;
// The stop names are defined through the start names, not by number, so that the two cannot drift
// apart: what is switched on at a register has to be switched off at the same one.
inline constexpr int stopcallibrationnull1_reg = startcallibrationnull1_reg;
inline constexpr int stopcallibrationnull2_reg = startcallibrationnull2_reg;
inline constexpr int stopcallibrationnull3_reg = startcallibrationnull3_reg;
inline constexpr int stopcallibrationnull4_reg = startcallibrationnull4_reg;
inline constexpr Channels startcallibrationnull_regs =
    channels(startcallibrationnull1_reg, startcallibrationnull2_reg, startcallibrationnull3_reg,
             startcallibrationnull4_reg, 1);
// transducer calibration
inline constexpr int startcallibrationsensor1_reg = 400114;
// These switches lie 32 apart, unlike those of the other two procedures: 400114 + 32 = 400146, and
// channel 4 is at 400114 + 96 = 400210. Adding the channel number to the first register would
// therefore hit something else.
inline constexpr int startcallibrationsensor2_reg = 400146;
inline constexpr int startcallibrationsensor3_reg = 400178;
inline constexpr int startcallibrationsensor4_reg = 400210;
// Aliases again, which carry the step of 32 over to the stop names without a second check.
inline constexpr int stopcallibrationsensor1_reg = startcallibrationsensor1_reg;
inline constexpr int stopcallibrationsensor2_reg = startcallibrationsensor2_reg;
inline constexpr int stopcallibrationsensor3_reg = startcallibrationsensor3_reg;
inline constexpr int stopcallibrationsensor4_reg = startcallibrationsensor4_reg;
inline constexpr Channels startcallibrationsensor_regs =
    channels(startcallibrationsensor1_reg, startcallibrationsensor2_reg,
             startcallibrationsensor3_reg, startcallibrationsensor4_reg, 32);
// additional-delay calibration
inline constexpr int startcallibrationdelay1_reg = 400269;
// This block follows the zero calibration's directly: one past channel 4 there (400268) is channel
// 1 here (400269). A channel index that is too large by one would start a different procedure
// instead of failing.
inline constexpr int startcallibrationdelay2_reg = 400270;
inline constexpr int startcallibrationdelay3_reg = 400271;
inline constexpr int startcallibrationdelay4_reg = 400272;
// Same register as the start, as with the other procedures; only the value written differs.
inline constexpr int stopcallibrationdelay1_reg = startcallibrationdelay1_reg;
inline constexpr int stopcallibrationdelay2_reg = startcallibrationdelay2_reg;
inline constexpr int stopcallibrationdelay3_reg = startcallibrationdelay3_reg;
inline constexpr int stopcallibrationdelay4_reg = startcallibrationdelay4_reg;
inline constexpr Channels startcallibrationdelay_regs =
    channels(startcallibrationdelay1_reg, startcallibrationdelay2_reg, startcallibrationdelay3_reg,
             startcallibrationdelay4_reg, 1);
// transit-time difference, us (input registers): the measurements tab's
inline constexpr int difference_time_channel1_reg = measure::time_difference_label1_reg;
// Taken from the measurements map, so both tabs read the same registers and a correction is made
// in one place. The array below also holds those borrowed numbers to a step of 2.
inline constexpr int difference_time_channel2_reg = measure::time_difference_label2_reg;
inline constexpr int difference_time_channel3_reg = measure::time_difference_label3_reg;
inline constexpr int difference_time_channel4_reg = measure::time_difference_label4_reg;
inline constexpr Channels difference_time_channel_regs =
    channels(difference_time_channel1_reg, difference_time_channel2_reg,
             difference_time_channel3_reg, difference_time_channel4_reg, 2);
// zero offset, us
inline constexpr int zero_offset_channel1_reg = 449817;
// The step is 2 here, so channel 1 has 449817 and 449818 to itself and channel 2 begins at 449819.
// An odd distance between two constants of such a group is a typing error.
inline constexpr int zero_offset_channel2_reg = 449819;
inline constexpr int zero_offset_channel3_reg = 449821;
inline constexpr int zero_offset_channel4_reg = 449823;
inline constexpr Channels zero_offset_channel_regs =
    channels(zero_offset_channel1_reg, zero_offset_channel2_reg, zero_offset_channel3_reg,
             zero_offset_channel4_reg, 2);
// sound speed in the pipe wall, km/s
inline constexpr int uz_wall_channel1_reg = 449761;
// From here the blocks are laid out by quantity, not by channel: the four wall speeds fill 449761
// to 449768, and the next register already belongs to the lining.
inline constexpr int uz_wall_channel2_reg = 449763;
inline constexpr int uz_wall_channel3_reg = 449765;
inline constexpr int uz_wall_channel4_reg = 449767;
inline constexpr Channels uz_wall_channel_regs = channels(
    uz_wall_channel1_reg, uz_wall_channel2_reg, uz_wall_channel3_reg, uz_wall_channel4_reg, 2);
// sound speed in the lining, km/s
inline constexpr int uz_cover_channel1_reg = 449769;
// Starts 8 registers after the wall speed, so for the same channel the lining is the wall's
// register + 8: 449763 and 449771 for channel 2.
inline constexpr int uz_cover_channel2_reg = 449771;
inline constexpr int uz_cover_channel3_reg = 449773;
inline constexpr int uz_cover_channel4_reg = 449775;
inline constexpr Channels uz_cover_channel_regs = channels(
    uz_cover_channel1_reg, uz_cover_channel2_reg, uz_cover_channel3_reg, uz_cover_channel4_reg, 2);
// optimal frequency: position in frequency_list (input registers)
inline constexpr int optimal_frequency_channel1_reg = 300125;
// A position in a list, with registers only 1 apart. The block stands right behind that of the
// scan frequency, 300121 to 300124, although it is declared before it.
inline constexpr int optimal_frequency_channel2_reg = 300126;
inline constexpr int optimal_frequency_channel3_reg = 300127;
inline constexpr int optimal_frequency_channel4_reg = 300128;
inline constexpr Channels optimal_frequency_channel_regs =
    channels(optimal_frequency_channel1_reg, optimal_frequency_channel2_reg,
             optimal_frequency_channel3_reg, optimal_frequency_channel4_reg, 1);
// scan frequency: position in frequency_list (input registers)
inline constexpr int scan_frequency_channel1_reg = 300121;
// Input registers, as the optimal frequency: both are shown only, while the ends of the scan range
// below are holding registers that can be written.
inline constexpr int scan_frequency_channel2_reg = 300122;
inline constexpr int scan_frequency_channel3_reg = 300123;
inline constexpr int scan_frequency_channel4_reg = 300124;
inline constexpr Channels scan_frequency_channel_regs =
    channels(scan_frequency_channel1_reg, scan_frequency_channel2_reg, scan_frequency_channel3_reg,
             scan_frequency_channel4_reg, 1);
// start of the scan range: position in frequency_list
inline constexpr int start_frequency_channel1_reg = 400347;
// This and the end of the range are what channel_write in calibration_fields.h names for the
// configuration to keep, besides the entries.
inline constexpr int start_frequency_channel2_reg = 400348;
inline constexpr int start_frequency_channel3_reg = 400349;
inline constexpr int start_frequency_channel4_reg = 400350;
inline constexpr Channels start_frequency_channel_regs =
    channels(start_frequency_channel1_reg, start_frequency_channel2_reg,
             start_frequency_channel3_reg, start_frequency_channel4_reg, 1);
// end of the scan range: position in frequency_list
inline constexpr int stop_frequency_channel1_reg = 400351;
// Follows the start block without a gap, so a channel's end is its start + 4: 400348 and 400352
// for channel 2.
inline constexpr int stop_frequency_channel2_reg = 400352;
inline constexpr int stop_frequency_channel3_reg = 400353;
inline constexpr int stop_frequency_channel4_reg = 400354;
inline constexpr Channels stop_frequency_channel_regs =
    channels(stop_frequency_channel1_reg, stop_frequency_channel2_reg, stop_frequency_channel3_reg,
             stop_frequency_channel4_reg, 1);
// measured sound speed, km/s (input registers): the measurements tab's
inline constexpr int rate_uzs_channel1_reg = measure::rate_uzs_label1_reg;
// The measured speed, borrowed like the transit-time difference. It is not to be confused with
// rate_uzs_tabl below, which is the value entered by hand and has holding registers of its own.
inline constexpr int rate_uzs_channel2_reg = measure::rate_uzs_label2_reg;
inline constexpr int rate_uzs_channel3_reg = measure::rate_uzs_label3_reg;
inline constexpr int rate_uzs_channel4_reg = measure::rate_uzs_label4_reg;
inline constexpr Channels rate_uzs_channel_regs = channels(
    rate_uzs_channel1_reg, rate_uzs_channel2_reg, rate_uzs_channel3_reg, rate_uzs_channel4_reg, 2);
// table sound speed, km/s
inline constexpr int rate_uzs_tabl_channel1_reg = 449745;
// The lowest of the entry blocks. It ends with 449752 and the wall speed begins at 449761, so the
// blocks cannot all be taken as following one another.
inline constexpr int rate_uzs_tabl_channel2_reg = 449747;
inline constexpr int rate_uzs_tabl_channel3_reg = 449749;
inline constexpr int rate_uzs_tabl_channel4_reg = 449751;
inline constexpr Channels rate_uzs_tabl_channel_regs =
    channels(rate_uzs_tabl_channel1_reg, rate_uzs_tabl_channel2_reg, rate_uzs_tabl_channel3_reg,
             rate_uzs_tabl_channel4_reg, 2);
// additional delay, us
inline constexpr int add_relay_channel1_reg = 449809;
// The delay's value in microseconds, as opposed to startcallibrationdelay, which only switches the
// procedure for it on and off.
inline constexpr int add_relay_channel2_reg = 449811;
inline constexpr int add_relay_channel3_reg = 449813;
inline constexpr int add_relay_channel4_reg = 449815;
inline constexpr Channels add_relay_channel_regs =
    channels(add_relay_channel1_reg, add_relay_channel2_reg, add_relay_channel3_reg,
             add_relay_channel4_reg, 2);
// coefficients K1, K2, K3, Kp, Rp and Ks
inline constexpr int k1_channel1_reg = 449785;
// K1, K2 and K3 follow one another, 8 registers each, so for one channel they are 8 apart: 449785,
// 449793 and 449801 for channel 1.
inline constexpr int k1_channel2_reg = 449787;
inline constexpr int k1_channel3_reg = 449789;
inline constexpr int k1_channel4_reg = 449791;
inline constexpr Channels k1_channel_regs =
    channels(k1_channel1_reg, k1_channel2_reg, k1_channel3_reg, k1_channel4_reg, 2);
inline constexpr int k2_channel1_reg = 449793;
inline constexpr int k2_channel2_reg = 449795;
inline constexpr int k2_channel3_reg = 449797;
inline constexpr int k2_channel4_reg = 449799;
inline constexpr Channels k2_channel_regs =
    channels(k2_channel1_reg, k2_channel2_reg, k2_channel3_reg, k2_channel4_reg, 2);
inline constexpr int k3_channel1_reg = 449801;
inline constexpr int k3_channel2_reg = 449803;
inline constexpr int k3_channel3_reg = 449805;
inline constexpr int k3_channel4_reg = 449807;
inline constexpr Channels k3_channel_regs =
    channels(k3_channel1_reg, k3_channel2_reg, k3_channel3_reg, k3_channel4_reg, 2);
// Kp lies before K1 in the meter, though it comes after K3 in Entry and on the panel. The order of
// entries says nothing about the order of registers.
inline constexpr int kp_channel1_reg = 449777;
inline constexpr int kp_channel2_reg = 449779;
inline constexpr int kp_channel3_reg = 449781;
inline constexpr int kp_channel4_reg = 449783;
inline constexpr Channels kp_channel_regs =
    channels(kp_channel1_reg, kp_channel2_reg, kp_channel3_reg, kp_channel4_reg, 2);
// Far from the other entries, the nearest of which is Ks, ending at 449904. A single read from the
// first entry to the last would span more than 500 registers.
inline constexpr int rp_channel1_reg = 450255;
inline constexpr int rp_channel2_reg = 450257;
inline constexpr int rp_channel3_reg = 450259;
inline constexpr int rp_channel4_reg = 450261;
inline constexpr Channels rp_channel_regs =
    channels(rp_channel1_reg, rp_channel2_reg, rp_channel3_reg, rp_channel4_reg, 2);
// Begins right after the beam weights, whose last register pair is 449895 and 449896.
inline constexpr int ks_channel1_reg = 449897;
inline constexpr int ks_channel2_reg = 449899;
inline constexpr int ks_channel3_reg = 449901;
inline constexpr int ks_channel4_reg = 449903;
inline constexpr Channels ks_channel_regs =
    channels(ks_channel1_reg, ks_channel2_reg, ks_channel3_reg, ks_channel4_reg, 2);

// Beam weight coefficients 1 to 4, not tied to a channel.
inline constexpr int weight_coef1_reg = 449889;
// Here the number in the name is that of the weight. channels() is used below just for its array
// of four and its check of the step; weight_field reads the array with an index from 0.
inline constexpr int weight_coef2_reg = 449891;
inline constexpr int weight_coef3_reg = 449893;
inline constexpr int weight_coef4_reg = 449895;
inline constexpr std::array<int, 4> weight_coef_regs =
    channels(weight_coef1_reg, weight_coef2_reg, weight_coef3_reg, weight_coef4_reg, 2);

// The sub-tabs shown for a meter's shape: "Канал 1" to "Канал 4", then "Весовые
// коэффициенты".
constexpr std::array<bool, 5> shown_sub_tabs(const meter_shape::Shape& shape) {
    if (shape.channels < 1) return {true, true, true, true, true};  // before any connect
    // One channel has its weights whatever the configuration.
    if (shape.channels == 1) return {true, false, false, false, true};
    // Starts with every tab hidden, and the lines below set all five. The positions are those of
    // sub_tab_titles: 0 to 3 for the channels, 4 for the weights.
    std::array<bool, 5> shown{};
    // k is the channel as the user counts it, its place is k - 1. Two channels give true, true,
    // false, false; more than four simply show all four.
    for (int k = 1; k <= 4; ++k) shown[static_cast<std::size_t>(k - 1)] = k <= shape.channels;
    // Reached with two or more channels only, since the returns above deal with the rest; a
    // configuration of 0 then hides the weights.
    shown[4] = shape.configuration_device != 0;
    return shown;
}

// ---------------------------------------------------------------------------------------
// One channel's registers, and the table of them made from the arrays above.

struct ChannelRegisters {
    // The order zero, sensor, delay is that of the enum, and the initialiser below has to follow
    // it.
    std::array<int, procedure_count> procedure;  // by Procedure
    // The table below fills these members by position, and they are all int: two of them swapped
    // here but not there would still compile and send one quantity's reads or writes to another's
    // register.
    int difference_time;
    int optimal_frequency;
    int scan_frequency;
    int start_frequency;
    int stop_frequency;
    int rate_uzs;
    // Eleven registers in the order of Entry; entry_labels uses the same index, so label and
    // register of an entry meet through it.
    std::array<int, entry_count> entry;  // by Entry
};

// Computed at compile time from the arrays above, so a register is changed at its constant and
// never here. The index i runs from 0, one less than the channel.
inline constexpr std::array<ChannelRegisters, channel_count> channel_registers =
    register_map::by_channel<ChannelRegisters>([](std::size_t i) {
        // For i = 1, channel 2, the procedures become 400266, 400146 and 400270, and the first
        // entry, the zero offset, 449819. A new member or entry needs its line here in the same
        // place as in the struct; one left out at the end would silently be 0.
        return ChannelRegisters{
            {startcallibrationnull_regs[i], startcallibrationsensor_regs[i],
             startcallibrationdelay_regs[i]},
            difference_time_channel_regs[i],
            optimal_frequency_channel_regs[i],
            scan_frequency_channel_regs[i],
            start_frequency_channel_regs[i],
            stop_frequency_channel_regs[i],
            rate_uzs_channel_regs[i],
            {zero_offset_channel_regs[i], uz_wall_channel_regs[i], uz_cover_channel_regs[i],
             rate_uzs_tabl_channel_regs[i], add_relay_channel_regs[i], k1_channel_regs[i],
             k2_channel_regs[i], k3_channel_regs[i], kp_channel_regs[i], rp_channel_regs[i],
             ks_channel_regs[i]}};
    });

// Registers of channel k (1 to 4).
constexpr const ChannelRegisters& registers_of(int k) {
    // Channel 1 is at index 0. For k = 0 the cast turns -1 into a huge index, so at() throws
    // std::out_of_range, as it does for 5; in a constant expression such a k does not compile.
    return channel_registers.at(static_cast<std::size_t>(k - 1));
}

}  // namespace calibration
