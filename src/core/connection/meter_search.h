// Finding a meter whose address or speed is unknown: every speed of the connection tab's list
// and every address 1 to 247 (8N1, as the connection uses), each probed once with a read of
// its address register (400001) and a wait sized to the speed; an address that answers is
// asked its device name (function 17, as the connect does). Nothing is written to any meter.
//
// A network port (tcp:// or mbtcp://, meter_connection::is_network_port) has no speed of its
// own (the converter's serial side has its speed): its search is every address once, with
// baud 0 in each Probe and Found (0 means "no speed", the `bauds` of Settings are not looked
// at), and each probe connects again for its address (build_server takes the slave: over
// mbtcp:// it is the unit id) after the last connection is closed, so a gateway never sees
// more than one connection of the search at a time. Its wait cannot be sized by a speed: it is
// network_wait, the name's exchange at the slowest speed of the list plus the margin.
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
    int baud = 0;  // 0: a network port, no speed
    int address = 0;
    bool operator==(const Probe&) const = default;
};

// The order of the probes: the given speed and address first; then address 1 at every other
// speed; then the other addresses at 19200, 9600 and 115200 Bd, then at the rest of `bauds`
// in their order. Only speeds of `bauds` and addresses of [from, to] are probed, each pair
// once.
std::vector<Probe> probes(std::span<const int> bauds, int from, int to, Probe first);
// The order of the probes on a network port: `first_address` (when in [from, to]), then the
// other addresses of [from, to] in order, each with baud 0.
std::vector<Probe> network_probes(int from, int to, int first_address);

// The wait of a probe on a network port: the longest exchange of a probe (the device name's
// request and its answer, with their silences) at the slowest speed of the list, 1200 Bd, as
// a gateway's serial side may run, plus the margin, which covers the network's round trip:
// 392 ms with the default margin. The connect for the probe waits as long at most.
std::chrono::microseconds network_wait(std::chrono::milliseconds margin);

// How long a probe waits for the first byte of the answer at `baud`: the request and the
// answer on the line with their silences, plus the margin the engineer gives. Baud 0 (a
// network port): network_wait.
std::chrono::microseconds wait_for(int baud, std::chrono::milliseconds margin);
// How long a probe that gets no answer takes at `baud`: its wait. The request goes into the
// port's output queue at once and the wait, which counts its frame, starts then. Baud 0: the
// network wait (a connect that takes long counts in what the probes took, see time_left).
std::chrono::microseconds probe_time(int baud, std::chrono::milliseconds margin);

struct Found {
    int address = 0;
    int baud = 0;             // 0: found on a network port, no speed
    std::string device_name;  // UTF-8, without the blanks that fill its field; empty when the
                              // meter did not give it
};

struct Settings {
    std::string port;
    std::vector<int> bauds;  // not looked at for a network port (may be empty or {0})
    int from = lowest_address;
    int to = highest_address;
    Probe first;  // the connection tab's fields (on a network port only its address counts)
    std::chrono::milliseconds margin = default_margin;
    std::chrono::microseconds byte_timeout{20000};  // the gap allowed inside an answer
    bool stop_at_first = false;
};

class Search {
  public:
    explicit Search(Settings settings);

    // Makes the next probe: opens the link at its speed for its address and reads 400001
    // once, then asks an answering meter its name (on a network port through the link,
    // device_name::read_through_link). Returns what it found, if anything. Throws PortError
    // when the port cannot be opened or the network port cannot be connected. After the last probe
    // (or the first find with stop_at_first) done() is true and step() does nothing.
    std::optional<Found> step();

    bool done() const;
    std::size_t made() const { return next_; }
    std::size_t total() const { return probes_.size(); }
    // The probe step() makes next (valid while !done()).
    const Probe& next() const { return probes_.at(next_); }
    // What the probes still to make take. At a speed where probes have found nothing yet, as
    // long as they took on average: a silent line takes each probe's whole wait, a meter at a
    // near speed answers noise at once. At a speed not probed yet, the wait (probe_time). The
    // probes go first to address 1 at every speed, so the estimate settles within a few. On a
    // network port all the probes count as one speed, 0: the network wait each until the
    // first has been made, then what they took on average (a converter that answers nothing
    // takes the whole wait, a gateway that says at once that no meter answers takes less).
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
// -1 any other fault; a network port: -6 the host does not answer, -7 the connection was
// refused, -8 an unknown host).
class PortError : public std::exception {
  public:
    explicit PortError(int code) : code_(code) {}
    int code() const { return code_; }
    const char* what() const noexcept override { return "the port cannot be opened"; }

  private:
    int code_;
};

}  // namespace meter_search
