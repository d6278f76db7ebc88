// What a service report reads of the meter, in one go: the whole configuration with the
// meter's identity and clock, then one round of the measurements and one of the status, each
// with the values its tab reads, read in blocks (block_read.h). Line work: the window runs it
// through the runner, gelt-cli where it is; Esc (wire::Cancelled) passes through.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "measure_round.h"
#include "meter_config.h"
#include "status_round.h"

namespace report {

// One measurement round: the channels it was to read and those it read, in order; a read that
// failed ends the round, so the channels after it are missing.
struct Measurements {
    std::vector<int> channels;
    std::vector<std::pair<int, measure::ChannelValues>> read;
    bool whole() const { return read.size() == channels.size(); }
};

// One status round: the channels it was to read and their words; nothing when a read failed.
struct Status {
    std::vector<int> channels;
    std::optional<status::Words> words;
};

struct Readings {
    meter_config::Configuration configuration;
    Measurements measurements;
    Status status;
    // Values of the configuration, rounds and clock that could not be read.
    int failed() const;
};

// Reads everything a report shows of the meter. `progress` is told as meter_config::read
// tells it, with the two rounds as two more steps at the end ("Измерения", "Состояние").
Readings read(std::string device_name, const meter_config::Progress& progress = {});

}  // namespace report
