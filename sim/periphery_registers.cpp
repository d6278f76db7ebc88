#include "periphery_registers.h"

#include <algorithm>
#include <cmath>

namespace gelt::sim {

namespace {

// Reference numbers of slot 1; slot 2 adds 1 to the one-register values, 2 to the floats.
namespace slot {
constexpr int kType = 400010;  // 0 off, 1 logic, 2 pulse, 3 frequency, 4 absent
constexpr int kActiveState = 400019;
constexpr int kHealth = 300012;  // input: 0 sound, 1 faulty
constexpr int kErrors = 300003;  // input: bits below
constexpr int kLogicParameter = 400046;
constexpr int kPulseParameter = 400037;
constexpr int kFrequencyParameter = 400028;
constexpr int kPulseDuration = 416389;  // ms
constexpr int kUpperFlow = 449171;      // float, m3/h
constexpr int kPulseWeight = 449221;    // float, m3 per pulse
constexpr int kLowerFlow = 449239;      // float, m3/h
constexpr int kMaxFrequency = 450177;   // float, Hz
constexpr int kFrequency = 349153;      // input float, Hz
constexpr int kConversion = 449153;     // float, pulses per m3

constexpr std::uint16_t kFrequencyAbove = 1;  // "F>Fмакс"
constexpr std::uint16_t kPulsesAbove = 2;     // "Имп.>Норма"
constexpr std::uint16_t kFlowBelow = 4;       // "Q<Qнп"
constexpr std::uint16_t kFlowAbove = 8;       // "Q>Qвп"

constexpr std::uint16_t kPulse = 2;
constexpr std::uint16_t kFrequencyType = 3;
}  // namespace slot

namespace current {
constexpr int kQuantity = 400056;  // 0 none, then Q+, Q-, |Q| of channels 1 to 4
constexpr int kRange = 400058;     // 0 "0-5", 1 "0-20", 2 "4-20" mA
constexpr int kUpperFlow = 449191;
constexpr int kLowerFlow = 449195;
constexpr int kFilter = 400060;
constexpr int kStatus = 300022;       // input: 0 fine, 1 above the upper flow, 2 below the lower
constexpr int kCurrent = 316517;      // input, microamperes
constexpr int kCalibration = 400062;  // 0 stop, 1 start
constexpr int kCalibrationPoint = 400064;  // 0, 4, 5, 20 mA
constexpr int kPointValues = 449199;       // four floats, 4 registers apart
}  // namespace current

namespace hart {
constexpr int kShortAddress = 400376;
constexpr int kCurrentForming = 400377;
constexpr int kSettlingTime = 450247;
constexpr int kFixedCurrent = 450249;
constexpr int kFlowAt4 = 450251;
constexpr int kFlowAt20 = 450253;
constexpr int kTestMode = 400378;
constexpr int kTestFlow = 450263;
}  // namespace hart

constexpr int kFlow = 349577;  // the channels' live flow rates, 2 apart

struct Slot {
    int type, active_state, logic, pulse, frequency, pulse_ms;
    float upper, weight, lower, max_frequency, conversion;
};
constexpr Slot kSlots[2] = {
    // 1: pulse output of channel 1's forward volume, a pulse per litre.
    {slot::kPulse, 0, 5, 1, 7, 50, 15.0f, 0.001f, 2.5f, 1000.0f, 1000.0f},
    // 2: frequency output of channel 2's forward flow, its limits close around the flow.
    {slot::kFrequencyType, 0, 11, 6, 4, 20, 26.0f, 0.01f, 24.0f, 200.0f, 20000.0f},
};

// A flow quantity by its code: 0 none, then three per channel (forward, reverse, magnitude),
// or four per channel for pulse outputs (forward, reverse, magnitude volume, dose pulses,
// which follow the forward flow).
double quantity_flow(const UnitRegisters& r, int code, int per_channel) {
    if (code < 1 || code > 4 * per_channel) return 0;
    const int channel = (code - 1) / per_channel;
    const int kind = (code - 1) % per_channel;
    const double q = r.get_float(kFlow + 2 * channel);
    if (!std::isfinite(q)) return 0;
    switch (kind) {
        case 1:
            return std::max(-q, 0.0);
        case 2:
            return std::abs(q);
        default:
            return std::max(q, 0.0);
    }
}

class PeripheryRegisters : public RegisterUnit {
  public:
    void load(UnitRegisters& r) override {
        for (int s = 0; s < 2; ++s) {
            const Slot& d = kSlots[s];
            r.put(slot::kType + s, static_cast<std::uint16_t>(d.type));
            r.put(slot::kActiveState + s, static_cast<std::uint16_t>(d.active_state));
            r.put(slot::kLogicParameter + s, static_cast<std::uint16_t>(d.logic));
            r.put(slot::kPulseParameter + s, static_cast<std::uint16_t>(d.pulse));
            r.put(slot::kFrequencyParameter + s, static_cast<std::uint16_t>(d.frequency));
            r.put(slot::kPulseDuration + s, static_cast<std::uint16_t>(d.pulse_ms));
            r.put_float(slot::kUpperFlow + 2 * s, d.upper);
            r.put_float(slot::kPulseWeight + 2 * s, d.weight);
            r.put_float(slot::kLowerFlow + 2 * s, d.lower);
            r.put_float(slot::kMaxFrequency + 2 * s, d.max_frequency);
            r.put_float(slot::kConversion + 2 * s, d.conversion);
        }
        r.put(current::kQuantity, 7);  // Q3+
        r.put(current::kRange, 2);     // 4-20 mA
        r.put_float(current::kUpperFlow, 45.0f);
        r.put_float(current::kLowerFlow, 30.0f);
        r.put(current::kFilter, 4);
        r.put(current::kCalibration, 0);
        r.put(current::kCalibrationPoint, 2);  // 5 mA
        const float points[4] = {0.0125f, 4.0083f, 5.0041f, 19.9876f};
        for (int i = 0; i < 4; ++i) r.put_float(current::kPointValues + 4 * i, points[i]);

        r.put(hart::kShortAddress, 5);
        r.put(hart::kCurrentForming, 1);
        r.put_float(hart::kSettlingTime, 2.5f);
        r.put_float(hart::kFixedCurrent, 12.0f);
        r.put_float(hart::kFlowAt4, 5.0f);
        r.put_float(hart::kFlowAt20, 50.0f);
        r.put(hart::kTestMode, 1);
        r.put_float(hart::kTestFlow, 17.5f);
    }

    void refresh(UnitRegisters& r) override {
        for (int s = 0; s < 2; ++s) refresh_slot(r, s);
        refresh_current(r);
    }

  private:
    static void refresh_slot(UnitRegisters& r, int s) {
        const int type = r.get(slot::kType + s);
        const double upper = r.get_float(slot::kUpperFlow + 2 * s);
        const double lower = r.get_float(slot::kLowerFlow + 2 * s);
        const double conversion = r.get_float(slot::kConversion + 2 * s);
        const double max_frequency = r.get_float(slot::kMaxFrequency + 2 * s);

        // The present frequency: the chosen flow in m3/s times the pulses per m3.
        const double q_frequency = quantity_flow(r, r.get(slot::kFrequencyParameter + s), 3);
        double f = std::isfinite(conversion) ? q_frequency / 3600 * conversion : 0;
        if (!std::isfinite(f)) f = 0;
        r.put_float(slot::kFrequency + 2 * s, static_cast<float>(f));

        std::uint16_t errors = 0;
        if (type == slot::kPulse) {
            // Pulses of the pulse duration with as long a pause between them at the most.
            const double q = quantity_flow(r, r.get(slot::kPulseParameter + s), 4);
            const double weight = r.get_float(slot::kPulseWeight + 2 * s);
            const int duration_ms = r.get(slot::kPulseDuration + s);
            const double rate = weight > 0 ? q / 3600 / weight : 0;
            if (q > upper) errors |= slot::kFlowAbove;
            if (duration_ms > 0 && rate > 1000.0 / (2 * duration_ms)) errors |= slot::kPulsesAbove;
        } else if (type == slot::kFrequencyType) {
            if (q_frequency > upper) errors |= slot::kFlowAbove;
            if (q_frequency < lower) errors |= slot::kFlowBelow;
            if (f > max_frequency) errors |= slot::kFrequencyAbove;
        }
        // Above the upper flow the code says so alone; the others add up (3, 5, 6, 7: "several").
        if (errors & slot::kFlowAbove) errors = slot::kFlowAbove;
        r.put(slot::kErrors + s, errors);
        r.put(slot::kHealth + s, errors != 0 ? 1 : 0);
    }

    static void refresh_current(UnitRegisters& r) {
        // Range ends in microamperes: 0-5, 0-20, 4-20 mA.
        constexpr int kLow[3] = {0, 0, 4000};
        constexpr int kHigh[3] = {5000, 20000, 20000};
        constexpr int kPoints[4] = {0, 4000, 5000, 20000};
        const int range = std::min<int>(r.get(current::kRange), 2);
        const double q = quantity_flow(r, r.get(current::kQuantity), 3);
        const double upper = r.get_float(current::kUpperFlow);
        const double lower = r.get_float(current::kLowerFlow);

        std::uint16_t status = 0;
        if (q > upper)
            status = 1;
        else if (q < lower)
            status = 2;
        r.put(current::kStatus, status);

        double share = upper > lower ? (q - lower) / (upper - lower) : 0;
        share = std::isfinite(share) ? std::clamp(share, 0.0, 1.0) : 0;
        long microamperes = std::lround(kLow[range] + (kHigh[range] - kLow[range]) * share);
        const int point = r.get(current::kCalibrationPoint);
        if (r.get(current::kCalibration) == 1 && point >= 0 && point <= 3)
            microamperes = kPoints[point];
        r.put(current::kCurrent, static_cast<std::uint16_t>(microamperes));
    }
};

}  // namespace

std::unique_ptr<RegisterUnit> make_periphery_registers() {
    return std::make_unique<PeripheryRegisters>();
}

}  // namespace gelt::sim
