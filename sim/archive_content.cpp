#include "archive_content.h"

#include "meter_model.h"

namespace gelt::sim {

namespace {

// An interval record (archives 0 to 2, or 3 without failure times): status 0, time, no
// common or failure flags, and per channel forward and reverse volume growing with time.
std::vector<std::uint8_t> interval_record(int archive, std::uint32_t time, float base) {
    auto record = archive::make_record(archive, time);
    const bool with_failure_time = archive != gelt::proto::kFreeIntervalArchive;
    const std::size_t stride = with_failure_time ? 14 : 10;
    for (std::size_t ch = 0; ch < 4; ++ch) {
        const std::size_t at = 9 + ch * stride;
        put_float(record, at, base * static_cast<float>(ch + 1));
        put_float(record, at + 4, 0.125f * static_cast<float>(ch));
    }
    return record;
}

}  // namespace

void seed_archives(MeterModel& model, std::int64_t now_seconds, std::uint32_t seed) {
    const auto now = static_cast<std::uint32_t>(now_seconds);
    const float scale = 1.0f + static_cast<float>(seed % 7) / 10.0f;
    const std::uint32_t hour = now - now % 3600;
    for (std::uint32_t k = 6; k >= 1; --k) {
        const std::uint32_t t = hour - (k - 1) * 3600;
        model.add_record(0, interval_record(0, t, scale * static_cast<float>(100 - k)));
    }
    const std::uint32_t day = now - now % 86400;
    for (std::uint32_t k = 3; k >= 1; --k)
        model.add_record(1, interval_record(1, day - (k - 1) * 86400, scale * 50.0f));
    for (std::uint32_t k = 3; k >= 1; --k)
        model.add_record(3, interval_record(3, hour - (k - 1) * 900, scale * 10.0f));

    auto dose = archive::make_record(4, hour - 1800);
    put_u32(dose, 5, hour - 1200);
    put_u32(dose, 9, 0);
    put_float(dose, 13, 2.5f);
    put_float(dose, 17, 2.4875f);
    put_u16(dose, 21, 0);
    model.add_record(4, dose);

    auto situation = archive::make_record(8, hour - 600);
    put_u32(situation, 5, hour - 3000);
    put_u16(situation, 9, 2);   // abnormal situation
    put_u16(situation, 11, 8);  // flow above the maximum
    model.add_record(8, situation);

    auto mode = archive::make_record(14, hour - 7200);
    put_u16(mode, 5, 0);  // back to work
    model.add_record(14, mode);
}

}  // namespace gelt::sim
