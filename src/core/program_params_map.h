// The connection tab's register map and line speeds, as data.
#pragma once

namespace program_params {

inline constexpr int adress_settings_reg = 400001;       // the meter's own slave address
inline constexpr int number_channel_reg = 300027;        // channel count
inline constexpr int configuration_reg = 300028;         // detailed configuration 0 to 7
inline constexpr int configuration_device_reg = 400079;  // device configuration 0 or 1

// The line speeds of the speed list, bit/s.
inline constexpr int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace program_params
