#include "calibration_registers.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace gelt::sim {

namespace {

constexpr int kChannels = 4;

// Reference numbers of channel 1; channel k + 1 adds k (one-register values), 2k (floats) or
// 32k (the transducer procedure).
constexpr int kZeroProcedure = 400265;        // + k: 1 running
constexpr int kTransducerProcedure = 400114;  // + 32k
constexpr int kDelayProcedure = 400269;       // + k
constexpr int kDifference = 349473;           // input float, us: the live value
constexpr int kZeroOffset = 449817;           // float, us
constexpr int kWallSpeed = 449761;            // float, km/s
constexpr int kLiningSpeed = 449769;
constexpr int kOptimalFrequency = 300125;  // + k, input: frequency list position
constexpr int kScanFrequency = 300121;     // + k, input
constexpr int kStartFrequency = 400347;    // + k
constexpr int kStopFrequency = 400351;     // + k
constexpr int kSoundSpeed = 349545;        // input float, km/s: the live value
constexpr int kTableSpeed = 449745;        // float, km/s
constexpr int kDelay = 449809;             // float, us
constexpr int kK1 = 449785, kK2 = 449793, kK3 = 449801, kKp = 449777, kRp = 450255, kKs = 449897;
constexpr int kWeights = 449889;  // four floats, 2 apart, not tied to a channel

constexpr int kLastFrequency = 45;
constexpr double kZeroSeconds = 2.0;   // time constant of the zero calibration
constexpr double kDelaySeconds = 3.0;  // and of the delay calibration
constexpr double kScanStep = 0.3;      // seconds a frequency of the scan

struct Defaults {
    float zero_offset, wall, lining, table_speed, delay, k1, k2, k3, kp, rp, ks;
    std::uint16_t optimal, start, stop;
    // What the procedures find: the zero offset, the delay and the best probe frequency.
    double found_offset, found_delay;
    int best_frequency;
};
constexpr Defaults kDefaults[kChannels] = {
    {0.0125f, 5.79f, 2.34f, 1.484f, 0.35f, 1.0025f, 1.012f, 0.995f, 1.02f, 0.15f, 1.001f, 38, 30,
     45, 0.03125, 0.4625, 37},
    {-0.00875f, 4.6f, 1.39f, 1.4815f, 0.425f, 0.9987f, 0.9895f, 1.0064f, 0.975f, 0.225f, 0.999f, 29,
     20, 38, -0.0225, 0.375, 31},
    {0.02125f, 4.43f, 2.62f, 1.486f, 0.2875f, 1.0041f, 1.0073f, 0.9918f, 1.015f, 0.3f, 1.002f, 24,
     15, 32, 0.00625, 0.33125, 23},
    {-0.015f, 4.72f, 2.69f, 1.479f, 0.5125f, 0.9962f, 0.9931f, 1.0092f, 0.985f, 0.375f, 0.998f, 21,
     12, 28, 0.04375, 0.55, 19},
};
constexpr float kDefaultWeights[4] = {0.4f, 0.3f, 0.2f, 0.1f};

// A live value that a procedure pulls somewhere: the unit remembers the value the live model
// last wrote (its base) and what it showed instead, so it never mistakes its own output for a
// new measurement.
struct Pulled {
    bool active = false;
    float base = 0;
    std::uint32_t shown = 0;

    float base_of(const UnitRegisters& r, int reference) {
        const std::uint32_t now = r.get32(reference);
        if (!active || now != shown) base = std::bit_cast<float>(now);
        active = true;
        return base;
    }
    void show(UnitRegisters& r, int reference, double value) {
        r.put_float(reference, static_cast<float>(value));
        shown = r.get32(reference);
    }
    // The procedure ends: the register shows the measurement again.
    void release(UnitRegisters& r, int reference) {
        if (active && r.get32(reference) == shown) r.put_float(reference, base);
        active = false;
    }
};

struct Channel {
    bool zero = false, scan = false, delay = false;  // procedures running
    double zero_factor = 1, delay_factor = 1;
    Pulled difference, speed;
    int scan_position = 0, scan_end = 0, best_position = 0;
    double scan_time = 0, best_quality = 0;
};

int clamp_position(int position) {
    return std::clamp(position, 0, kLastFrequency);
}

double converge(double value, double goal, double factor) {
    return std::isfinite(value) ? goal + (value - goal) * factor : goal;
}

class CalibrationRegisters : public RegisterUnit {
  public:
    void load(UnitRegisters& r) override {
        for (int k = 0; k < kChannels; ++k) {
            const Defaults& d = kDefaults[k];
            const auto real = [&](int reference, float value) {
                r.put_float(reference + 2 * k, value);
            };
            real(kZeroOffset, d.zero_offset);
            real(kWallSpeed, d.wall);
            real(kLiningSpeed, d.lining);
            real(kTableSpeed, d.table_speed);
            real(kDelay, d.delay);
            real(kK1, d.k1);
            real(kK2, d.k2);
            real(kK3, d.k3);
            real(kKp, d.kp);
            real(kRp, d.rp);
            real(kKs, d.ks);
            r.put(kOptimalFrequency + k, d.optimal);
            r.put(kScanFrequency + k, d.stop);  // where the last scan ended
            r.put(kStartFrequency + k, d.start);
            r.put(kStopFrequency + k, d.stop);
            r.put(kZeroProcedure + k, 0);
            r.put(kTransducerProcedure + 32 * k, 0);
            r.put(kDelayProcedure + k, 0);
        }
        for (int i = 0; i < 4; ++i) r.put_float(kWeights + 2 * i, kDefaultWeights[i]);
    }

    void written(UnitRegisters& r, int reference, int count) override {
        for (int k = 0; k < kChannels; ++k) {
            Channel& c = channels_[k];
            if (covers(reference, count, kZeroProcedure + k)) {
                const bool on = r.get(kZeroProcedure + k) == 1;
                if (on && !c.zero) c.zero_factor = 1;
                if (!on && c.zero) c.difference.release(r, kDifference + 2 * k);
                c.zero = on;
            }
            if (covers(reference, count, kDelayProcedure + k)) {
                const bool on = r.get(kDelayProcedure + k) == 1;
                if (on && !c.delay) c.delay_factor = 1;
                if (!on && c.delay) c.speed.release(r, kSoundSpeed + 2 * k);
                c.delay = on;
            }
            if (covers(reference, count, kTransducerProcedure + 32 * k)) {
                const bool on = r.get(kTransducerProcedure + 32 * k) == 1;
                if (on && !c.scan) start_scan(r, k);
                c.scan = on;
            }
        }
    }

    void step(UnitRegisters& r, double seconds) override {
        for (int k = 0; k < kChannels; ++k) {
            Channel& c = channels_[k];
            const Defaults& d = kDefaults[k];
            if (c.zero) {
                // The meter learns the zero offset and the difference it shows goes to 0.
                const double factor = std::exp(-seconds / kZeroSeconds);
                c.zero_factor *= factor;
                const float base = c.difference.base_of(r, kDifference + 2 * k);
                c.difference.show(r, kDifference + 2 * k, base * c.zero_factor);
                r.put_float(kZeroOffset + 2 * k,
                            static_cast<float>(converge(r.get_float(kZeroOffset + 2 * k),
                                                        d.found_offset, factor)));
            }
            if (c.delay) {
                // The delay settles and the measured speed of sound meets the table's.
                const double factor = std::exp(-seconds / kDelaySeconds);
                c.delay_factor *= factor;
                const double table = r.get_float(kTableSpeed + 2 * k);
                const float base = c.speed.base_of(r, kSoundSpeed + 2 * k);
                c.speed.show(r, kSoundSpeed + 2 * k,
                             std::isfinite(table) ? converge(base, table, c.delay_factor) : base);
                r.put_float(kDelay + 2 * k, static_cast<float>(converge(r.get_float(kDelay + 2 * k),
                                                                        d.found_delay, factor)));
            }
            if (c.scan) scan(r, k, seconds);
        }
    }

  private:
    // How well the transducers answer at a frequency: best at the channel's own frequency.
    static double quality(int channel, int position) {
        const double off = (position - kDefaults[channel].best_frequency) / 5.0;
        return std::exp(-off * off);
    }

    void start_scan(UnitRegisters& r, int k) {
        Channel& c = channels_[k];
        c.scan_position = clamp_position(r.get(kStartFrequency + k));
        c.scan_end = clamp_position(r.get(kStopFrequency + k));
        c.scan_time = 0;
        c.best_position = c.scan_position;
        c.best_quality = quality(k, c.scan_position);
        show_scan(r, k);
    }

    void scan(UnitRegisters& r, int k, double seconds) {
        Channel& c = channels_[k];
        c.scan_time += seconds;
        while (c.scan_time + 1e-9 >= kScanStep && c.scan_position != c.scan_end) {
            c.scan_time -= kScanStep;
            c.scan_position += c.scan_end > c.scan_position ? 1 : -1;
            const double q = quality(k, c.scan_position);
            if (q > c.best_quality) {
                c.best_quality = q;
                c.best_position = c.scan_position;
            }
        }
        if (c.scan_position == c.scan_end) c.scan_time = 0;
        show_scan(r, k);
    }

    void show_scan(UnitRegisters& r, int k) const {
        const Channel& c = channels_[k];
        r.put(kScanFrequency + k, static_cast<std::uint16_t>(c.scan_position));
        r.put(kOptimalFrequency + k, static_cast<std::uint16_t>(c.best_position));
    }

    Channel channels_[kChannels];
};

}  // namespace

std::unique_ptr<RegisterUnit> make_calibration_registers() {
    return std::make_unique<CalibrationRegisters>();
}

}  // namespace gelt::sim
