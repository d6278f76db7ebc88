// The system settings tab's register map, as data.
#pragma once

namespace system_settings {

inline constexpr int adress_settings_reg = 400001;       // slave address
inline constexpr int rate_settings_reg = 400002;         // baud-rate code: position in the list
inline constexpr int rts_settings_reg = 400003;          // RTS delay, ms
inline constexpr int second_computer_reg = 332771;       // number of the secondary unit
inline constexpr int primary_computer_reg = 332773;      // number of the primary transducer
inline constexpr int work_mode_reg = 300032;             // mode of operation
inline constexpr int configuration_reg = 300028;         // detailed configuration 0 to 7
inline constexpr int configuration_device_reg = 400079;  // device configuration 0 or 1
inline constexpr int block_keyboard_reg = 400374;        // keyboard lock: 1 locked, 0 free
// Commands: writing 1 makes the meter act.
inline constexpr int init_device_reg = 400078;     // initialise the secondary computing unit
inline constexpr int init_device_pi_reg = 400368;  // initialise the primary transducer
inline constexpr int null_device_reg = 400083;     // zero the volume totals

}  // namespace system_settings
