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
// The two times, in seconds, from their least value up to below 10. Below them no answer can
// come whole at the slowest speed of the list, 1200 bit/s, where one byte takes 8.3 ms on the
// line: the response wait is counted from the request handed to the port, so it holds the
// request's 8 bytes at least and the first byte of the answer (75 ms); the byte time-out is
// counted from one byte of the answer to the next.
inline constexpr double least_response_wait = 0.1;
inline constexpr double least_byte_timeout = 0.01;
inline constexpr double longest_time = 10.0;  // not taken itself
std::optional<double> response_wait(const QString& text);
std::optional<double> byte_timeout(const QString& text);
// The attempt count: a whole number from 1 up.
std::optional<std::int64_t> attempts(const QString& text);
// The line speed: one of the speed list's, written as the list writes it.
std::optional<int> rate(const QString& text);

}  // namespace connection_fields
