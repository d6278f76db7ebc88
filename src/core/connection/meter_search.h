// Finding a meter whose address or speed is unknown: every speed of the connection tab's list
// and every address 1 to 247 (8N1, as the connection uses), each probed once with a read of
// its address register (400001) and a wait sized to the speed; an address that answers is
// asked its device name (function 17, as the connect does). Nothing is written to any meter.
//
// A Search is a list of probes in order and a cursor: the window's worker and gelt-cli call
// step() until it is done, so both search alike and either can stop between two probes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace meter_search {

inline constexpr int lowest_address = 1;
inline constexpr int highest_address = 247;
inline constexpr std::chrono::milliseconds default_margin{100};

struct Probe {
    int baud = 0;
    int address = 0;
    bool operator==(const Probe&) const = default;
};

// The order of the probes: the given speed and address first; then address 1 at every other
// speed; then the other addresses at 19200, 9600 and 115200 Bd, then at the rest of `bauds`
// in their order. Only speeds of `bauds` and addresses of [from, to] are probed, each pair
// once.
std::vector<Probe> probes(std::span<const int> bauds, int from, int to, Probe first);

// How long a probe waits for the first byte of the answer at `baud`: the request and the
// answer on the line with their silences, plus the margin the engineer gives.
std::chrono::microseconds wait_for(int baud, std::chrono::milliseconds margin);
// How long a probe that gets no answer takes at `baud`: its wait. The request goes into the
// port's output queue at once and the wait, which counts its frame, starts then.
std::chrono::microseconds probe_time(int baud, std::chrono::milliseconds margin);

struct Found {
    int address = 0;
    int baud = 0;
    std::string device_name;  // UTF-8, without the blanks that fill its field; empty when the
                              // meter did not give it
};

struct Settings {
    std::string port;
    std::vector<int> bauds;
    int from = lowest_address;
    int to = highest_address;
    Probe first;  // the connection tab's fields
    std::chrono::milliseconds margin = default_margin;
    std::chrono::microseconds byte_timeout{20000};  // the gap allowed inside an answer
    bool stop_at_first = false;
};

class Search {
  public:
    explicit Search(Settings settings);

    // Makes the next probe: opens the link at its speed for its address and reads 400001
    // once, then asks an answering meter its name. Returns what it found, if anything.
    // Throws PortError when the port cannot be opened. After the last probe (or the first
    // find with stop_at_first) done() is true and step() does nothing.
    std::optional<Found> step();

    bool done() const;
    std::size_t made() const { return next_; }
    std::size_t total() const { return probes_.size(); }
    // The probe step() makes next (valid while !done()).
    const Probe& next() const { return probes_.at(next_); }
    // What the probes still to make take. At a speed where probes have found nothing yet, as
    // long as they took on average: a silent line takes each probe's whole wait, a meter at a
    // near speed answers noise at once. At a speed not probed yet, the wait (probe_time). The
    // probes go first to address 1 at every speed, so the estimate settles within a few.
    std::chrono::microseconds time_left() const;
    // Counts a probe at `baud` that found nothing and took `time`; step() counts each of its
    // own.
    void took(int baud, std::chrono::microseconds time);
    const std::vector<Found>& found() const { return found_; }

  private:
    // How long a step that makes a probe takes, counted when it finds nothing.
    class Timing;
    // The probes that found nothing at one speed and the time they took.
    struct Taken {
        std::int64_t probes = 0;
        std::chrono::microseconds time{0};
    };

    Settings settings_;
    std::vector<Probe> probes_;
    std::size_t next_ = 0;
    std::vector<Found> found_;
    std::map<int, Taken> taken_;  // by speed
};

// The port could not be opened: `code` is the link's result (-3 no access, -4 no such port,
// -1 any other fault).
class PortError : public std::exception {
  public:
    explicit PortError(int code) : code_(code) {}
    int code() const { return code_; }
    const char* what() const noexcept override { return "the port cannot be opened"; }

  private:
    int code_;
};

}  // namespace meter_search
