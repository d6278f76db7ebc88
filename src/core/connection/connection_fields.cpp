#include "connection_fields.h"

#include <climits>
#include <string>

#include "program_params_map.h"
#include "registers.h"

namespace connection_fields {

namespace {

// A whole number from `low` to `high` as is_int reads it.
std::optional<std::int64_t> whole_in(const QString& text, std::int64_t low, std::int64_t high) {
    const std::string t = text.toStdString();
    try {
        if (!registers::is_int(t)) return std::nullopt;
        const std::int64_t v = registers::to_int(t);
        if (v < low || v > high) return std::nullopt;
        return v;
    } catch (const registers::ConversionError&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<int> address(const QString& text) {
    const auto v = whole_in(text, 0, 255);
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
}

std::optional<double> seconds(const QString& text) {
    const std::string t = text.toStdString();
    try {
        if (!registers::is_float(t)) return std::nullopt;
        const double v = registers::to_float(t);
        if (!(v > 0.0 && v < 10.0)) return std::nullopt;  // also refuses nan
        return v;
    } catch (const registers::ConversionError&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> attempts(const QString& text) {
    return whole_in(text, 1, INT_MAX);
}

std::optional<int> rate(const QString& text) {
    for (const int r : program_params::rates) {
        if (text == QString::number(r)) return r;
    }
    return std::nullopt;
}

}  // namespace connection_fields
