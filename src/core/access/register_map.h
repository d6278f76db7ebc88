// What every tab's register map is built with: a quantity's references for channels 1 to 4
// as one array, whose stride the compiler checks, and the per-channel tables made from such
// arrays. Nothing here needs Qt.
#pragma once

#include <array>
#include <cstddef>

namespace register_map {

inline constexpr int channel_count = 4;

// The references of one quantity for channels 1 to 4.
using Channels = std::array<int, channel_count>;

// Builds a quantity's array from its four constants; a constant off its stride does not
// compile. Stride 0 is one register shared by every channel.
consteval Channels channels(int ch1, int ch2, int ch3, int ch4, int stride) {
    if (ch2 != ch1 + stride || ch3 != ch2 + stride || ch4 != ch3 + stride)
        throw "a channel's register is off the quantity's stride";
    return {ch1, ch2, ch3, ch4};
}

// The references of one quantity for the two expansion slots, checked like channels().
inline constexpr int slot_count = 2;
using SlotPair = std::array<int, slot_count>;
consteval SlotPair slot_pair(int slot1, int slot2, int stride) {
    if (slot2 != slot1 + stride) throw "a slot's register is off the quantity's stride";
    return {slot1, slot2};
}

// A table of one entry per channel: entry i is what `of_channel(i)` makes of the quantities'
// arrays, so editing the map stays an edit of its constants.
template <class Entry, class Make>
consteval std::array<Entry, channel_count> by_channel(Make of_channel) {
    std::array<Entry, channel_count> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = of_channel(i);
    return table;
}

}  // namespace register_map
