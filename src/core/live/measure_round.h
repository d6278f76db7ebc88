// One round of the measurements: every shown channel's flow rate, velocity, volumes, speed of
// sound, transit times and state word, read in the tab's order and made the texts the tab
// shows. No widgets: the tab's poll runs it round after round, a service report once.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "measure_map.h"
#include "meter_shape.h"

namespace measure {

// Rows of the value area, top to bottom.
enum Row { consumption, rate_stream, vplus, vminus, vsum, rate_uzs, time_difference, half_sum };
inline constexpr int value_rows = 8;
// The rows' names as the tab shows them; the last is the state row.
extern const std::array<QString, value_rows + 1> row_texts;

// The state row's texts.
inline const QString normal_text = QStringLiteral("Норма");
inline const QString alarm_text = QStringLiteral("есть НС");

// A volume as the tab shows it: the value of the read text in its shortest decimal form,
// with at least one digit after the point ("123.4500" shows 123.45, "7.0000" 7.0).
std::string volume_text(const std::string& read);
// V+ + V- of the read texts, with four decimals.
std::string volume_sum_text(const std::string& vplus, const std::string& vminus);

// What one round read of one channel, as texts ready to show.
struct ChannelValues {
    std::array<QString, value_rows> texts;
    std::uint16_t state = 0;  // the abnormal-situation word
    bool abnormal = false;
};

// Reads one channel (1 to 4) in the tab's order: channel 1 starts with the flow rate, the
// others with the volumes. False when a read gave "error".
bool read_channel(int channel, ChannelValues& out);

// The channels the tab shows for a meter's shape: channel 1 always, the others of a
// multichannel meter up to its count.
std::vector<int> shown_channels(const meter_shape::Shape& shape);

// One round: `channels` in order, each handed to `read` as soon as it is read. False at the
// first channel with a read that failed; the channels before it were handed over.
bool read_round(std::span<const int> channels,
                const std::function<void(int channel, const ChannelValues& values)>& read);

}  // namespace measure
