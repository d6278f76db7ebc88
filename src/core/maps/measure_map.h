// The measurements tab's register map, as data: one constant per quantity and channel, the
// per-channel arrays built from them (their strides checked by the compiler), and every
// channel's registers in one table. Nothing here needs Qt.
#pragma once

#include <array>
#include <cstddef>

#include "register_map.h"
#include "registers.h"

namespace measure {

using register_map::channel_count;
using register_map::Channels;
using register_map::channels;

// ---------------------------------------------------------------------------------------
// Register map, channels 1 to 4. Input registers 3xxxxx, holding registers 4xxxxx.

// flow rate, m3/h
inline constexpr int consumption_label1_reg = 349577;
inline constexpr int consumption_label2_reg = 349579;
inline constexpr int consumption_label3_reg = 349581;
inline constexpr int consumption_label4_reg = 349583;
inline constexpr Channels consumption_label_regs =
    channels(consumption_label1_reg, consumption_label2_reg, consumption_label3_reg,
             consumption_label4_reg, 2);
// flow velocity, m/s
inline constexpr int rate_stream_label1_reg = 349553;
inline constexpr int rate_stream_label2_reg = 349555;
inline constexpr int rate_stream_label3_reg = 349557;
inline constexpr int rate_stream_label4_reg = 349559;
inline constexpr Channels rate_stream_label_regs =
    channels(rate_stream_label1_reg, rate_stream_label2_reg, rate_stream_label3_reg,
             rate_stream_label4_reg, 2);
// forward volume: whole part and fraction
inline constexpr int vplus_label1_reg_int = 432929;
inline constexpr int vplus_label1_reg_float = 432931;
inline constexpr int vplus_label2_reg_int = 432933;
inline constexpr int vplus_label2_reg_float = 432935;
inline constexpr int vplus_label3_reg_int = 432937;
inline constexpr int vplus_label3_reg_float = 432939;
inline constexpr int vplus_label4_reg_int = 432941;
inline constexpr int vplus_label4_reg_float = 432943;
inline constexpr Channels vplus_label_regs_int = channels(
    vplus_label1_reg_int, vplus_label2_reg_int, vplus_label3_reg_int, vplus_label4_reg_int, 4);
inline constexpr Channels vplus_label_regs_float =
    channels(vplus_label1_reg_float, vplus_label2_reg_float, vplus_label3_reg_float,
             vplus_label4_reg_float, 4);
// reverse volume, the same layout
inline constexpr int vminus_label1_reg_int = 432945;
inline constexpr int vminus_label1_reg_float = 432947;
inline constexpr int vminus_label2_reg_int = 432949;
inline constexpr int vminus_label2_reg_float = 432951;
inline constexpr int vminus_label3_reg_int = 432953;
inline constexpr int vminus_label3_reg_float = 432955;
inline constexpr int vminus_label4_reg_int = 432957;
inline constexpr int vminus_label4_reg_float = 432959;
inline constexpr Channels vminus_label_regs_int = channels(
    vminus_label1_reg_int, vminus_label2_reg_int, vminus_label3_reg_int, vminus_label4_reg_int, 4);
inline constexpr Channels vminus_label_regs_float =
    channels(vminus_label1_reg_float, vminus_label2_reg_float, vminus_label3_reg_float,
             vminus_label4_reg_float, 4);
// speed of the ultrasonic signal, km/s
inline constexpr int rate_uzs_label1_reg = 349545;
inline constexpr int rate_uzs_label2_reg = 349547;
inline constexpr int rate_uzs_label3_reg = 349549;
inline constexpr int rate_uzs_label4_reg = 349551;
inline constexpr Channels rate_uzs_label_regs =
    channels(rate_uzs_label1_reg, rate_uzs_label2_reg, rate_uzs_label3_reg, rate_uzs_label4_reg, 2);
// Channel 3's speed of sound comes with four decimals.
inline constexpr std::array<registers::Format, channel_count> rate_uzs_label_formats{
    registers::format_float5, registers::format_float5, registers::format_float4,
    registers::format_float5};
// transit-time difference, us
inline constexpr int time_difference_label1_reg = 349473;
inline constexpr int time_difference_label2_reg = 349475;
inline constexpr int time_difference_label3_reg = 349477;
inline constexpr int time_difference_label4_reg = 349479;
inline constexpr Channels time_difference_label_regs =
    channels(time_difference_label1_reg, time_difference_label2_reg, time_difference_label3_reg,
             time_difference_label4_reg, 2);
// half-sum of the transit times, us
inline constexpr int half_sum_label1_reg = 349481;
inline constexpr int half_sum_label2_reg = 349483;
inline constexpr int half_sum_label3_reg = 349485;
inline constexpr int half_sum_label4_reg = 349487;
inline constexpr Channels half_sum_label_regs =
    channels(half_sum_label1_reg, half_sum_label2_reg, half_sum_label3_reg, half_sum_label4_reg, 2);
// abnormal-situation word, 0 = none
inline constexpr int text_channel1_reg = 316493;
inline constexpr int text_channel2_reg = 316494;
inline constexpr int text_channel3_reg = 316495;
inline constexpr int text_channel4_reg = 316496;
inline constexpr Channels text_channel_regs =
    channels(text_channel1_reg, text_channel2_reg, text_channel3_reg, text_channel4_reg, 1);

// ---------------------------------------------------------------------------------------
// One channel's registers, and the table of them made from the arrays above. The volumes are
// read from their whole-part register (four registers: whole part, then fraction).

struct ChannelRegisters {
    int consumption;
    int rate_stream;
    int vplus;
    int vminus;
    int rate_uzs;
    registers::Format rate_uzs_format;
    int time_difference;
    int half_sum;
    int text_channel;
};

inline constexpr std::array<ChannelRegisters, channel_count> channel_registers =
    register_map::by_channel<ChannelRegisters>([](std::size_t i) {
        return ChannelRegisters{
            consumption_label_regs[i],     rate_stream_label_regs[i], vplus_label_regs_int[i],
            vminus_label_regs_int[i],      rate_uzs_label_regs[i],    rate_uzs_label_formats[i],
            time_difference_label_regs[i], half_sum_label_regs[i],    text_channel_regs[i]};
    });

}  // namespace measure
