// The connection tab's fields as a connect checks them: each check gives the field's value, or
// nothing for a text the field does not take (a text that is no number at all fails like a
// number out of range). The kept connection is read back through the same checks, so a value
// restored at start never fails the check of the next connect.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace connection_fields {

// The slave address: a whole number from 0 to 255.
std::optional<int> address(const QString& text);
// A time in seconds (the response wait, the byte time-out): above 0 and below 10.
std::optional<double> seconds(const QString& text);
// The attempt count: a whole number from 1 up.
std::optional<std::int64_t> attempts(const QString& text);
// The line speed: one of the speed list's, written as the list writes it.
std::optional<int> rate(const QString& text);

}  // namespace connection_fields
