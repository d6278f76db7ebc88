/*
 * Turns successive status words into a bounded list of bit changes and writes that list as CSV.
 * compare() finds the changes against the remembered words, add() puts them on top and trim()
 * drops the oldest; add_round() runs the three in that order. csv_text() leaves its result in
 * UTF-8, so encoding is a separate step for the caller.
 */
#include "status_events.h"

#include "archive_export.h"
#include "recording.h"

namespace status_events {

QString change_text(bool raised) {
    return raised ? QStringLiteral("возникла") : QStringLiteral("исчезла");
}

QString channel_text(int channel) {
    return QStringLiteral("Канал %1").arg(channel);
}

void Log::forget(int channel) {
    if (channel >= 1 && channel <= static_cast<int>(last_.size()))
        last_[static_cast<std::size_t>(channel - 1)].reset();
}

std::vector<Event> Log::compare(std::int64_t ms,
                                std::span<const std::pair<int, std::uint16_t>> words) {
    std::vector<Event> round;
    for (const auto& [channel, word] : words) {
        // A channel outside 1 to 4 is skipped and its word is not remembered.
        if (channel < 1 || channel > static_cast<int>(last_.size())) continue;
        std::optional<std::uint16_t>& last = last_[static_cast<std::size_t>(channel - 1)];
        // With nothing remembered the word before counts as 0, which makes each lit bit an event.
        // From 5 (bits 0 and 2) to 6 (bits 1 and 2), bit 0 went and bit 1 arose, while bit 2 gives
        // nothing.
        const std::uint16_t before = last.value_or(0);
        last = word;
        for (int bit = 0; bit < shown_bits; ++bit) {
            const bool was = ((before >> bit) & 1U) != 0, is = ((word >> bit) & 1U) != 0;
            if (was != is) round.push_back({ms, channel, bit, is});
        }
    }
    return round;
}

void Log::add(std::span<const Event> round) {
    // Going backwards while pushing to the front keeps the round's order: for a, b first b goes
    // in, then a above it.
    for (auto e = round.rbegin(); e != round.rend(); ++e) events_.push_front(*e);
}

void Log::trim() {
    while (events_.size() > kept) events_.pop_back();
}

std::size_t Log::add_round(std::int64_t ms, std::span<const std::pair<int, std::uint16_t>> words) {
    const std::vector<Event> round = compare(ms, words);
    add(round);
    trim();
    return round.size();
}

std::string csv_text(const Log& log, std::span<const QString> situations) {
    std::string text;
    const auto line = [&text](std::initializer_list<std::string> cells) {
        bool first = true;
        for (const std::string& cell : cells) {
            if (!first) text += ';';
            first = false;
            text += archive_export::csv_field(cell);
        }
        text += "\r\n";
    };
    line({"Дата и время", "Канал", "Нештатная ситуация", "Событие"});
    for (const Event& e : log.events()) {
        const auto bit = static_cast<std::size_t>(e.bit);
        // A bit without a text is written as its number, so the row is not lost.
        const QString situation =
            bit < situations.size() ? situations[bit] : QString::number(e.bit);
        line({recording::time_text(e.ms), channel_text(e.channel).toStdString(),
              situation.toStdString(), change_text(e.raised).toStdString()});
    }
    return text;
}

}  // namespace status_events
