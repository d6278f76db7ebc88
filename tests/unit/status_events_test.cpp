// The status tab's events: which changes of the words become events, in which order, how many
// are kept, and the CSV they are saved as.
#include "status_events.h"

#include <gtest/gtest.h>

#include <QString>
#include <utility>
#include <vector>

#include "archive_export.h"

namespace {

using status_events::Event;
using status_events::Log;
using Words = std::vector<std::pair<int, std::uint16_t>>;

std::vector<Event> newest_first(const Log& log) {
    return {log.events().begin(), log.events().end()};
}

TEST(StatusEvents, TheFirstRoundsLitBitsAndEveryLaterChangeAreEventsNewestFirst) {
    Log log;
    // Bits 12 to 15 stand for nothing the tab shows.
    EXPECT_EQ(log.add_round(100, Words{{1, 0x0005}, {2, 0xF000}, {3, 0}}), 2U);
    EXPECT_EQ(newest_first(log), (std::vector<Event>{{100, 1, 0, true}, {100, 1, 2, true}}));

    EXPECT_EQ(log.add_round(200, Words{{1, 0x0005}, {2, 0xF000}, {3, 0}}), 0U) << "no change";
    // Set and cleared between two rounds, on two channels at once.
    EXPECT_EQ(log.add_round(300, Words{{1, 0x0004}, {2, 0xF800}, {3, 0}}), 2U);
    EXPECT_EQ(newest_first(log),
              (std::vector<Event>{
                  {300, 1, 0, false}, {300, 2, 11, true}, {100, 1, 0, true}, {100, 1, 2, true}}));

    // A new poll compares with nothing: what is lit is an event again.
    log.restart();
    EXPECT_EQ(log.add_round(400, Words{{1, 0x0004}}), 1U);
    EXPECT_EQ(log.events().front(), (Event{400, 1, 2, true}));
    // A channel shown again after it was hidden starts afresh too; the others do not.
    log.add_round(500, Words{{1, 0x0004}, {2, 0x0001}});
    log.forget(2);
    EXPECT_EQ(log.add_round(600, Words{{1, 0x0004}, {2, 0x0001}}), 1U);
    EXPECT_EQ(log.events().front(), (Event{600, 2, 0, true}));
}

TEST(StatusEvents, TheLogKeepsTheNewestThousand) {
    Log log;
    for (int round = 0; round < 700; ++round)
        log.add_round(round, Words{{1, static_cast<std::uint16_t>(round % 2 ? 0x0003 : 0)}});
    ASSERT_EQ(log.events().size(), status_events::kept);
    EXPECT_EQ(log.events().front(), (Event{699, 1, 0, true}));
    EXPECT_EQ(log.events().back(), (Event{200, 1, 1, false})) << "rounds 1 to 199 are gone";
}

TEST(StatusEvents, TheCsvIsTheListAsShownInTheArchiveEncoding) {
    Log log;
    log.add_round(0, Words{{1, 0x0001}});
    log.add_round(0, Words{{1, 0x0100}});
    const QString situations[] = {"Нет УЗС в канале", "b1", "b2",  "b3", "b4", "b5", "b6", "b7",
                                  "Q > Qмакс",        "b9", "b10", "b11"};
    const std::string text = status_events::csv_text(log, situations);
    const auto time = text.substr(text.find("\r\n") + 2, 21);
    EXPECT_EQ(text, "Дата и время;Канал;Нештатная ситуация;Событие\r\n" + time +
                        ";Канал 1;Нет УЗС в канале;исчезла\r\n" + time +
                        ";Канал 1;Q > Qмакс;возникла\r\n" + time +
                        ";Канал 1;Нет УЗС в канале;возникла\r\n");
    EXPECT_NO_THROW(archive_export::to_cp1251(text));
}

}  // namespace
