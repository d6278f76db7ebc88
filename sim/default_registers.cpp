#include "default_registers.h"

#include <algorithm>
#include <bit>
#include <ctime>
#include <iterator>

#include "meter_model.h"

namespace gelt::sim {

namespace {

void set16(MeterModel& model, int reference, std::uint16_t value) {
    const auto ref = parse_reference(reference);
    model.write(ref.table, ref.address, value);
}

void set32(MeterModel& model, int reference, std::uint32_t value) {
    const auto ref = parse_reference(reference);
    model.write(ref.table, ref.address,
                {static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value)});
}

void set_float(MeterModel& model, int reference, float value) {
    set32(model, reference, std::bit_cast<std::uint32_t>(value));
}

}  // namespace

std::int64_t local_wall_seconds() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<std::int64_t>(now) + local.tm_gmtoff;
}

void load_default_registers(MeterModel& model, const Options& options) {
    // Interface: slave address, baud-rate code (the position of the speed in 1200, 2400, ...,
    // 115200; a speed off that list keeps the code of 19200), RTS delay in ms.
    static constexpr int kCodes[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    const int baud = options.baud > 0 ? options.baud : kDefaultBaud;
    const auto code = std::find(std::begin(kCodes), std::end(kCodes), baud);
    set16(model, 400001, static_cast<std::uint16_t>(options.slave));
    set16(model, 400002, static_cast<std::uint16_t>(code == std::end(kCodes) ? 4 : code - kCodes));
    set16(model, 400003, 0);
    // Identity: channel count, detailed and device configuration, serial numbers of the
    // secondary computing unit and the primary transducer, mode of operation (0: work).
    set16(model, 300027, static_cast<std::uint16_t>(options.channels));
    set16(model, 300028, static_cast<std::uint16_t>(options.configuration));
    set16(model, 400079, options.configuration == 0 ? 0 : 1);
    set32(model, 332771, 90412);
    set32(model, 332773, 31876);
    set16(model, 300032, 0);
    set16(model, 400374, 0);  // keyboard free

    // Clock at the host's wall time, standard daylight-saving switching; the switch dates
    // are those of 2026 (summer 29/03/26 02:00:00, winter 25/10/26 03:00:00).
    model.set_clock(static_cast<std::uint32_t>(local_wall_seconds()));
    set16(model, 400065, 1);
    set32(model, 432771, 1792897200);
    set32(model, 432773, 1774749600);

    // Live values of four channels on pipes of different flow: flow rate m3/h, velocity m/s,
    // speed of sound km/s, transit-time difference and half-sum in microseconds, no
    // abnormal situation, and forward and reverse volume totals (whole part, fraction).
    for (int ch = 0; ch < 4; ++ch) {
        const float k = static_cast<float>(ch + 1);
        set_float(model, 349577 + 2 * ch, 12.5f * k);
        set_float(model, 349553 + 2 * ch, 0.75f + 0.25f * k);
        set_float(model, 349545 + 2 * ch, 1.4825f);
        set_float(model, 349473 + 2 * ch, 0.0625f * k);
        set_float(model, 349481 + 2 * ch, 86.25f + k);
        set16(model, 316493 + ch, 0);
        set32(model, 432929 + 4 * ch, 1000u * static_cast<std::uint32_t>(ch + 1) + 234u);
        set_float(model, 432931 + 4 * ch, 0.5625f);
        set32(model, 432945 + 4 * ch, static_cast<std::uint32_t>(ch));
        set_float(model, 432947 + 4 * ch, 0.25f);
    }
}

}  // namespace gelt::sim
