// The poll of a site: several meters on one line, each a slave address, read round after
// round with the measurement round's reads (and, when asked, the health round's), each meter's
// result handed over as soon as it is read. The meters' name, numbers and channel count are
// read once, when a meter first answers. A meter that does not answer gives a result saying
// so and is asked again the next round; a port that went away is opened again then. Only
// reads: nothing is ever written to a meter. No widgets and no output of its own: `gelt-cli
// watch` writes its records (record_formats.h), and an exporter can share it. Line work: run
// it on one thread, the only user of the link meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "measure_round.h"
#include "meter_connection.h"
#include "meter_shape.h"

namespace site_poll {

// The addresses of a list: "1,5,17", a range "1-5", or both ("1-3,17"); each from 1 to 247,
// at most once, in the order given. std::invalid_argument with the refusal (Russian, one line).
std::vector<int> addresses_of(const std::string& text);

// Who answers at an address, as read when it first answered.
struct Meter {
    int address = 0;
    bool known = false;   // it has answered once: the fields below are its own
    std::string name;     // the device name (function 17), padding trimmed; empty if none
    std::string numbers;  // the meter's numbers, "90412/31876" (meter_config::numbers_text)
    meter_shape::Shape shape;
    std::vector<int> channels;  // the channels shown for its shape
};

// One channel of one round: the values as the measurements tab shows them, and with the
// health the figures this round read and the channel's state by the last judge.
struct ChannelRecord {
    int channel = 0;
    measure::ChannelValues values;
    std::optional<diagnostics::ChannelSample> sample;
    diagnostics::State state = diagnostics::State::normal;  // the worst of its rows
    std::vector<diagnostics::Row> rows;                     // its rows not normal
};

// One meter's result of a round.
struct Record {
    std::int64_t ms = 0;  // when its reads began, ms since the epoch
    const Meter* meter = nullptr;
    bool answered = false;
    std::string failure;  // why not, when it did not answer (Russian)
    std::vector<ChannelRecord> channels;
    std::optional<diagnostics::Verdict> verdict;  // with the health
};

class SitePoll {
  public:
    // `settings` gives the port, speed and waits; its address is taken from `addresses`.
    SitePoll(const meter_connection::Settings& settings, std::vector<int> addresses, bool health);

    // One round: every meter in turn, each record handed to `record` as soon as it is made
    // (the record and what it points to live for that call). The link must be loaded.
    void round(const std::function<void(const Record&)>& record);

    const std::vector<Meter>& meters() const { return meters_; }
    std::int64_t rounds() const { return rounds_; }

  private:
    struct Health {
        std::vector<diagnostics::Round> window;
        diagnostics::Verdict verdict;
    };
    bool open_at(int address);
    bool identify(Meter& meter, std::string& failure);
    void read(Meter& meter, Health& health, Record& record);

    meter_connection::Settings settings_;
    bool health_;
    diagnostics::Limits limits_;
    std::vector<Meter> meters_;
    std::vector<Health> health_of_;
    int open_address_ = 0;  // the address the link is open for; 0: none, or open again
    std::int64_t rounds_ = 0;
};

}  // namespace site_poll
