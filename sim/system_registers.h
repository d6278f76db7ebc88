// What the virtual meter does when its system registers are written: the three device
// commands, and the switch dates it keeps itself in standard daylight-saving mode. The
// interface settings, configuration, identification numbers and keyboard lock are plain
// registers that keep what is written.
#pragma once

#include <cstdint>
#include <vector>

namespace gelt::sim::system_registers {

// Holding addresses (reference number minus 400001).
constexpr int kTimeMode = 64;         // 400065: 0 none, 1 standard, 2 on the two dates
constexpr int kInitSecondary = 77;    // 400078: initialise the secondary computing unit
constexpr int kZeroVolumes = 82;      // 400083: zero the volume totals
constexpr int kInitPrimary = 367;     // 400368: initialise the primary transducer
constexpr int kKeyboardLock = 373;    // 400374: 1 locked, 0 free
constexpr int kClock = 32768;         // 432769, two words
constexpr int kWinterSwitch = 32770;  // 432771, two words
constexpr int kSummerSwitch = 32772;  // 432773, two words
constexpr int kVolumesFirst = 32928;  // 432929: V+ and V- of four channels, whole and
constexpr int kVolumesEnd = 32960;    //   fraction pairs, up to 432960
// Input addresses (reference number minus 300001).
constexpr int kWorkMode = 31;              // 300032: 0 work
constexpr int kChannelStateFirst = 16492;  // 316493 .. 316496: abnormal-situation words
constexpr int kChannelCount = 4;

constexpr std::uint16_t kStandardSwitching = 1;

// The standard switch dates of the year the clock is in: summer time from the last Sunday of
// March 02:00:00, winter time from the last Sunday of October 03:00:00 (meter wall time).
struct SwitchDates {
    std::uint32_t winter;
    std::uint32_t summer;
};
SwitchDates standard_switch_dates(std::uint32_t clock);

// Runs after `count` holding registers from `address` on were written (over the line or as
// a preset), under the model's lock; `clock` is the meter's clock after the write.
void after_holding_write(std::vector<std::uint16_t>& holding, std::vector<std::uint16_t>& input,
                         int address, int count, std::uint32_t clock);

}  // namespace gelt::sim::system_registers
