// The fields of the channel parameters panel as one table: label, kind, initial text, option
// list, registers, how each is read and written, and its value format.
#pragma once

#include "field_table.h"
#include "option_list.h"
#include "parameters_map.h"
#include "registers.h"

namespace parameters {

// Option lists of the panel: an option's register value is its position.
extern const option_list::OptionList type_sensors_list;
extern const option_list::OptionList install_scheme_list;
extern const option_list::OptionList material_list;
extern const option_list::OptionList material_cover_list;
extern const option_list::OptionList measurements_list;
extern const option_list::OptionList ARU_list;
extern const option_list::OptionList kontrol_amp_list;
extern const option_list::OptionList type_probe_voltage_list;
extern const option_list::OptionList& frequency_list;  // computed: frequency_list.h
extern const option_list::OptionList top_filter_list;  // both filter frequencies
extern const option_list::OptionList median_list;
extern const option_list::OptionList type_filter_list;
extern const option_list::OptionList sign_stream_list;

// An entry takes text, a choice is a read-only list, a display shows a live value.
enum class Kind : std::uint8_t { entry, choice, display };

// How a field's registers read (field_table.h): it may read otherwise than it is written.
using Read = field_table::Access;
// How a field's text goes out: 8 bits (a choice sends its position), 16 bits, signed 32
// bits, single precision; displays are never written.
enum class Write : std::uint8_t { none, discrete, discrete_16, discrete_32, entry };

struct Field {
    F id;
    const char* name;   // object name of its widget, as the constants are named
    const char* label;  // UTF-8
    Kind kind;
    const char* initial;
    const option_list::OptionList* list;  // choices only
    Channels refs;
    Read read;
    Write write;
    registers::Format format;  // for Read::number and Read::number_input
};

const Field& field(F id);

// One read of a field for channel `tab_id` (1-4): its value, or "error".
registers::Value read_field(F id, int tab_id);

}  // namespace parameters
