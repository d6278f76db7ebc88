// The records of a site's poll (site_poll.h) as text, one line per meter and channel and
// round: CSV with the recording's columns, JSON Lines, or InfluxDB line protocol.
// docs/watch.md describes every field; names and columns stay as they are once documented
// (a new one goes at the end).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "site_poll.h"

namespace record_formats {

enum class Format { csv, jsonl, influx };
// "csv", "jsonl", "influx"; nothing for another name.
std::optional<Format> format_of(std::string_view name);

// The InfluxDB measurement the records go to.
inline constexpr std::string_view measurement = "gelt_meter";

// A time in ms since the epoch as ISO 8601 in the computer's local time with its offset and
// the milliseconds: "2027-01-05T03:12:07.250+03:00".
std::string iso_time(std::int64_t ms);

// Line protocol's escapes. A measurement: commas and blanks; tag keys, tag values and field
// keys: commas, equals signs and blanks; a string field value goes in double quotes with
// double quotes and backslashes escaped. A line break or tab in any of them is a blank, so
// that a record stays one line.
std::string influx_measurement(std::string_view text);
std::string influx_key(std::string_view text);  // tag keys, tag values and field keys
std::string influx_string(std::string_view text);
// A JSON string with its quotes.
std::string json_string(std::string_view text);

// The CSV header line (without a line end): the time, the meter, the channel, the recording's
// columns of a channel, the link's state; and the health's columns.
std::string csv_header(bool health);

// The lines of one meter's record: one per channel, or one saying the meter did not answer.
// Each without its line end.
std::vector<std::string> lines(const site_poll::Record& record, Format format, bool health);

// A channel's numbers by their keys, as the influx and jsonl fields name them: the values
// ("flow", "velocity", ...), and with the health its figures; a value that is none or not
// finite is left out. The exporter's gauges are made from them.
std::vector<std::pair<std::string_view, double>> numbers(const site_poll::ChannelRecord& channel,
                                                         bool health);
// A health state's key: "normal", "maintenance", "out_of_spec", "function_check", "failure".
std::string_view state_key(diagnostics::State state);

}  // namespace record_formats
