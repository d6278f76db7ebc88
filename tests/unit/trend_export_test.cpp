// The trend's history as text: a kept value, and the CSV of a window.
#include "trend_export.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using trend::Series;
using trend::Time;

const Time t0 = Time{} + 1h;

TEST(TrendExport, AKeptValueHasTheTabsDecimalsAsFarAsItsDigitsGo) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {12.5f, "12.50000"},       {-3.0f, "-3.00000"},
        {0.0f, "0.00000"},         {0.125f, "0.12500"},
        {1234.5678f, "1234.568"},  {-98765.43f, "-98765.43"},
        {12345678.0f, "12345678"}, {std::numeric_limits<float>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(trend::value_text(c.value), c.text) << c.text;
}

// The window's slots oldest first, each at the time of its first value, with a channel's
// cells empty where it had no value; the level is the window's.
TEST(TrendExport, TheCsvHasARowPerSlotOfTheWindowWithEachChannelsRange) {
    Series one, two;
    one.add(t0 - 1s, 9.0);  // before the window
    one.add(t0, 1.0);
    one.add(t0 + 20ms, 3.0);  // the same 100 ms slot
    one.add(t0 + 50ms, 2.0);
    two.add(t0 + 30ms, 7.0);
    one.add(t0 + 1s, 4.0);  // a slot channel 2 has nothing in
    const trend::ExportLine lines[] = {{1, &one}, {3, &two}};
    // t0 is the PC's 01/02/24 10:00:00.000 in local time.
    const QDateTime ten = QDateTime(QDate(2024, 2, 1), QTime(10, 0));
    const std::int64_t ten_ms = ten.toMSecsSinceEpoch();
    const std::string text =
        trend::csv_text(lines, QStringLiteral("Расход, м3/ч"), t0 - 500ms, t0 + 2s, ten_ms + 2000);
    EXPECT_EQ(text,
              "Дата и время;"
              "Канал 1: Расход, м3/ч;Канал 1: Расход, м3/ч, мин;Канал 1: Расход, м3/ч, макс;"
              "Канал 3: Расход, м3/ч;Канал 3: Расход, м3/ч, мин;Канал 3: Расход, м3/ч, макс\r\n"
              "01/02/24 10:00:00.000;2.00000;1.00000;3.00000;7.00000;7.00000;7.00000\r\n"
              "01/02/24 10:00:01.000;4.00000;4.00000;4.00000;;;\r\n");

    // A day's window takes the day's 30 s slots.
    const std::string day = trend::csv_text(lines, QStringLiteral("Расход, м3/ч"), t0 - 23h,
                                            t0 + 1h, ten_ms + 3'600'000);
    EXPECT_EQ(day.substr(day.find("\r\n") + 2),
              "01/02/24 09:59:59.000;9.00000;9.00000;9.00000;;;\r\n"
              "01/02/24 10:00:00.000;4.00000;1.00000;4.00000;7.00000;7.00000;7.00000\r\n");
}

}  // namespace
