// Who a meter is: its name without padding, its two numbers, and whether two identities are
// one meter.
#include <algorithm>

#include "meter_config.h"
#include "registers.h"
#include "system_settings_map.h"

namespace meter_config {

namespace {

bool padding(char c) {
    return c == ' ' || c == '\0' || c == '\t' || c == '\r' || c == '\n';
}

// A number as the tab shows it ("90412"), or nothing for a read that failed.
std::optional<std::int64_t> read_number(int reference) {
    // The register is read as display text and parsed back to an integer; an error value and text
    // that will not convert both end as nullopt, so callers see one kind of "not read".
    const registers::Value v = registers::read_entry_input(reference, registers::format_int4);
    if (v.is_error()) return std::nullopt;
    try {
        return registers::to_int(v.text());
    } catch (const registers::ConversionError&) {
        return std::nullopt;
    }
}

std::string number_text(const std::optional<std::int64_t>& n) {
    return n ? std::to_string(*n) : std::string("—");
}

}  // namespace

// A name made only of padding comes back empty, which same_meter takes as no name given.
std::string trimmed_name(std::string_view name) {
    while (!name.empty() && padding(name.front())) name.remove_prefix(1);
    while (!name.empty() && padding(name.back())) name.remove_suffix(1);
    return std::string(name);
}

Numbers read_numbers() {
    Numbers n;
    n.second_computer = read_number(system_settings::second_computer_reg);
    n.primary_computer = read_number(system_settings::primary_computer_reg);
    return n;
}

std::string numbers_text(const Numbers& n) {
    // Empty only when both are missing; with one read, the other shows as a dash, as in "90412/—".
    if (!n.second_computer && !n.primary_computer) return {};
    return number_text(n.second_computer) + "/" + number_text(n.primary_computer);
}

std::string numbers_text(const Identity& id) {
    return numbers_text(Numbers{id.second_computer, id.primary_computer});
}

// One differing number settles it as false before names are looked at. With 90412 on both sides
// and one name empty, the result is true; with no number on both sides and a name empty, it is
// false.
bool same_meter(const Identity& a, const Identity& b) {
    bool compared = false;
    // The pairs hold pointers, so *x is the optional and **x the number.
    for (const auto& [x, y] : {std::pair{&a.second_computer, &b.second_computer},
                               std::pair{&a.primary_computer, &b.primary_computer}}) {
        if (!*x || !*y) continue;
        if (**x != **y) return false;
        compared = true;
    }
    const std::string name_a = trimmed_name(a.device_name);
    const std::string name_b = trimmed_name(b.device_name);
    if (!name_a.empty() && !name_b.empty()) return name_a == name_b;
    return compared;
}

}  // namespace meter_config
