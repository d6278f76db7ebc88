/*
 * Turns the kept buckets of several series into one semicolon-separated table. Buckets of all
 * lines are first gathered into rows keyed by slot, so values read at slightly different moments
 * share a row. The rows are then written in key order, oldest first, with the numbers formatted by
 * value_text. Nothing is kept between calls.
 */
#include "trend_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "archive_export.h"
#include "recording.h"

namespace trend {

std::string value_text(float value) {
    const double v = value;
    // Handled first, because the digit count below would cast a non-finite logarithm to int; only
    // a NaN differs from itself.
    if (!std::isfinite(v)) return v != v ? "nan" : v > 0 ? "inf" : "-inf";
    const double magnitude = std::abs(v);
    // Below 1 the logarithm is negative, or infinite for 0, so one whole digit is assumed.
    // 1234.568 has 4 whole digits and gets 7 - 4 = 3 decimals; 12.5 has 2 and is held to 5.
    const int whole_digits =
        magnitude < 1 ? 1 : static_cast<int>(std::floor(std::log10(magnitude))) + 1;
    const int decimals = std::clamp(7 - whole_digits, 0, 5);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string csv_text(std::span<const ExportLine> lines, const QString& title, Time from, Time to,
                     std::int64_t to_ms) {
    struct Cell {
        bool has = false;
        float last = 0, min = 0, max = 0;
    };
    struct Row {
        Time first;
        std::vector<Cell> cells;
    };
    const std::size_t level = level_for(to - from);
    const auto slot_length = levels[level].slot;
    std::map<long long, Row> rows;
    for (std::size_t k = 0; k < lines.size(); ++k)
        for (const Series::Bucket& b : lines[k].series->buckets(level)) {
            // A bucket is in the window by the time of its first value, both ends included.
            if (b.at < from || b.at > to) continue;
            // Counted from the clock's epoch, not from `from`, so every line gets the same index:
            // with 100 ms slots, 250 ms and 290 ms both give 2.
            const long long slot_index = b.at.time_since_epoch() / slot_length;
            auto [it, made] = rows.try_emplace(slot_index, Row{b.at, {}});
            Row& row = it->second;
            if (made) row.cells.resize(lines.size());
            row.first = std::min(row.first, b.at);
            Cell& c = row.cells[k];
            if (!c.has) {
                c = {true, b.last, b.min, b.max};
            } else {  // a gap within the slot split it
                // Buckets come oldest first, so the later one's last value wins.
                c.last = b.last;
                c.min = std::min(c.min, b.min);
                c.max = std::max(c.max, b.max);
            }
        }

    std::string text;
    const auto line = [&text](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) text += ';';
            text += archive_export::csv_field(cells[i]);
        }
        text += "\r\n";
    };
    std::vector<std::string> header{"Дата и время"};
    for (const ExportLine& l : lines) {
        const QString name = QStringLiteral("Канал %1: %2").arg(l.channel).arg(title);
        header.push_back(name.toStdString());
        header.push_back((name + QStringLiteral(", мин")).toStdString());
        header.push_back((name + QStringLiteral(", макс")).toStdString());
    }
    line(header);
    for (const auto& [slot_index, row] : rows) {
        // Bucket times are on the steady clock, which has no date: a value read 1500 ms before
        // `to` is stamped to_ms - 1500.
        const auto before_to =
            std::chrono::duration_cast<std::chrono::milliseconds>(to - row.first);
        std::vector<std::string> cells{recording::time_text(to_ms - before_to.count())};
        for (const Cell& c : row.cells) {
            if (!c.has) {
                // Three empty fields keep the next channels under their own headers.
                cells.insert(cells.end(), 3, std::string());
                continue;
            }
            cells.push_back(value_text(c.last));
            cells.push_back(value_text(c.min));
            cells.push_back(value_text(c.max));
        }
        line(cells);
    }
    return text;
}

}  // namespace trend
