#include "dosing_registers.h"

#include <algorithm>
#include <cmath>

#include "meter_model.h"

namespace gelt::sim {

namespace {

constexpr int kDosers = 4;

// Reference numbers of doser 1 and the stride to the next.
constexpr int kCommand = 400273;          // + d: 0 cancel, 1 start, 2 stop
constexpr int kState = 300023;            // + d: 0 none, 1 running, 2 finished
constexpr int kTime = 333157;             // + 2d: 32-bit whole seconds
constexpr int kVolume = 349171;           // + 2d: float, m3
constexpr int kChoice = 400112;           // + 32d: 0 own value, 1 to 4 preset dose 1 to 4
constexpr int kValue = 449213;            // + 2d: float, m3
constexpr int kPresets = 449913;          // + 2i: float, m3
constexpr int kActiveLevel = 400355;      // 0 low, 1 high
constexpr int kMinimalDuration = 416497;  // 16 bit
constexpr int kFlow = 349577;             // + 2d: the channel's flow rate, m3/h

constexpr std::uint16_t kNone = 0, kRunning = 1, kFinished = 2;
constexpr std::uint16_t kCancel = 0, kStart = 1, kStop = 2;

// Record offsets of a dose archive record (record byte 0 is buffer offset 2).
constexpr std::size_t kRecordStart = 1, kRecordEnd = 5, kRecordCheck = 9, kRecordSet = 13,
                      kRecordMeasured = 17, kRecordDoser = 21;
constexpr int kFirstDoseArchive = 4;

struct Doser {
    std::uint16_t state = kNone;
    double seconds = 0;         // of the running or last dose
    double volume = 0;          // m3
    double target = 0;          // m3, latched at the start
    std::uint32_t started = 0;  // the meter's clock at the start
};

struct Defaults {
    std::uint16_t state;
    double seconds, volume;
    std::uint16_t choice;
    float value;
};
constexpr Defaults kDefaults[kDosers] = {
    {kNone, 0, 0, 0, 0.25f},           // 1: its own dose of 0.25 m3, nothing measured yet
    {kNone, 41, 0.284, 2, 1.5f},       // 2: a dose of preset 2 stopped after 41 s
    {kFinished, 120, 1.25, 3, 0.75f},  // 3: preset 3 (1.25 m3) finished in two minutes
    {kNone, 0, 0, 4, 3.0f},            // 4: preset 4
};
constexpr float kPresetDoses[4] = {0.1f, 0.5f, 1.25f, 2.0f};

class DosingRegisters : public RegisterUnit {
  public:
    void load(UnitRegisters& r) override {
        for (int d = 0; d < kDosers; ++d) {
            const Defaults& x = kDefaults[d];
            Doser& doser = dosers_[d];
            doser.state = x.state;
            doser.seconds = x.seconds;
            doser.volume = x.volume;
            r.put(kChoice + 32 * d, x.choice);
            r.put_float(kValue + 2 * d, x.value);
            show(r, d);
        }
        for (int i = 0; i < 4; ++i) r.put_float(kPresets + 2 * i, kPresetDoses[i]);
        r.put(kActiveLevel, 1);
        r.put(kMinimalDuration, 150);
    }

    void written(UnitRegisters& r, int reference, int count) override {
        for (int d = 0; d < kDosers; ++d) {
            if (!covers(reference, count, kCommand + d)) continue;
            Doser& doser = dosers_[d];
            switch (r.get(kCommand + d)) {
                case kStart: {
                    if (doser.state == kRunning) break;
                    const double target = target_of(r, d);
                    if (!(target > 0)) break;  // nothing to measure: refused
                    doser = {kRunning, 0, 0, target, r.clock()};
                    break;
                }
                case kStop:
                    if (doser.state == kRunning) doser.state = kNone;  // the part measured stays
                    break;
                case kCancel:
                    doser = {};
                    break;
                default:
                    break;
            }
            show(r, d);
        }
    }

    void step(UnitRegisters& r, double seconds) override {
        for (int d = 0; d < kDosers; ++d) {
            Doser& doser = dosers_[d];
            if (doser.state != kRunning) continue;
            const float q = r.get_float(kFlow + 2 * d);
            const double added = std::isfinite(q) && q > 0 ? q * seconds / 3600 : 0;
            if (doser.volume + added >= doser.target) {
                // The dose ends within this step, when the volume reaches the target.
                doser.seconds += seconds * (doser.target - doser.volume) / added;
                doser.volume = doser.target;
                doser.state = kFinished;
                archive(r, d);
            } else {
                doser.volume += added;
                doser.seconds += seconds;
            }
            show(r, d);
        }
    }

  private:
    static double target_of(const UnitRegisters& r, int d) {
        const int choice = r.get(kChoice + 32 * d);
        if (choice == 0) return r.get_float(kValue + 2 * d);
        if (choice <= 4) return r.get_float(kPresets + 2 * (choice - 1));
        return 0;
    }

    void show(UnitRegisters& r, int d) const {
        const Doser& doser = dosers_[d];
        r.put(kState + d, doser.state);
        r.put32(kTime + 2 * d, static_cast<std::uint32_t>(std::floor(doser.seconds)));
        r.put_float(kVolume + 2 * d, static_cast<float>(doser.volume));
    }

    void archive(UnitRegisters& r, int d) const {
        const Doser& doser = dosers_[d];
        const auto whole = static_cast<std::uint32_t>(std::floor(doser.seconds));
        std::vector<std::uint8_t> record =
            archive::make_record(kFirstDoseArchive + d, doser.started);
        put_u32(record, kRecordStart, doser.started);
        put_u32(record, kRecordEnd, doser.started + whole);
        put_u32(record, kRecordCheck, 0);
        put_float(record, kRecordSet, static_cast<float>(doser.target));
        put_float(record, kRecordMeasured, static_cast<float>(doser.volume));
        put_u16(record, kRecordDoser, static_cast<std::uint16_t>(d));
        r.add_record(kFirstDoseArchive + d, std::move(record));
    }

    Doser dosers_[kDosers];
};

}  // namespace

std::unique_ptr<RegisterUnit> make_dosing_registers() {
    return std::make_unique<DosingRegisters>();
}

}  // namespace gelt::sim
