#include "system_registers.h"

#include <algorithm>
#include <chrono>

namespace gelt::sim::system_registers {

namespace {

using Bank = std::vector<std::uint16_t>;

bool written(int address, int count, int reg) {
    return reg >= address && reg < address + count;
}

void put32(Bank& bank, int address, std::uint32_t value) {
    bank[static_cast<std::size_t>(address)] = static_cast<std::uint16_t>(value >> 16);
    bank[static_cast<std::size_t>(address) + 1] = static_cast<std::uint16_t>(value);
}

std::uint16_t& at(Bank& bank, int address) {
    return bank[static_cast<std::size_t>(address)];
}

// A command register: carried out when a non-zero word lands in it, then back to 0 as the
// meter has done it.
bool command(Bank& holding, int address, int count, int reg) {
    if (!written(address, count, reg) || at(holding, reg) == 0) return false;
    at(holding, reg) = 0;
    return true;
}

void zero_volumes(Bank& holding) {
    std::fill(holding.begin() + kVolumesFirst, holding.begin() + kVolumesEnd, 0);
}

void clear_channel_states(Bank& input) {
    std::fill_n(input.begin() + kChannelStateFirst, kChannelCount, 0);
}

void put_standard_dates(Bank& holding, std::uint32_t clock) {
    const SwitchDates dates = standard_switch_dates(clock);
    put32(holding, kWinterSwitch, dates.winter);
    put32(holding, kSummerSwitch, dates.summer);
}

}  // namespace

SwitchDates standard_switch_dates(std::uint32_t clock) {
    using namespace std::chrono;
    const year y = year_month_day{sys_days{days{clock / 86400}}}.year();
    const auto seconds_of = [](sys_days day, int hour) {
        return static_cast<std::uint32_t>(day.time_since_epoch().count() * 86400 + hour * 3600);
    };
    return {seconds_of(sys_days{y / October / Sunday[last]}, 3),
            seconds_of(sys_days{y / March / Sunday[last]}, 2)};
}

void after_holding_write(Bank& holding, Bank& input, int address, int count, std::uint32_t clock) {
    if (command(holding, address, count, kZeroVolumes)) zero_volumes(holding);

    // The primary transducers start afresh: the channels' abnormal situations are gone until
    // the measurement finds them again.
    if (command(holding, address, count, kInitPrimary)) clear_channel_states(input);

    // The secondary unit back to its factory state, except what keeps it on the line and
    // what it is (interface settings, configuration, identification numbers), its clock and
    // its archives.
    const bool initialised = command(holding, address, count, kInitSecondary);
    if (initialised) {
        zero_volumes(holding);
        clear_channel_states(input);
        at(input, kWorkMode) = 0;
        at(holding, kKeyboardLock) = 0;
        at(holding, kTimeMode) = kStandardSwitching;
    }

    // In standard mode the meter keeps the switch dates itself, for the year on its clock.
    const bool mode_or_clock = written(address, count, kTimeMode) ||
                               written(address, count, kClock) ||
                               written(address, count, kClock + 1);
    if ((initialised || mode_or_clock) && at(holding, kTimeMode) == kStandardSwitching)
        put_standard_dates(holding, clock);
}

}  // namespace gelt::sim::system_registers
