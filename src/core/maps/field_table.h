// One row of a tab's field table: the label the tab shows, where the value lives, how its words
// read and its text goes back, its option list, and what it is besides its value. A tab builds
// its rows and handlers from its table, the configuration its fields, the report its labels.
#pragma once

#include <QString>
#include <cstdint>

#include "block_read.h"
#include "option_list.h"
#include "registers.h"

namespace field_table {

// How a value's registers read and its text goes back to the meter.
enum class Access : std::uint8_t {
    whole8,           // one holding register, written as 8 bits; a choice sends its position
    whole16,          // one holding register, 16 bits
    whole32,          // two holding registers, signed 32 bits
    number,           // two holding registers, single precision in the row's format
    choice_reversed,  // one holding register of two options: 1 is the list's first, 0 its second
    date,             // two holding registers, seconds of the meter's clock
    whole8_input,     // one input register, its low 8 bits
    whole16_input,    // one input register, 16 bits
    whole32_input,    // two input registers, signed 32 bits
    number_input,     // two input registers, single precision in the row's format
};

// What a value is besides itself.
enum Flag : unsigned {
    communication = 1u,  // the meter's own address or speed: the meter answers at the new one
    calibration = 2u,    // a calibration value of this meter
    display_only = 4u,   // what the meter reports; the tab never writes it
    not_kept = 8u,       // a state of the visit (a test mode, a running procedure), a command:
                         // written by its tab, never kept in a configuration
};

struct Row {
    const char* label;  // UTF-8, as the tab shows it
    int ref;            // its first register (4xxxxx holding, 3xxxxx input); 0 in a row
                        // whose register depends on its slot or doser
    Access access;
    registers::Format format = registers::format_int4;  // decimals of a number
    const option_list::OptionList* list = nullptr;      // options of a choice
    unsigned flags = 0;

    bool has(Flag flag) const { return (flags & flag) != 0; }
    QString text() const { return QString::fromUtf8(label); }
};

// The label of a field of a tab's table (`field(id)` in the namespace of its id), as the tab
// shows it. A table's header brings it into its namespace.
template <typename Id>
QString label(Id id) {
    return field(id).text();
}

// A row of a unit of the tab (a slot, a channel, a doser): its register is one member of that
// unit's registers.
template <typename Registers>
struct UnitRow {
    Row field;
    int Registers::*reference;

    // The row of one unit, with its register.
    Row of(const Registers& registers) const {
        Row row = field;
        row.ref = registers.*reference;
        return row;
    }
};

// One read of a row at register `ref`: its value, or "error".
registers::Value read(const Row& row, int ref);
// The same read as an item of a block read (block_read.h): one round's rows read in runs.
block_read::Item block_item(const Row& row, int ref);
inline registers::Value read(const Row& row) {
    return read(row, row.ref);
}

}  // namespace field_table
