/*
 * Turns a row's access into the matching register operation, either a read made at once or an item
 * for a block read, so a new Access value needs a case in both switches.
 */
#include "field_table.h"

#include <stdexcept>

namespace field_table {

// The register is taken from ref, not from row.ref, which is 0 in the rows of a unit. A
// choice_reversed row is read just like whole8: nothing is turned round here.
registers::Value read(const Row& row, int ref) {
    switch (row.access) {
        case Access::whole8:
        case Access::choice_reversed:
            return registers::read_discrete(ref);
        case Access::whole16:
            return registers::read_16(ref);
        case Access::whole32:
            return registers::read_discrete32(ref);
        case Access::number:
            return registers::read_entry(ref, row.format);
        case Access::date:
            return registers::read_discrete32(ref);
        case Access::whole8_input:
            return registers::read_discrete_input(ref);
        case Access::whole16_input:
            return registers::read_16_input(ref);
        case Access::whole32_input:
            return registers::read_discrete32_input(ref);
        case Access::number_input:
            return registers::read_entry_input(ref, row.format);
    }
    // Reached only by a value that is no enumerator. With no default in the switch, a compiler can
    // warn when a new Access is left out.
    throw std::logic_error("unknown register access");
}

// Here whole8 and whole16 share one kind, although read tells them apart; the input registers keep
// separate kinds for 8 and 16 bits.
block_read::Item block_item(const Row& row, int ref) {
    using block_read::Kind;
    const auto item = [&](Kind kind) { return block_read::Item{ref, kind, row.format}; };
    switch (row.access) {
        case Access::whole8:
        case Access::whole16:
        case Access::choice_reversed:
            return item(Kind::discrete);
        case Access::whole32:
        case Access::date:
            return item(Kind::discrete32);
        case Access::number:
            return item(Kind::entry);
        case Access::whole8_input:
            return item(Kind::input8);
        case Access::whole16_input:
            return item(Kind::input16);
        case Access::whole32_input:
            return item(Kind::discrete32_input);
        case Access::number_input:
            return item(Kind::entry_input);
    }
    throw std::logic_error("unknown register access");
}

}  // namespace field_table
