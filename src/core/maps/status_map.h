// The status tab's register map, as data: the abnormal-situation word of each channel (its
// stride checked by the compiler) and the device configuration. Nothing here needs Qt.
#pragma once

#include "measure_map.h"
#include "register_map.h"
#include "system_settings_map.h"

namespace status {

using register_map::Channels;
using register_map::channels;

// Abnormal-situation words of channels 1 to 4 (input registers); bit j lights indicator j.
// The measurements tab's channel states.
inline constexpr int f_max_1_reg = measure::text_channel1_reg;
inline constexpr int f_max_2_reg = measure::text_channel2_reg;
inline constexpr int f_max_3_reg = measure::text_channel3_reg;
inline constexpr int f_max_4_reg = measure::text_channel4_reg;
inline constexpr Channels f_max_regs =
    channels(f_max_1_reg, f_max_2_reg, f_max_3_reg, f_max_4_reg, 1);
// Device configuration, read again at every rebuild (0 multichannel).
inline constexpr int configuration_device_reg = system_settings::configuration_device_reg;

}  // namespace status
