// The connection tab's register map and line speeds, as data. What the system settings tab
// also shows is its register, under the same name.
#pragma once

#include "system_settings_map.h"

namespace program_params {

inline constexpr int adress_settings_reg = system_settings::adress_settings_reg;
inline constexpr int number_channel_reg = 300027;  // channel count
inline constexpr int configuration_reg = system_settings::configuration_reg;
inline constexpr int configuration_device_reg = system_settings::configuration_device_reg;

// The line speeds of the speed list, bit/s.
inline constexpr int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace program_params
