// The calibration tab's fields as tables: a channel panel's values beside its single entries
// (their labels are calibration_map.h's entry_labels), the procedures, and the beam weights.
// The tab builds its panels from them, the configuration its calibration sections.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "calibration_map.h"
#include "field_table.h"

namespace calibration {

// A channel panel's fields besides its entries, in the order they stand.
enum class C : std::size_t {
    difference_time,
    optimal_frequency,
    scan_frequency,
    start_frequency,
    stop_frequency,
    rate_uzs,
};
inline constexpr std::size_t channel_field_count = 6;
// A channel panel's field; its register is that channel's `reference`.
using ChannelField = field_table::UnitRow<ChannelRegisters>;
const ChannelField& channel_field(C id);
// The field of channel k (1 to 4) with its register; an entry's likewise.
field_table::Row field(C id, int k);
field_table::Row entry_field(Entry e, int k);
inline QString label(C id) {
    return channel_field(id).field.text();
}
inline QString label(Entry e) {
    return QString::fromUtf8(entry_labels.at(static_cast<std::size_t>(e)));
}

// The procedures' titles, by Procedure.
inline constexpr std::array<const char*, procedure_count> procedure_titles{
    "Калибровка нуля", "Калибровка датчиков", "Калибровка доп. задержки"};

// The beam weights 1 to 4.
field_table::Row weight_field(std::size_t i);

// The sub-tabs' titles: "Канал 1" to "Канал 4", then the weights (also the configuration's
// section of the weights); the configuration's section of a channel.
inline constexpr std::array<const char*, 5> sub_tab_titles{"Канал 1", "Канал 2", "Канал 3",
                                                           "Канал 4", "Весовые коэффициенты"};
std::string channel_section(int k);  // "Калибровка, канал k"

// What the configuration keeps of a channel: its entries in Entry order, then these.
inline constexpr C channel_write[] = {C::start_frequency, C::stop_frequency};

}  // namespace calibration
