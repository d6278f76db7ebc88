/*
 * Turns the text of a connection field into its value, or into nothing. Two shared helpers do the
 * number work: they test the text's form, convert it and then check the range, and a
 * ConversionError on the way also ends as nothing. The public checks supply the bounds, except the
 * speed, which is matched as text against program_params::rates.
 */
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

// A time in seconds from `least` up to below longest_time.
std::optional<double> seconds_in(const QString& text, double least) {
    const std::string t = text.toStdString();
    try {
        if (!registers::is_float(t)) return std::nullopt;
        const double v = registers::to_float(t);
        if (!(v >= least && v < longest_time)) return std::nullopt;  // also refuses nan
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

std::optional<double> response_wait(const QString& text) {
    return seconds_in(text, least_response_wait);
}

std::optional<double> byte_timeout(const QString& text) {
    return seconds_in(text, least_byte_timeout);
}

std::optional<std::int64_t> attempts(const QString& text) {
    // INT_MAX is the ceiling because meter_connection::open casts the count to int for
    // config::number_of_retries.
    return whole_in(text, 1, INT_MAX);
}

std::optional<int> rate(const QString& text) {
    for (const int r : program_params::rates) {
        // Comparing texts, not numbers, refuses a listed speed written with a leading zero, a plus
        // sign or a blank.
        if (text == QString::number(r)) return r;
    }
    return std::nullopt;
}

}  // namespace connection_fields
