// A family of registers the virtual meter gives a meaning to (channel parameters, periphery,
// dosing, calibration): one unit each, registered with the model. The model calls a unit under
// its own lock, so a unit keeps its state without a lock of its own and sees every write and
// every step of time in order.
#pragma once

#include <cstdint>
#include <vector>

namespace gelt::sim {

// The registers as a unit sees them, named by reference numbers (3xxxxx input, 4xxxxx
// holding). A unit's writes leave registers set by hand (pinned) as they are: a test that sets
// a value reads exactly that value.
class UnitRegisters {
  public:
    virtual ~UnitRegisters() = default;

    virtual std::uint16_t get(int reference) const = 0;
    std::uint32_t get32(int reference) const;  // high word first
    float get_float(int reference) const;

    // Writes words from `reference` on, unless any of them is pinned (then none is written).
    virtual void put_words(int reference, const std::vector<std::uint16_t>& words) = 0;
    void put(int reference, std::uint16_t value) { put_words(reference, {value}); }
    void put32(int reference, std::uint32_t value);
    void put_float(int reference, float value);

    virtual bool pinned(int reference, int count = 1) const = 0;
    // The meter's clock, seconds since 1970 of its wall time.
    virtual std::uint32_t clock() const = 0;
    virtual void add_record(int archive, std::vector<std::uint8_t> record) = 0;
};

class RegisterUnit {
  public:
    virtual ~RegisterUnit() = default;

    // The unit's registers as a freshly started meter has them (before any preset).
    virtual void load(UnitRegisters&) {}
    // Holding registers from `reference` on, `count` of them, were written over the line or
    // by hand (a preset, Meter::set, the control channel).
    virtual void written(UnitRegisters&, int /*reference*/, int /*count*/) {}
    // `seconds` of the meter's own time have passed: never while frozen, except by `advance`.
    // The live values have already moved when a unit steps.
    virtual void step(UnitRegisters&, double /*seconds*/) {}
    // Values that follow from other registers; after every write and step and before every
    // request, frozen or not.
    virtual void refresh(UnitRegisters&) {}
};

// True when a write of `count` registers from `first` on covers the register `reference`.
inline bool covers(int first, int count, int reference) {
    return reference >= first && reference < first + count;
}

}  // namespace gelt::sim
