// The system settings tab's fields as one table, the clock frame's daylight-saving part and the
// device commands included: the tab builds its rows from it, the configuration its system
// section, the report and the change log their labels.
#pragma once

#include <cstddef>

#include "device_clock_map.h"
#include "field_table.h"
#include "setting_lists.h"
#include "system_settings_map.h"

namespace system_settings {

// Every field of the tab, in the order it stands in the tab.
enum class F : std::size_t {
    adress,
    rate,
    rts,
    date_time,  // the clock frame
    translation_mode,
    winter_time,
    summer_time,
    second_computer,
    primary_computer,
    work_mode,
    configuration,
    configuration_device,
    init_device,  // the device commands: writing 1 makes the meter act
    init_device_pi,
    null_device,
    block_keyboard,
};
inline constexpr std::size_t field_count = 16;

const field_table::Row& field(F id);
using field_table::label;

// The configuration's section of the tab: its title.
const char* section();

// The order the tab's settings are written in as a configuration: the switch dates only in the
// user's switching mode; the meter's own address and speed come after everything else.
inline constexpr F write_order[] = {
    F::rts,         F::configuration_device, F::block_keyboard, F::translation_mode,
    F::winter_time, F::summer_time};
inline constexpr F communication_order[] = {F::adress, F::rate};

}  // namespace system_settings
