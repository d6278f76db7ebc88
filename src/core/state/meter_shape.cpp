#include "meter_shape.h"

#include "config.h"

namespace meter_shape {

Shape current() {
    Shape shape;
    shape.channels = config::number_channel;
    shape.configuration_device = config::configuration_device;
    shape.configuration = config::configuration_dev;
    return shape;
}

void keep(const Shape& shape) {
    config::number_channel = shape.channels;
    config::configuration_device = shape.configuration_device;
    config::configuration_dev = shape.configuration;
}

}  // namespace meter_shape
