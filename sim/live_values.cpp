/*
 * Produces the moving readings of a simulated flow meter and writes them into its register model.
 * start() lays down the totals and first values; after that advance() follows an outside clock and
 * move() adds time by hand. Both end in move_locked(), which works out a channel's flow, adds it
 * to the forward or reverse total and rewrites the channel's registers. The standard scenario
 * computes from built-in pipe figures, the others through reading(), which also follows settings
 * held in the registers. The entry points that write registers take mutex_, and pinned registers
 * are left as they were set.
 */
#include "live_values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "meter_model.h"

namespace gelt::sim {

namespace {

// Besides sizing the pipe tables, this offsets the second noise stream in reading(): channels 0 to
// 3 use noise ids 0 to 3 for the flow and 4 to 7 for the speed of sound, so the two never share an
// id.
constexpr int kMaxChannels = 4;
// Input addresses of channel 1 (channel k + 1 adds 2k, the state word k).
constexpr int kFlow = 49576;
constexpr int kVelocity = 49552;
constexpr int kSound = 49544;
constexpr int kDifference = 49472;
constexpr int kHalfSum = 49480;
constexpr int kState = 16492;
// Holding addresses of channel 1's volume totals (channel k + 1 adds 4k).
constexpr int kForward = 32928;
constexpr int kReverse = 32944;
// Holding addresses of the settings the scenarios follow (floats).
constexpr int kTableSound = 49744;   // km/s, channel k + 1 adds 2k
constexpr int kMaxVelocity = 49332;  // m/s, adds 96k
constexpr int kLowSetPoint = 49848;  // m3/h, adds 2k
constexpr int kHighSetPoint = 49856;

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kTransducerDelay = 20.0;  // us of the transducers and walls in the half-sum
constexpr double kInertiaSeconds = 15.0;   // bit 11 after start
constexpr double kNoise = 0.004;           // relative noise of the flow rate

// Abnormal-situation bits the flow rate lights.
constexpr std::uint16_t kAboveMaximum = 1u << 8;
constexpr std::uint16_t kAboveUpper = 1u << 9;
constexpr std::uint16_t kBelowLower = 1u << 10;
constexpr std::uint16_t kGatheringInertia = 1u << 11;
constexpr std::uint16_t kNoSignal = 1u << 0;

// The scenarios' steady pipes: nominal rates (channel 4 forward as well), their swing and
// noise; the noise of the speed of sound and its drift with the water's temperature, and the
// spoiled channels' figures.
constexpr double kSteadyFlow[kMaxChannels] = {12.5, 25.0, 37.5, 30.0};
constexpr double kSteadySwing = 0.01;
constexpr double kSteadyNoise = 0.004;
constexpr double kTurbulentNoise = 0.08 * 1.7320508075688772;  // uniform: sigma 8 %
constexpr double kSoundNoise = 0.0002;
constexpr double kSoundDrift = 0.0004;
constexpr double kWrongTable = 0.02;
constexpr double kNearLimit = 0.9;
constexpr double kZeroDrift = 0.004;       // us
constexpr double kZeroNoise = 0.0002;      // us
constexpr double kStandardSound = 1.4825;  // km/s, when the table value is unusable
constexpr double kFastestWater = 100;      // m/s: a maximum velocity beyond it is not taken

// The high word comes first, as words_of() lays it out. The bits may be any pattern a master
// wrote, NaN and infinity included, so callers check the result before using it.
float holding_float(const MeterModel& model, int address) {
    const auto w = model.read(Table::holding, address, 2);
    return std::bit_cast<float>((std::uint32_t{w[0]} << 16) | w[1]);
}

std::vector<std::uint16_t> words_of(std::uint32_t bits) {
    return {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits)};
}

// Narrows to a 32-bit float first. An integer meant to be stored as it is must be passed as
// std::uint32_t, or this overload would encode it as a float.
std::vector<std::uint16_t> words_of(double value) {
    return words_of(std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

std::uint64_t mix(std::uint64_t x) {  // splitmix64
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

}  // namespace

// A null scenario pointer stands for the standard scenario; otherwise the atomic must outlive this
// object, since scenario() reads it anew at each call.
LiveValues::LiveValues(int channels, std::uint32_t seed, const std::atomic<Scenario>* scenario)
    : seed_(seed), scenario_(scenario) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> phase(0, kTwoPi);
    // Nominal rate m3/h, swing, reversing, period s, pipe diameter m.
    const Channel pipes[kMaxChannels] = {
        {12.5, 0.06, false, 90, 0, 0.065, {}, {}},
        {25.0, 0.05, false, 120, 0, 0.080, {}, {}},
        {37.5, 0.08, false, 150, 0, 0.100, {}, {}},
        {10.0, 30.0, true, 180, 0, 0.110, {}, {}},
    };
    const int count = std::clamp(channels, 0, kMaxChannels);
    for (int k = 0; k < count; ++k) {
        Channel c = pipes[k];
        // Phases are drawn in channel order, so with one seed channel 1 gets the same phase on a
        // one-channel meter as on a four-channel one.
        c.phase = phase(rng);
        c.forward.address = kForward + 4 * k;
        // Channel 1 starts at 1234.5625 and channel 2 at 2234.5625; the fraction 0.5625 is 9/16,
        // which a float holds exactly. Reverse totals are kept negative: -0.25, -1.25 and so on.
        c.forward.value = 1000.0 * (k + 1) + 234.5625;
        c.reverse.address = kReverse + 4 * k;
        c.reverse.value = -(k + 0.25);
        channels_.push_back(c);
    }
}

// Returns a value from -1 up to but not including 1, computed from seed, channel and time alone.
// No generator state is kept, so the order and number of calls do not change the readings.
double LiveValues::noise(int channel, double seconds) const {
    // Changes twenty times a second; the same seed and time give the same noise.
    const auto slot = static_cast<std::uint64_t>(std::max(0.0, seconds) * 20);
    // The slot is hashed on its own before it is combined, so that neighbouring slots differ in
    // many bits and do not give related noise.
    const std::uint64_t h =
        mix((std::uint64_t{seed_} << 32) ^ (std::uint64_t(channel) << 56) ^ mix(slot));
    // Keeps the top 53 bits, as many as a double holds exactly, giving a fraction from 0 to just
    // under 1, then stretches it to the range around zero.
    return static_cast<double>(h >> 11) / static_cast<double>(1ULL << 53) * 2 - 1;
}

LiveValues::Nominal LiveValues::nominal(int channel, double seconds) const {
    const Channel& c = channels_.at(static_cast<std::size_t>(channel));
    const double wave = std::sin(kTwoPi * seconds / c.period + c.phase);
    // The swing is in m3/h for a reversing pipe and a fraction of the nominal rate otherwise.
    // Channel 4 runs from 10 - 30 = -20 to 40 m3/h; channel 1 stays within 6 % of 12.5, from 11.75
    // to 13.25.
    const double q =
        c.reversing ? c.nominal_flow + c.swing * wave : c.nominal_flow * (1 + c.swing * wave);
    const double area = std::numbers::pi * c.diameter * c.diameter / 4;
    // Water warming and cooling by a few tenths of a degree over a quarter of an hour.
    const double sound =
        1.4825 + 0.0015 * std::sin(kTwoPi * seconds / 900 + c.phase / 3) + 0.0002 * channel;
    return {q, q / 3600 / area, sound};
}

Scenario LiveValues::scenario() const {
    return scenario_ ? scenario_->load() : Scenario::standard;
}

// The rate that both the totals and the flow register use. It depends on time and not on earlier
// calls, so move_locked() and write_channel() get the same figure for the same moment and
// scenario.
double LiveValues::flow(const MeterModel& model, int channel, double seconds) const {
    const Scenario s = scenario();
    if (s != Scenario::standard) return reading(model, channel, seconds, s).flow;
    const Channel& c = channels_[static_cast<std::size_t>(channel)];
    return nominal(channel, seconds).flow + kNoise * c.nominal_flow * noise(channel, seconds);
}

// Builds one consistent set of values for a scenario other than standard. Normally the flow is
// chosen and velocity and time difference are derived from it; with zero_drift the chain runs
// backwards, from the time difference to the flow.
LiveValues::Reading LiveValues::reading(const MeterModel& model, int k, double seconds,
                                        Scenario s) const {
    const Channel& c = channels_[static_cast<std::size_t>(k)];
    // scenario_channel() counts from 1 and gives 0 when no channel is spoiled, so for healthy this
    // is false on every channel.
    const bool spoiled = scenario_channel(s, static_cast<int>(channels_.size())) == k + 1;
    Reading r;
    if (spoiled && s == Scenario::no_signal) {
        // The zero flow also stops the totals, because move_locked() gets its rate from here
        // through flow().
        r.signal = false;
        return r;  // nothing measured: every value 0
    }
    const double area = std::numbers::pi * c.diameter * c.diameter / 4;
    const double wave = std::sin(kTwoPi * seconds / c.period + c.phase);
    // Two independent noises from one source: this channel's and a channel beyond the four.
    const double n = noise(k, seconds), n_sound = noise(k + kMaxChannels, seconds);

    double table = holding_float(model, kTableSound + 2 * k);
    // A table value that is not a number, or is outside 0.5 to 10 km/s, would spoil the divisions
    // by the speed of sound below.
    if (!std::isfinite(table) || table < 0.5 || table > 10) table = kStandardSound;
    const double drift = kSoundDrift * std::sin(kTwoPi * seconds / 900 + c.phase / 3);
    r.sound = table * (1 + drift + kSoundNoise * n_sound) *
              (spoiled && s == Scenario::wrong_table ? 1 + kWrongTable : 1);
    const double sound = r.sound * 1000;  // m/s

    if (s == Scenario::zero_drift) {
        // The water stands: the difference is its noise, and on the spoiled channel an offset
        // the zero calibration has not taken out. Velocity and flow follow from it.
        r.difference = kZeroNoise * n + (spoiled ? kZeroDrift : 0);
        // Inverse of the difference formula in the other branch. On channel 1 (0.065 m) at 1482.5
        // m/s, an offset of 0.004 us gives about 0.068 m/s, and so about 0.81 m3/h of flow in
        // standing water.
        r.velocity = r.difference * 1e-6 * sound * sound / (2 * c.diameter);
        r.flow = r.velocity * area * 3600;
    } else {
        double nominal = kSteadyFlow[k];
        // With a maximum of 10 m/s on channel 1 the target is 9 m/s, about 107.5 m3/h. An unusable
        // maximum leaves the steady rate in place. The difference is proportional to the velocity,
        // so it too sits at 90 % of its value at the maximum.
        if (spoiled && s == Scenario::near_limit) {
            const double top = holding_float(model, kMaxVelocity + 96 * k);
            if (std::isfinite(top) && top > 0)
                nominal = kNearLimit * std::min(top, kFastestWater) * area * 3600;
        }
        const double spread = spoiled && s == Scenario::turbulent ? kTurbulentNoise : kSteadyNoise;
        // The swing is dropped near the limit so that only the 0.4 % noise moves the flow, which
        // then peaks at about 90.4 % of the maximum.
        const double swing = spoiled && s == Scenario::near_limit ? 0 : kSteadySwing;
        r.flow = nominal * (1 + swing * wave + spread * n);
        r.velocity = r.flow / 3600 / area;
        r.difference = 2 * c.diameter * r.velocity / (sound * sound) * 1e6;
    }
    const double path = c.diameter * std::numbers::sqrt2;
    // For channel 1 at 1482.5 m/s the path is 0.0919 m, which takes 62 us; with the delay the
    // half-sum is about 82 us.
    r.half_sum = path / sound * 1e6 + kTransducerDelay;
    return r;
}

// Unlike the standard branch of write_channel(), this compares with the limits in the holding
// registers, so changing a set point changes the bits. A limit that is not finite lights nothing.
// Without a signal that bit stands alone.
std::uint16_t LiveValues::scenario_state(const MeterModel& model, int k, double seconds,
                                         const Reading& r) const {
    if (!r.signal) return kNoSignal;
    const Channel& c = channels_[static_cast<std::size_t>(k)];
    const double area = std::numbers::pi * c.diameter * c.diameter / 4;
    std::uint16_t state = 0;
    const double top = holding_float(model, kMaxVelocity + 96 * k);
    const double lower = holding_float(model, kLowSetPoint + 2 * k);
    const double upper = holding_float(model, kHighSetPoint + 2 * k);
    // The limit is a velocity, turned into m3/h through the pipe's area. The absolute value makes
    // reverse flow count as well.
    if (std::isfinite(top) && top > 0 && std::abs(r.flow) > top * area * 3600)
        state |= kAboveMaximum;
    if (std::isfinite(upper) && r.flow > upper) state |= kAboveUpper;
    if (std::isfinite(lower) && r.flow < lower) state |= kBelowLower;
    if (seconds < kInertiaSeconds) state |= kGatheringInertia;
    return state;
}

// The check and the write are two steps, so mutex_ must be held: otherwise a value pinned through
// set() in between would be overwritten.
void LiveValues::write_value(MeterModel& model, Table table, int address,
                             std::vector<std::uint16_t> w) {
    if (!model.pinned(table, address, static_cast<int>(w.size())))
        model.write_live(table, address, w);
}

void LiveValues::adopt_volume(MeterModel& model, Volume& v) {
    const std::vector<std::uint16_t> now = model.read(Table::holding, v.address, 4);
    if (std::equal(now.begin(), now.end(), v.shown.begin())) return;
    // Written over the line since (the zeroing command): go on from there.
    const auto whole = static_cast<std::int32_t>((std::uint32_t{now[0]} << 16) | now[1]);
    const float fraction = std::bit_cast<float>((std::uint32_t{now[2]} << 16) | now[3]);
    v.value = whole + (std::isfinite(fraction) ? static_cast<double>(fraction) : 0.0);
}

void LiveValues::write_volume(MeterModel& model, Volume& v) {
    constexpr double kLimit = std::numeric_limits<std::int32_t>::max();
    // Keeps the whole part within std::int32_t; converting a larger double would be undefined
    // behaviour. A total that reaches the limit stays there.
    v.value = std::clamp(v.value, -kLimit, kLimit);
    const double whole = std::trunc(v.value);
    // Goes through the signed type because converting a negative double straight to unsigned is
    // undefined. Whole part and fraction both carry the sign: -1.25 is stored as -1 and -0.25,
    // which adopt_volume() adds up again.
    const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(whole));
    std::vector<std::uint16_t> w = words_of(bits);
    const std::vector<std::uint16_t> f = words_of(v.value - whole);
    w.insert(w.end(), f.begin(), f.end());
    model.write_live(Table::holding, v.address, w);
    // Must follow each write of the total, or adopt_volume() would take our own words for a
    // master's.
    std::copy(w.begin(), w.end(), v.shown.begin());
}

void LiveValues::write_channel(MeterModel& model, int k, double seconds, bool running) {
    if (const Scenario s = scenario(); s != Scenario::standard) {
        const Reading r = reading(model, k, seconds, s);
        write_value(model, Table::input, kFlow + 2 * k, words_of(r.flow));
        write_value(model, Table::input, kVelocity + 2 * k, words_of(r.velocity));
        write_value(model, Table::input, kSound + 2 * k, words_of(r.sound));
        write_value(model, Table::input, kDifference + 2 * k, words_of(r.difference));
        write_value(model, Table::input, kHalfSum + 2 * k, words_of(r.half_sum));
        const auto state = running ? scenario_state(model, k, seconds, r) : std::uint16_t{0};
        write_value(model, Table::input, kState + k, {state});
        return;
    }
    const Channel& c = channels_[static_cast<std::size_t>(k)];
    const Nominal n = nominal(k, seconds);
    const double q = flow(model, k, seconds);
    // Scales the nominal velocity by the noise already in q, so that flow and velocity agree. When
    // the nominal flow is exactly 0 the velocity is 0 too, and dividing by 1 avoids a NaN.
    const double velocity = n.velocity * (q / (n.flow != 0 ? n.flow : 1));
    const double sound = n.sound * 1000;                            // m/s
    const double path = c.diameter * std::numbers::sqrt2;           // the beam at 45 degrees
    const double half_sum = path / sound * 1e6 + kTransducerDelay;  // us
    const double difference = 2 * c.diameter * velocity / (sound * sound) * 1e6;  // us

    std::uint16_t state = 0;  // no situation before the meter runs: frozen at once, it reads 0
    // For channel 1 this gives a maximum of 15.625, an upper limit of 13.0 and a lower one of
    // 11.875 m3/h, so its swing lights the upper and lower bits in turn. Reversing channel 4 gets
    // 40, 36 and 0.
    const double maximum = c.reversing ? c.nominal_flow + c.swing : 1.25 * c.nominal_flow;
    const double upper = c.reversing ? 0.9 * maximum : 1.04 * c.nominal_flow;
    const double lower = c.reversing ? 0.0 : 0.95 * c.nominal_flow;
    if (running) {
        if (std::abs(q) > maximum) state |= kAboveMaximum;
        if (q > upper) state |= kAboveUpper;
        if (q < lower) state |= kBelowLower;
        if (seconds < kInertiaSeconds) state |= kGatheringInertia;
    }

    write_value(model, Table::input, kFlow + 2 * k, words_of(q));
    write_value(model, Table::input, kVelocity + 2 * k, words_of(velocity));
    write_value(model, Table::input, kSound + 2 * k, words_of(n.sound));
    write_value(model, Table::input, kDifference + 2 * k, words_of(difference));
    write_value(model, Table::input, kHalfSum + 2 * k, words_of(half_sum));
    write_value(model, Table::input, kState + k, {state});
}

// Resets the time but not the totals, which are written from v.value without adopting what the
// registers hold. The elapsed time later given to advance() has to count from this moment.
void LiveValues::start(MeterModel& model) {
    std::lock_guard lock(mutex_);
    last_elapsed_ = 0;
    seconds_ = 0;
    for (int k = 0; k < static_cast<int>(channels_.size()); ++k) {
        Channel& c = channels_[static_cast<std::size_t>(k)];
        for (Volume* v : {&c.forward, &c.reverse})
            if (!model.pinned(Table::holding, v->address, 4)) write_volume(model, *v);
        write_channel(model, k, 0, false);
    }
}

double LiveValues::advance(MeterModel& model, std::chrono::steady_clock::duration elapsed) {
    std::lock_guard lock(mutex_);
    const double now = std::chrono::duration<double>(elapsed).count();
    // A clock that steps back counts as no time, so the totals never run backwards because of it.
    const double dt = std::max(0.0, now - last_elapsed_);
    // Updated even when frozen: frozen from 10 s to 60 s, a call at 60.1 s moves the values by 0.1
    // s and not by 50.1 s.
    last_elapsed_ = now;
    if (model.frozen()) return 0;  // and the time it stood still does not count
    move_locked(model, dt);
    return dt;
}

// Works on a frozen model too and leaves last_elapsed_ alone, so time added here comes on top of
// what advance() measures.
void LiveValues::move(MeterModel& model, double seconds) {
    std::lock_guard lock(mutex_);
    move_locked(model, std::max(0.0, seconds));
}

// The caller holds mutex_. The whole step is charged at the flow of its last moment, so long steps
// make the totals coarse; 12.5 m3/h over 0.1 s adds about 0.00035 m3.
void LiveValues::move_locked(MeterModel& model, double dt) {
    seconds_ += dt;
    const double seconds = seconds_;
    for (int k = 0; k < static_cast<int>(channels_.size()); ++k) {
        Channel& c = channels_[static_cast<std::size_t>(k)];
        const double q = flow(model, k, seconds);
        // Only the total of the present direction is adopted and written. A negative rate makes
        // the reverse total more negative.
        Volume& v = q >= 0 ? c.forward : c.reverse;
        if (!model.pinned(Table::holding, v.address, 4)) {
            adopt_volume(model, v);
            v.value += q * dt / 3600;
            write_volume(model, v);
        }
        write_channel(model, k, seconds, true);
    }
}

// Shows a change of scenario at once without moving time or adding volume. Before the first step
// seconds_ is 0, so the state words stay 0 as start() left them.
void LiveValues::rewrite(MeterModel& model) {
    std::lock_guard lock(mutex_);
    for (int k = 0; k < static_cast<int>(channels_.size()); ++k)
        write_channel(model, k, seconds_, seconds_ > 0);
}

void LiveValues::set(MeterModel& model, Table table, int address,
                     const std::vector<std::uint16_t>& words) {
    // Taking the lock puts the pin either before or after a whole update of the live values, never
    // between the pin check and the write in write_value().
    std::lock_guard lock(mutex_);
    model.write_pinned(table, address, words);
}

}  // namespace gelt::sim
