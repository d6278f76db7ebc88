// The periphery tab's fields as tables: the rows of an expansion slot and what each output type
// reads and writes, the current output with its calibration, and HART. The tab builds its
// frames and handlers from them, the configuration its slot, current output and HART sections.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "field_table.h"
#include "periphery_map.h"
#include "setting_lists.h"

namespace periphery {

// ---------------------------------------------------------------------------------------
// An expansion slot

// Output types by code.
namespace slot_type {
enum : int { off, logic, pulse, frequency, absent, count };
}

// The rows a slot frame can have, in the order they stand in it.
enum class SlotRow : std::size_t {
    type,
    active_state,
    state,
    errors,
    logic_parameter,
    pulse_parameter,
    frequency_parameter,
    pulse_duration,
    qvp,
    ki,
    qnp,
    fmax,
    ftec,
    constant,
};
inline constexpr std::size_t slot_row_count = 14;

struct SlotRowDef {
    SlotRow row;
    field_table::Row field;  // its register is the slot's `reference`
    int SlotRegisters::*reference;
    const char* initial;  // text before the first read
    bool enter;           // "Ввод" at its end writes the row alone
    unsigned types;       // bit t: output type t shows the row

    bool shown_in(int type) const { return (types & (1u << type)) != 0; }
};

// Every row, in SlotRow order.
const std::vector<SlotRowDef>& slot_rows();
const SlotRowDef& slot_row(SlotRow row);
// A row of slot 1 or 2 with its register.
field_table::Row slot_field(SlotRow row, int slot);

// What a type reads after the type itself: first a group of codes, read all before any is
// shown, then numbers, each shown as it comes; and what its "Записать" writes, in order.
struct SlotSequences {
    std::vector<SlotRow> codes;
    std::vector<SlotRow> numbers;
    std::vector<SlotRow> writes;
};
const SlotSequences& slot_sequences(int type);

// The frame's title, and the configuration's section, of slot 1 or 2.
std::string slot_title(int slot);

// ---------------------------------------------------------------------------------------
// Current output and HART

// The current output's fields in the order they stand in its frame.
enum class Current : std::size_t {
    parameter,
    range,
    qvp,
    qnp,
    kfilter,
    status,
    present,
    calibration_run,
    calibration_point,
    mA0,
    mA4,
    mA5,
    mA20,
};
inline constexpr std::size_t current_count = 13;
const field_table::Row& field(Current id);

// HART's fields in the order they stand in its frame.
enum class Hart : std::size_t {
    short_adress,
    current_formulation,
    time_current,
    fix_current,
    q_low,
    q_high,
    test_mode,
    test_consumption,
};
inline constexpr std::size_t hart_count = 8;
const field_table::Row& field(Hart id);

using field_table::label;

// Frame titles, and the configuration's sections.
inline constexpr const char* current_title = "Токовый выход";
inline constexpr const char* hart_title = "HART";

// What the frames' "Записать" write, in order (the configuration writes the same, the
// current output's calibration values after its settings; nothing marked not_kept).
inline constexpr Current current_write[] = {Current::parameter, Current::qvp, Current::qnp,
                                            Current::kfilter, Current::range};
inline constexpr Current calibration_write[] = {Current::mA0, Current::mA4, Current::mA5,
                                                Current::mA20};
inline constexpr Hart hart_write[] = {Hart::short_adress, Hart::current_formulation,
                                      Hart::time_current, Hart::fix_current,
                                      Hart::q_low,        Hart::q_high,
                                      Hart::test_mode,    Hart::test_consumption};

}  // namespace periphery
