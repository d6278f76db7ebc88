// One round of the measurements: every shown channel's flow rate, velocity, volumes, speed of
// sound, transit times and state word, read in the tab's order and made the texts the tab
// shows. No widgets: the tab's poll runs it round after round, a service report once.
#pragma once

#include <QString>
#include <array>
#include <atomic>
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

// "Групповое чтение" on the connection tab: the tabs' rounds (this one and the status round)
// read their registers in runs of consecutive registers (block_read.h) instead of one value a
// transaction. Off at start; set by the tab, read by the workers at each round. The values
// are the same either way.
extern std::atomic<bool> block_reads;

// How a round reads: one value a transaction, in the tab's order, or in runs.
enum class Reads { singly, blocks };
// The way block_reads chooses now.
Reads chosen_reads();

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
// Read as block_reads chooses.
using ChannelRead = std::function<void(int channel, const ChannelValues& values)>;
bool read_round(std::span<const int> channels, const ChannelRead& read);
// Read the way `reads` says. In blocks, every channel's values are read before the first is
// handed over; a value the meter did not give fails its channel as a single read does.
bool read_round(std::span<const int> channels, const ChannelRead& read, Reads reads);

}  // namespace measure
