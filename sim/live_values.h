// Live values of the virtual meter: what moves by itself between two requests.
//
// Each channel up to the meter's channel count runs water through a pipe of its own: the
// flow rate swings slowly around the channel's nominal rate with a little noise (channel 4
// swings through zero and runs backwards part of the time), the velocity follows it through
// the pipe's cross-section, the speed of sound drifts with the water's temperature, and the
// transit-time difference and half-sum follow from both over the beam's path. The volume
// totals integrate the flow (forward into V+, reverse into V-, which counts down from 0), and
// the abnormal-situation word lights the flow alarms (bits 8 to 10) when the rate leaves its
// limits, and bit 11 while the inertia time is still being gathered after start (it reads 0
// until the first request moves the values).
//
// What a client or a test sets wins:
//   - a register set by hand (Meter::set, set32, set_float, presets, the control channel)
//     is pinned: it keeps that value and never moves again;
//   - while the model is frozen nothing moves, and time frozen does not count: the values go
//     on from where they stood (the meter's own time is the time it ran, plus what `advance`
//     added);
//   - a volume total changed over the line (the zeroing command) goes on from its new value.
//
// In any scenario but the standard one (gelt_sim.h) the channels run steadier, on the meter's
// own settings: the speed of sound near the table value, the flow alarms from the set points
// and the maximum velocity, and one channel spoiled as the scenario says.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "gelt_sim.h"

namespace gelt::sim {

class MeterModel;

class LiveValues {
  public:
    // `scenario` (if given) is read at every step; it outlives the values.
    LiveValues(int channels, std::uint32_t seed, const std::atomic<Scenario>* scenario = nullptr);

    // Writes the values at time 0 (the meter calls it once its defaults are loaded).
    void start(MeterModel& model);
    // Brings the values up to `elapsed` (host time) since the meter started. The serving thread
    // calls it before every request addressed to the meter. Returns the seconds of the meter's
    // own time that passed: 0 while frozen.
    double advance(MeterModel& model, std::chrono::steady_clock::duration elapsed);
    // Moves the meter's own time on by `seconds`, frozen or not (the command `advance`).
    void move(MeterModel& model, double seconds);
    // Writes `words` from `address` on and pins them (any register, live or not).
    void set(MeterModel& model, Table table, int address, const std::vector<std::uint16_t>& words);
    // Writes the values again at the time they stand (after a change of scenario).
    void rewrite(MeterModel& model);

    // What the values are at `seconds` after start, before noise: for tests and the docs.
    struct Nominal {
        double flow;      // m3/h
        double velocity;  // m/s
        double sound;     // km/s
    };
    Nominal nominal(int channel, double seconds) const;

  private:
    struct Volume {
        int address;                           // holding address of the whole part
        double value = 0;                      // m3; V- counts down from 0
        std::array<std::uint16_t, 4> shown{};  // the words last written
    };
    struct Channel {
        double nominal_flow;  // m3/h
        double swing;         // relative swing of the flow, or its amplitude in m3/h
        bool reversing;       // swings through zero
        double period;        // s
        double phase;         // rad
        double diameter;      // m
        Volume forward, reverse;
    };

    void write_value(MeterModel& model, Table table, int address, std::vector<std::uint16_t> w);
    void write_volume(MeterModel& model, Volume& v);
    void adopt_volume(MeterModel& model, Volume& v);
    void write_channel(MeterModel& model, int channel, double seconds, bool running);
    double flow(const MeterModel& model, int channel, double seconds) const;
    double noise(int channel, double seconds) const;
    Scenario scenario() const;

    // One channel's values in a scenario other than the standard one.
    struct Reading {
        double flow = 0, velocity = 0, sound = 0, difference = 0, half_sum = 0;  // km/s, us
        bool signal = true;
    };
    Reading reading(const MeterModel& model, int channel, double seconds, Scenario s) const;
    std::uint16_t scenario_state(const MeterModel& model, int channel, double seconds,
                                 const Reading& r) const;

    void move_locked(MeterModel& model, double seconds);

    mutable std::mutex mutex_;  // the values and each step's read and write
    std::uint32_t seed_;
    const std::atomic<Scenario>* scenario_;
    std::vector<Channel> channels_;
    double last_elapsed_ = 0;  // host seconds since start at the last request
    double seconds_ = 0;       // the meter's own time since start
};

}  // namespace gelt::sim
