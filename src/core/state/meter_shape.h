// The meter's shape: what decides the tabs' layout. The channel count and the two
// configurations decide which channels, dosers and calibration panels the tabs show, the
// slots' types which rows a slot has. Each tab's rule is one pure function of a shape, beside
// that tab's map (parameters::shown_channels, measure::shown_channels, status::shown_channels,
// doser::shown_dosers, calibration::shown_sub_tabs); the configuration's field list
// (meter_config::fields_of) takes the same functions.
//
// The connected meter's shape is kept in config::number_channel, configuration_device and
// configuration_dev, atomics that the workers read without a hold; current() is the one place
// they are read as a shape, keep() the one place the connect fills them.
#pragma once

#include <array>
#include <optional>

namespace meter_shape {

struct Shape {
    int channels = 0;              // channel count (300027); 0 before the first connect
    int configuration_device = 0;  // 0 multichannel, 1 multibeam (400079)
    int configuration = 0;         // detailed configuration 0 to 7 (300028)
    // Type code of slot 1 and 2; nothing when not read.
    std::array<std::optional<int>, 2> slot_types{};

    constexpr bool multichannel() const { return configuration_device == 0; }
    friend bool operator==(const Shape&, const Shape&) = default;
};

// The connected meter's shape as the tabs lay out now: its channel count and configurations.
// The slots' types are not kept: the periphery tab reads a slot's type when it shows it.
// Each value is read on its own: a connect under way may show in some and not yet in others.
Shape current();

// Keeps `shape`'s channel count and configurations as the connected meter's.
void keep(const Shape& shape);

}  // namespace meter_shape
