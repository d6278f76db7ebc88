/*
 * Reads one status word per shown channel and splits a word into its indicator flags.
 * shown_channels() picks the channels from the meter's shape, and read_round() fetches their words
 * either as one list of block items or register by register. Both ways give the same pairs of
 * channel and word, or nothing at all if one read fails.
 */
#include "status_round.h"

#include "block_read.h"
#include "registers.h"

namespace status {

// The position is the bit number that indicator_states tests, so reordering these texts would
// mislabel the flags.
const std::array<QString, indicator_count> indicator_texts{
    QStringLiteral("Нет УЗС в канале"),
    QStringLiteral("Нет УЗС в луче 2"),
    QStringLiteral("Нет УЗС в луче 3"),
    QStringLiteral("Нет УЗС в луче 4"),
    QStringLiteral("Ошибка оператора в канале"),
    QStringLiteral("Ошибка оператора в луче 2"),
    QStringLiteral("Ошибка оператора в луче 3"),
    QStringLiteral("Ошибка оператора в луче 4"),
    QStringLiteral("Q > Qмакс"),
    QStringLiteral("Q > Верхней Уставки"),
    QStringLiteral("Q < Нижней Уставки"),
    QStringLiteral("Набор времени инерции"),
};

std::array<bool, indicator_count> indicator_states(std::uint16_t word) {
    std::array<bool, indicator_count> states{};
    for (int j = 0; j < indicator_count; ++j)
        states[static_cast<std::size_t>(j)] = ((word >> j) & 1U) != 0;
    return states;
}

// Channel 1 is in the list whatever the shape says. Past the two early returns, a shape with 3
// channels gives 1, 2, 3, and one with more than 4 stops at 4.
std::vector<int> shown_channels(const meter_shape::Shape& shape, bool read_multichannel) {
    std::vector<int> channels{1};
    if (shape.configuration_device == 1 && shape.configuration != 7) return channels;
    if (!read_multichannel) return channels;
    for (int k = 2; k <= 4 && k <= shape.channels; ++k) channels.push_back(k);
    return channels;
}

std::optional<Words> read_round(std::span<const int> channels) {
    return read_round(channels, measure::chosen_reads());
}

// `channels` must hold numbers from 1 up to the size of f_max_regs, because k - 1 indexes it
// directly.
std::optional<Words> read_round(std::span<const int> channels, measure::Reads reads) {
    Words words;
    if (reads == measure::Reads::blocks) {
        std::vector<block_read::Item> items;
        for (const int k : channels)
            items.push_back({f_max_regs[static_cast<std::size_t>(k - 1)], block_read::Kind::input16,
                             registers::format_int4});
        const std::vector<block_read::Result> results = block_read::read_to_failure(items);
        // Items were added in channel order, so result i belongs to channels[i]. Leaving at the
        // first error means no result behind it is touched.
        for (std::size_t i = 0; i < channels.size(); ++i) {
            if (results[i].value.is_error()) return std::nullopt;
            words.emplace_back(channels[i], static_cast<std::uint16_t>(results[i].value.number()));
        }
        return words;
    }
    for (const int k : channels) {
        const registers::Value word =
            registers::read_16_input(f_max_regs[static_cast<std::size_t>(k - 1)]);
        // One failed channel discards the words already read, so a caller never gets a partial
        // round.
        if (word.is_error()) return std::nullopt;
        words.emplace_back(k, static_cast<std::uint16_t>(word.number()));
    }
    return words;
}

}  // namespace status
