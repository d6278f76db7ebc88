// The flow trend's history as text: the value under the plot's cursor, and the CSV of the
// window in view ("Сохранить данные"), laid out as the measurements recording (recording.h):
// the PC's date and time first, then the channels' columns under the tab's names, in the
// archive export's encoding. docs/recording.md describes the columns.
#pragma once

#include <QString>
#include <cstdint>
#include <span>
#include <string>

#include "trend_series.h"

namespace trend {

// A kept value as text: the tab's five decimals, as far as the seven significant digits a
// kept value holds reach ("12.50000", "1234.568").
std::string value_text(float value);

struct ExportLine {
    int channel;
    const Series* series;
};

// One row per slot of the level that covers the window from `from` to `to`, oldest first,
// each with the time of the first value read in it; per channel the slot's last, smallest and
// largest value, or empty cells where the channel has none. `title` names the quantity
// ("Расход, м3/ч"); `to_ms` is the PC's time at `to`. UTF-8; archive_export::to_cp1251
// encodes it.
std::string csv_text(std::span<const ExportLine> lines, const QString& title, Time from, Time to,
                     std::int64_t to_ms);

}  // namespace trend
