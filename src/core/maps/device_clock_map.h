// The clock's registers and limits, as data: where the link's clock operations reach the
// meter, the daylight-saving mode codes and the dates the meter takes.
#pragma once

#include <cstdint>

namespace system_settings {

// Where the link's clock operations reach the meter (slot of read_date / write_date).
inline constexpr int date_time_reg = 432769;         // slot 0: the clock
inline constexpr int winter_time_reg = 432771;       // slot 1: switch to winter time
inline constexpr int summer_time_reg = 432773;       // slot 2: switch to summer time
inline constexpr int translation_mode_reg = 400065;  // daylight-saving mode code

inline constexpr int clock_slot = 0;
inline constexpr int winter_slot = 1;
inline constexpr int summer_slot = 2;

// Daylight-saving modes by code (translation_mode_list).
inline constexpr int no_switching = 0;
inline constexpr int standard_switching = 1;
inline constexpr int user_switching = 2;

// The latest date the meter takes: 19/01/38 03:14:07.
inline constexpr std::int64_t max_date_seconds = 2147483647;
// The summer switch must come at least this long before the winter switch.
inline constexpr std::int64_t min_switch_gap = 86400;

}  // namespace system_settings
