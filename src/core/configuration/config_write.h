// Writing a configuration file to the meter, for the window and gelt-cli alike: which values
// a write takes (one rule, one "same meter" rule), every chosen value checked to fit its
// register before the first transaction, the writes in the tabs' orders for the shape the
// file gives the meter, every write the meter did not take, and the meter read back.
//
// The callers only drive it: the window asks the engineer between the plan and the writes and
// runs the writes as a handler; gelt-cli prints the plan and writes with --yes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "meter_config.h"

namespace config_write {

using meter_config::Comparison;
using meter_config::Configuration;
using meter_config::Field;
using meter_config::Row;
using meter_config::Value;
using meter_config::Words;

// ---------------------------------------------------------------------------------------
// Which values

// Whether two configurations are of one meter: both know its name, and the names agree. A
// name that is not known (the request went unanswered, or the meter gave only blanks) names
// no meter.
bool same_meter(const meter_config::Identity& a, const meter_config::Identity& b);

// What a write takes besides the default choice (gelt-cli's options).
struct Options {
    bool all = false;            // also the values the meter holds already or did not give
    bool communication = false;  // the address or speed where it differs
    bool calibration = false;    // calibration values of a meter of another name
};

// Rows compare the meter (first) with the file (second).
//
// Whether a write can take the row at all: the file has a value read for it, of a setting
// rather than what the meter only reports.
bool can_take(const Row& row);
// Whether the write takes it with `options`. By default: the values that differ from the
// meter's or that the meter lacks; never the address and speed unless asked (and only the
// one that differs); calibration values only from the same meter unless asked.
bool takes(const Row& row, bool same_meter, const Options& options = {});
// Whether the write would take the row with `options` but for the meter's value, which was
// not read: such a value is never written unasked, and never left out in silence.
bool not_read_first(const Row& row, bool same_meter, const Options& options = {});

struct Selection {
    std::vector<Value> chosen;    // file values to write, in the comparison's order
    std::vector<Field> not_read;  // left out: the meter's value was not read before the write
};
// gelt-cli: the rows the options take.
Selection select(const Comparison& comparison, bool same_meter, const Options& options);
// The window: the rows the engineer ticked (their file values).
Selection select(const Comparison& comparison, bool same_meter, std::vector<Value> ticked);

// ---------------------------------------------------------------------------------------
// The plan

// A value that cannot be written as it stands: its section, field and why, as data (the
// message "<section> / <label>: <why>" is for showing only). Nothing has been sent.
class PlanError : public std::runtime_error {
  public:
    PlanError(const Field& field, const std::string& reason, std::string value);
    const Field& field() const { return field_; }
    const std::string& reason() const { return reason_; }
    const std::string& value() const { return value_; }  // the file's text, or "—"

  private:
    Field field_;
    std::string reason_;
    std::string value_;
};

// A refused write is a line of the change log: called by a write, never by a dry run.
void log_refusal(const PlanError& error);

struct Step {
    Field field;
    Words words;
};

struct Plan {
    std::vector<Step> steps;
    std::vector<Field> not_read;  // from the selection
};

// The writes of the chosen values, every one checked to fit its register first. They go in
// the order of the meter's shape once the file is written (the file's slot types,
// daylight-saving mode, channels' types and schemes and device configuration, on the meter's
// channel count): first the values that decide that shape, in the tabs' order, then the rest
// in the tabs' order, the address or speed last. Throws PlanError on the first value that does
// not fit or that a meter of that shape does not have.
Plan plan(const Selection& selection, const Configuration& meter, const Configuration& file);

// ---------------------------------------------------------------------------------------
// The write

using Pause = std::function<void(std::chrono::milliseconds)>;

struct Report {
    int written = 0;
    std::vector<Field> not_taken;        // writes the meter never took; the rest went on
    bool communication_written = false;  // the meter may now answer only at its new settings
};

// Writes the steps in order, pausing where a tab pauses, telling `progress` before each (and
// once more at the end, with done == total). A write the meter never took is listed and the
// rest go on; wire::Cancelled passes through after the write under way.
Report send(const std::vector<Step>& steps, const Pause& pause,
            const meter_config::Progress& progress = {});

struct Hooks {
    Pause pause;
    meter_config::Progress progress;  // of the writes
    // The meter read again; nothing when it could not be read whole (told by the caller).
    std::function<std::optional<Configuration>()> read_back;
};

struct Outcome {
    Report report;
    std::vector<Field> not_read;         // the plan's
    std::optional<Configuration> after;  // none when the address or speed was written, or the
                                         // read after did not come
    std::vector<Row> left;  // written values the meter read again does not hold, or did not give

    // Every chosen value is now in the meter: nothing left out, refused or different.
    bool settled() const {
        return not_read.empty() && report.not_taken.empty() && left.empty() &&
               (after.has_value() || report.communication_written);
    }
};

// The plan's writes, then, unless the address or speed was written, the meter read back and
// compared with the file in the fields written.
Outcome write(const Plan& plan, const Configuration& file, const Hooks& hooks);

}  // namespace config_write
