// The events of the status tab: every change of an abnormal-situation bit that its poll sees,
// with the PC's time of the round that saw it. A poll starts from nothing, so the bits lit at
// its first round are events too ("возникла"); a bit that changes while no poll runs is seen
// by the next poll's first round, or not at all when it changed back meanwhile. The log keeps
// the newest `kept` events. No widgets: the tab shows the log and saves it as CSV, in the
// encoding, separator and line ends of the archive export; docs/recording.md describes the
// columns.
#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace status_events {

inline constexpr int shown_bits = 12;  // bits 12 to 15 stand for no situation
inline constexpr std::size_t kept = 1000;

struct Event {
    std::int64_t ms;  // the PC's time of the round that saw it
    int channel;      // 1 to 4
    int bit;          // 0 to 11: the situation
    bool raised;      // the situation arose (true) or went (false)
    bool operator==(const Event&) const = default;
};

// "возникла" or "исчезла".
QString change_text(bool raised);
// "Канал k".
QString channel_text(int channel);

class Log {
  public:
    // A new poll: the next round is compared with nothing.
    void restart() { last_ = {}; }
    // Channel `channel` is compared with nothing at its next round (it was not shown).
    void forget(int channel);

    // The words a round read, channel by channel; each change against the round before (or,
    // in a poll's first round, each lit bit) is an event. Returns the round's events in
    // channel and bit order, and remembers the words; add() takes them into the log.
    std::vector<Event> compare(std::int64_t ms,
                               std::span<const std::pair<int, std::uint16_t>> words);
    // Puts a round's events at the top, in their order; trim() then lets the oldest beyond
    // `kept` go.
    void add(std::span<const Event> round);
    void trim();
    // Both at once; returns how many events the round made.
    std::size_t add_round(std::int64_t ms, std::span<const std::pair<int, std::uint16_t>> words);

    // Newest first; a round's own events in channel and bit order.
    const std::deque<Event>& events() const { return events_; }

  private:
    std::array<std::optional<std::uint16_t>, 4> last_{};
    std::deque<Event> events_;
};

// The log as the list shows it, newest first, as CSV text (UTF-8; archive_export::to_cp1251
// encodes it): "Дата и время", "Канал", "Нештатная ситуация", "Событие". `situations` holds
// the text of each bit.
std::string csv_text(const Log& log, std::span<const QString> situations);

}  // namespace status_events
