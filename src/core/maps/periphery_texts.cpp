/*
 * Turns raw output readings into display text: an error code is matched to a fixed text, and a
 * current is converted with integer arithmetic, so no floating-point rounding enters.
 */
#include "periphery_texts.h"

namespace periphery {

std::optional<std::string> slot_error_text(const registers::Value& read) {
    if (!read.is_number()) return std::nullopt;
    switch (read.number()) {
        case 0:
            return "Без ошибок";
        case 1:
            return "F>Fмакс";
        case 2:
            return "Имп.>Норма";
        case 4:
            return "Q<Qнп";
        case 8:
            return "Q>Qвп";
        default:
            break;
    }
    if (read.number() > 0 && read.number() < 16) return "Есть ошибки";
    return std::nullopt;
}

std::string present_current_text(std::uint16_t microamperes) {
    // Adding 1000 keeps leading zeros: 4050 gives 1050, then "050", trimmed to "05", so the result
    // is "4.05".
    std::string fraction = std::to_string(1000 + microamperes % 1000).substr(1);  // three digits
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    return std::to_string(microamperes / 1000) + "." + fraction;
}

}  // namespace periphery
