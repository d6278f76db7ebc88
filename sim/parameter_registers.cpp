#include "parameter_registers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gelt::sim {

namespace {

constexpr int kChannels = 4;
constexpr double kTwoPi = 2 * std::numbers::pi;

// Reference numbers of channel 1; channel k + 1 adds k times the stride named beside.
namespace ref {
// One-register settings, 32 apart.
constexpr int kSensorType = 400097;  // 0 clamp-on, 1 insertion
constexpr int kScheme = 400098;      // 0 empty, 1 Z, 2 V, 3 diameter, 4 chord, 5 U-bend
constexpr int kWallMaterial = 400099;
constexpr int kLiningMaterial = 400100;
constexpr int kMedian = 400101;  // position: 0 is a median of 1, 7 of 15
constexpr int kFlowSign = 400106;
constexpr int kMeasurements = 400122;  // 0 off, 1 on
constexpr int kLowFilter = 400123;     // position in the filter frequency list
constexpr int kTopFilter = 400124;
constexpr int kSettingStride = 32;
// Two-register geometry and processing values, 96 apart.
constexpr int kCircumference = 449265;
constexpr int kWall = 449267;
constexpr int kLining = 449269;
constexpr int kOuterDiameter = 449271;
constexpr int kTransducerDiameter = 449273;
constexpr int kAxialBase = 449275;
constexpr int kInnerDiameter = 449277;
constexpr int kDeviceBase = 449279;
constexpr int kBendBase = 449281;
constexpr int kViscosity = 449285;
constexpr int kRoughness = 449287;
constexpr int kPhaseVelocity = 449291;
constexpr int kAveragingTime = 449331;
constexpr int kMaxVelocity = 449333;
constexpr int kGeometryStride = 96;
// 16 apart.
constexpr int kSearchStart = 432961;
constexpr int kSearchEnd = 432963;
constexpr int kPowerThreshold = 432965;  // 32-bit integer
constexpr int kAveraging = 416419;
constexpr int kGainInUse = 300049;  // input
constexpr int kBlockStride = 16;
// 1 apart.
constexpr int kProbeLength = 400305;
constexpr int kManualGain = 400309;
constexpr int kAgc = 400313;  // 0 off, 1 on
constexpr int kProbeFrequency = 400317;
constexpr int kFilterType = 400356;
constexpr int kMaxGain = 400360;
constexpr int kAmplitudeControl = 400364;
constexpr int kPowerLow = 416398;
constexpr int kPowerHigh = 416402;
constexpr int kInertia = 416485;
constexpr int kAmplitude = 316501;  // input
// 2 apart.
constexpr int kAcceleration = 449833;
constexpr int kCutoff = 449841;
constexpr int kLowSetPoint = 449849;
constexpr int kHighSetPoint = 449857;
constexpr int kSignalPower = 333139;    // input, 32-bit integer
constexpr int kDifferenceMax = 349649;  // input float
constexpr int kDifference = 349473;     // input float, the live transit-time difference
constexpr int kTableSound = 449745;     // float, km/s
constexpr int kChannelCount = 300027;
// One for every channel.
constexpr int kProbeVoltage = 400125;  // 0 low, 1 high
}  // namespace ref

// What each channel holds when the meter starts. The pipes are those of the live values
// (65, 80, 100 and 110 mm inside); the outer diameter is the inner one plus twice the wall and
// the lining, the circumference that of the outer diameter.
struct Channel {
    int sensor_type, scheme, wall_material, lining_material;
    double inner, wall, lining, transducer_diameter, axial_base, device_base, bend_base;
    double viscosity, roughness, phase_velocity;
    int manual_gain, max_gain, agc, power_low, power_high, probe_frequency, probe_length;
    double search_start, search_end;
    int power_threshold, low_filter, top_filter;
    int median, averaging, filter_type, inertia;
    double averaging_time, acceleration, cutoff, max_velocity, low_set_point, high_set_point;
    double power, amplitude;  // the signal's mean power and amplitude
};

constexpr Channel kDefaults[kChannels] = {
    // 1: clamp-on, Z scheme, stainless steel with a polystyrene lining.
    {0,    1,  1,  5,  65.0, 4.5,  0.8,   75.2, 66.3,   140.0, 91.9, 1.0038, 0.045,
     3.23, 23, 60, 1,  1200, 5200, 40,    4,    70.25,  95.5,  2500, 13,     51,
     2,    8,  1,  15, 0.25, 0.15, 0.125, 5.25, 11.875, 13.0,  3600, 1850},
    // 2: insertion, diameter: cast iron, teflon.
    {1,   3,  2,  10, 80.0, 5.0,  0.6,  80.4, 80.8,  113.7,  102.6, 0.893, 0.25,
     2.4, 31, 72, 1,  1500, 6000, 30,   6,    85.5,  110.75, 3000,  6,     26,
     3,   16, 2,  20, 0.4,  0.2,  0.25, 4.75, 23.75, 26.0,   4100,  2100},
    // 3: insertion, chord: brass, polyamide.
    {1,    4,  4,  6,  100.0, 6.0,  1.2,   100.6, 86.6,   122.5,  118.4, 1.307, 0.015,
     2.12, 17, 55, 1,  1100,  4800, 25,    8,     100.75, 130.25, 2200,  5,     21,
     1,    12, 1,  30, 0.65,  0.35, 0.375, 3.25,  34.5,   40.5,   3300,  1650},
    // 4: insertion, U-bend: cast iron 2, plexiglass; gain control off.
    {1,    5,  3,  9,  110.0, 5.5,  0.4, 110.2, 101.5, 131.2, 146.8, 0.658, 0.1,
     2.63, 40, 90, 0,  1800,  7000, 20,  5,     112.5, 140.5, 3500,  4,     17,
     4,    20, 2,  25, 0.8,   0.5,  0.5, 2.75,  -2.5,  36.0,  4500,  2300},
};

// The signal in the scenarios: the gain that brings each channel's signal to the power the
// gain control holds (three quarters up its power window), and the amplitude that goes with a
// power. A weak signal loses up to its whole gain headroom and more over kWeakSeconds, until
// its power is kWeakPower of the threshold; a channel without signal shows its noise.
constexpr double kHoldingGain[kChannels] = {43, 52, 36, 40};
constexpr double kHoldPoint = 0.75;
constexpr double kAmplitudePerRoot = 30;
constexpr double kPowerNoise = 0.03;
constexpr double kWeakSeconds = 40;
constexpr double kWeakPower = 0.7;
constexpr double kNoisePower = 0.01;

double unit_noise(int channel, double seconds, std::uint64_t salt) {
    auto x = static_cast<std::uint64_t>(std::max(0.0, seconds) * 20) ^ (salt << 40) ^
             (std::uint64_t(channel) << 56);
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return static_cast<double>(x >> 11) / static_cast<double>(1ULL << 53) * 2 - 1;
}

class ParameterRegisters : public RegisterUnit {
  public:
    explicit ParameterRegisters(const std::atomic<Scenario>* scenario) : scenario_(scenario) {}

    void load(UnitRegisters& r) override {
        r.put(ref::kProbeVoltage, 1);
        for (int k = 0; k < kChannels; ++k) {
            const Channel& c = kDefaults[k];
            const auto setting = [&](int reference, int value) {
                r.put(reference + ref::kSettingStride * k, static_cast<std::uint16_t>(value));
            };
            const auto geometry = [&](int reference, double value) {
                r.put_float(reference + ref::kGeometryStride * k, static_cast<float>(value));
            };
            const auto one = [&](int reference, int value) {
                r.put(reference + k, static_cast<std::uint16_t>(value));
            };
            const auto pair = [&](int reference, double value) {
                r.put_float(reference + 2 * k, static_cast<float>(value));
            };
            setting(ref::kSensorType, c.sensor_type);
            setting(ref::kScheme, c.scheme);
            setting(ref::kWallMaterial, c.wall_material);
            setting(ref::kLiningMaterial, c.lining_material);
            setting(ref::kMedian, c.median);
            setting(ref::kFlowSign, 1);
            setting(ref::kMeasurements, 1);
            setting(ref::kLowFilter, c.low_filter);
            setting(ref::kTopFilter, c.top_filter);

            const double outer = c.inner + 2 * (c.wall + c.lining);
            geometry(ref::kCircumference, std::numbers::pi * outer);
            geometry(ref::kWall, c.wall);
            geometry(ref::kLining, c.lining);
            geometry(ref::kOuterDiameter, outer);
            geometry(ref::kTransducerDiameter, c.transducer_diameter);
            geometry(ref::kAxialBase, c.axial_base);
            geometry(ref::kInnerDiameter, c.inner);
            geometry(ref::kDeviceBase, c.device_base);
            geometry(ref::kBendBase, c.bend_base);
            geometry(ref::kViscosity, c.viscosity);
            geometry(ref::kRoughness, c.roughness);
            geometry(ref::kPhaseVelocity, c.phase_velocity);
            geometry(ref::kAveragingTime, c.averaging_time);
            geometry(ref::kMaxVelocity, c.max_velocity);

            const int block = ref::kBlockStride * k;
            r.put_float(ref::kSearchStart + block, static_cast<float>(c.search_start));
            r.put_float(ref::kSearchEnd + block, static_cast<float>(c.search_end));
            r.put32(ref::kPowerThreshold + block, static_cast<std::uint32_t>(c.power_threshold));
            r.put(ref::kAveraging + block, static_cast<std::uint16_t>(c.averaging));

            one(ref::kProbeLength, c.probe_length);
            one(ref::kManualGain, c.manual_gain);
            one(ref::kAgc, c.agc);
            one(ref::kProbeFrequency, c.probe_frequency);
            one(ref::kFilterType, c.filter_type);
            one(ref::kMaxGain, c.max_gain);
            one(ref::kAmplitudeControl, 1);
            one(ref::kPowerLow, c.power_low);
            one(ref::kPowerHigh, c.power_high);
            one(ref::kInertia, c.inertia);

            pair(ref::kAcceleration, c.acceleration);
            pair(ref::kCutoff, c.cutoff);
            pair(ref::kLowSetPoint, c.low_set_point);
            pair(ref::kHighSetPoint, c.high_set_point);
            difference_max_[k] = 0;
        }
        track_difference(r);
    }

    void step(UnitRegisters& r, double seconds) override {
        notice();
        seconds_ += seconds;
        since_ += seconds;
        track_difference(r);
    }

    void refresh(UnitRegisters& r) override {
        notice();
        if (shown_ != Scenario::standard) return scenario_signal(r);
        for (int k = 0; k < kChannels; ++k) {
            const Channel& c = kDefaults[k];
            const double swing = std::sin(kTwoPi * seconds_ / 50 + k);
            const bool measuring = r.get(ref::kMeasurements + ref::kSettingStride * k) != 0;
            const auto power = measuring ? std::lround(c.power * (1 + 0.1 * swing)) : 0L;
            const auto amplitude = measuring ? std::lround(c.amplitude * (1 + 0.1 * swing)) : 0L;
            r.put32(ref::kSignalPower + 2 * k, static_cast<std::uint32_t>(power));
            r.put(ref::kAmplitude + k, static_cast<std::uint16_t>(amplitude));

            // With gain control on the meter holds the signal between its power bounds with a
            // gain between the manual and the maximum gain, swinging slowly with the signal.
            const int manual = r.get(ref::kManualGain + k);
            const int maximum = r.get(ref::kMaxGain + k);
            int gain = manual;
            if (r.get(ref::kAgc + k) != 0) {
                const double share = 0.5 + 0.3 * std::sin(kTwoPi * seconds_ / 40 + 2 * k);
                gain = static_cast<int>(std::lround(manual + (maximum - manual) * share));
            }
            r.put(ref::kGainInUse + ref::kBlockStride * k, static_cast<std::uint16_t>(gain));
            r.put_float(ref::kDifferenceMax + 2 * k, static_cast<float>(difference_max_[k]));
        }
    }

  private:
    // A new scenario starts its own time.
    void notice() {
        const Scenario now = scenario_ ? scenario_->load() : Scenario::standard;
        if (now == shown_) return;
        shown_ = now;
        since_ = 0;
    }

    void scenario_signal(UnitRegisters& r) {
        const int spoiled = scenario_channel(shown_, r.get(ref::kChannelCount)) - 1;
        for (int k = 0; k < kChannels; ++k) {
            const bool measuring = r.get(ref::kMeasurements + ref::kSettingStride * k) != 0;
            const int manual = r.get(ref::kManualGain + k);
            const int maximum = std::max<int>(manual, r.get(ref::kMaxGain + k));
            const bool agc = r.get(ref::kAgc + k) != 0;
            const double low = r.get(ref::kPowerLow + k), high = r.get(ref::kPowerHigh + k);
            const double threshold =
                static_cast<std::int32_t>(r.get32(ref::kPowerThreshold + ref::kBlockStride * k));
            const double hold = low + kHoldPoint * std::max(0.0, high - low);

            double gain = manual, power = 0;
            if (k == spoiled && shown_ == Scenario::no_signal) {
                if (agc) gain = maximum;  // the gain control searches at full gain
                power = kNoisePower * std::max(threshold, 100.0);
            } else {
                double loss = 0;  // what the path lost since the scenario began, in gain steps
                if (k == spoiled && shown_ == Scenario::weak_signal) {
                    const double headroom = std::max(0.0, maximum - kHoldingGain[k]);
                    const double end =
                        headroom + 20 * std::log10(std::max(1.0, hold) /
                                                   std::max(1.0, kWeakPower * threshold));
                    loss = std::max(0.0, end) * std::min(1.0, since_ / kWeakSeconds);
                }
                if (agc) gain = std::clamp(kHoldingGain[k] + loss, double(manual), double(maximum));
                power = hold * std::pow(10.0, (gain - kHoldingGain[k] - loss) / 20);
            }
            power *= 1 + kPowerNoise * unit_noise(k, seconds_, 1);
            // A gain set far off the one the signal needs saturates the receiver.
            power = measuring && std::isfinite(power) ? std::clamp(power, 0.0, 2147483647.0) : 0;
            const double amplitude = kAmplitudePerRoot * std::sqrt(std::max(0.0, power)) *
                                     (1 + 0.01 * unit_noise(k, seconds_, 2));
            r.put32(ref::kSignalPower + 2 * k, static_cast<std::uint32_t>(std::lround(power)));
            r.put(ref::kAmplitude + k,
                  static_cast<std::uint16_t>(std::clamp(std::lround(amplitude), 0L, 65535L)));
            r.put(ref::kGainInUse + ref::kBlockStride * k,
                  static_cast<std::uint16_t>(std::lround(gain)));

            // The range of dT: the difference at the channel's maximum velocity.
            const double inner = r.get_float(ref::kInnerDiameter + ref::kGeometryStride * k) / 1000;
            const double top = r.get_float(ref::kMaxVelocity + ref::kGeometryStride * k);
            const double sound = r.get_float(ref::kTableSound + 2 * k) * 1000;
            const double range = 2 * inner * top / (sound * sound) * 1e6;
            r.put_float(ref::kDifferenceMax + 2 * k,
                        static_cast<float>(std::isfinite(range) ? std::clamp(range, 0.0, 1e6) : 0));
        }
    }

    // The largest transit-time difference seen (its magnitude: a flow running backwards
    // counts as well).
    void track_difference(UnitRegisters& r) {
        for (int k = 0; k < kChannels; ++k) {
            const double dt = std::abs(static_cast<double>(r.get_float(ref::kDifference + 2 * k)));
            if (std::isfinite(dt)) difference_max_[k] = std::max(difference_max_[k], dt);
        }
    }

    const std::atomic<Scenario>* scenario_;
    Scenario shown_ = Scenario::standard;
    double seconds_ = 0;
    double since_ = 0;  // of the scenario shown
    double difference_max_[kChannels] = {};
};

}  // namespace

std::unique_ptr<RegisterUnit> make_parameter_registers(const std::atomic<Scenario>* scenario) {
    return std::make_unique<ParameterRegisters>(scenario);
}

}  // namespace gelt::sim
