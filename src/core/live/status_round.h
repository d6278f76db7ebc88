// One round of the status: the abnormal-situation word of every shown channel, and what its
// bits stand for. No widgets: the status tab's poll runs it round after round, a service
// report once.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "measure_round.h"
#include "meter_shape.h"
#include "status_map.h"

namespace status {

inline constexpr int indicator_count = 12;  // bits 12 to 15 are not shown
// What bit j of a word stands for, as the tab's row j names it.
extern const std::array<QString, indicator_count> indicator_texts;

// The indicator states of one word: bit j set gives state j 1.
std::array<bool, indicator_count> indicator_states(std::uint16_t word);

// The channels the tab shows for a meter's shape and the device configuration the tab has
// just read from the meter (`read_multichannel`: it read 0; a failed read is not
// multichannel): channel 1 always; the others up to the count only when the meter read
// multichannel and the shape's configurations allow them (a multibeam shape only in its
// detailed configuration 7).
std::vector<int> shown_channels(const meter_shape::Shape& shape, bool read_multichannel);

// Each channel's word, in the order of `channels`.
using Words = std::vector<std::pair<int, std::uint16_t>>;

// One round: the word of each of `channels` in order. Nothing when a read failed. Read one
// word a transaction, or in runs when "Групповое чтение" is on (measure::block_reads); the
// second form says which.
std::optional<Words> read_round(std::span<const int> channels);
std::optional<Words> read_round(std::span<const int> channels, measure::Reads reads);

}  // namespace status
