// The records of gelt-cli watch as text: line protocol's escapes and JSON's as tables, and
// whole lines of each format for a meter with an awkward name, a value the meter gave as nan
// and a meter that did not answer.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>

#include "record_formats.h"
#include "site_poll.h"

namespace {

using record_formats::Format;

// Calls the record formatters and the address list parser directly, with no process, port or meter
// behind them. The escape tests go through tables that pair an input with its exact output. The
// later tests take one answered and one silent record from a common sample and turn them into
// InfluxDB line protocol, JSON and CSV, so the three formats can be compared on the same awkward
// name and the same nan.
struct Escape {
    std::string given;
    std::string measurement, key, string;
};

TEST(WatchFormats, LineProtocolEscapesEachPartByItsOwnRules) {
    // Spaces and commas are escaped in a measurement, and the equals sign as well in a key. A
    // string is put in quotes, with only quotes and backslashes escaped. Newlines and tabs turn
    // into spaces before that, because a raw newline would end the line protocol record early.
    const Escape table[] = {
        {"plain", "plain", "plain", "\"plain\""},
        {"a b", "a\\ b", "a\\ b", "\"a b\""},
        {"a,b", "a\\,b", "a\\,b", "\"a,b\""},
        {"a=b", "a=b", "a\\=b", "\"a=b\""},
        {"say \"hi\"", "say\\ \"hi\"", "say\\ \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "back\\slash", "back\\slash", "\"back\\\\slash\""},
        {"ГЕЛТ-9ХХ узел 3", "ГЕЛТ-9ХХ\\ узел\\ 3", "ГЕЛТ-9ХХ\\ узел\\ 3", "\"ГЕЛТ-9ХХ узел 3\""},
        {"two\nlines\tand", "two\\ lines\\ and", "two\\ lines\\ and", "\"two lines and\""},
        {"", "", "", "\"\""},
    };
    for (const Escape& e : table) {
        SCOPED_TRACE(e.given);
        EXPECT_EQ(record_formats::influx_measurement(e.given), e.measurement);
        EXPECT_EQ(record_formats::influx_key(e.given), e.key);
        EXPECT_EQ(record_formats::influx_string(e.given), e.string);
    }
}

TEST(WatchFormats, JsonStringsEscapeQuotesBackslashesAndControls) {
    // The control character in the last row has no short escape in JSON, so it is written as four
    // hexadecimal digits. The length 3 counts x, the control byte and y.
    const std::pair<std::string, std::string> table[] = {
        {"Узел \"3\"", "\"Узел \\\"3\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
        {std::string("x\x01y", 3), "\"x\\u0001y\""},
    };
    for (const auto& [given, expected] : table)
        EXPECT_EQ(record_formats::json_string(given), expected);
}

TEST(WatchAddresses, ListsAndRangesInTheirOrderAndEveryBadOneRefused) {
    // The order given is kept and not sorted: "17,1-3" gives 17, 1, 2, 3.
    const std::pair<std::string, std::vector<int>> good[] = {
        {"1", {1}},     {"1,5,17", {1, 5, 17}}, {"1-5", {1, 2, 3, 4, 5}}, {"17,1-3", {17, 1, 2, 3}},
        {"247", {247}},
    };
    for (const auto& [text, list] : good) EXPECT_EQ(site_poll::addresses_of(text), list) << text;
    // The limits are 1 and 247. A repeat is refused also when it comes from a range, as in
    // "1-3,2", and so are empty items, reversed ranges and stray spaces.
    for (const char* bad : {"", "0", "248", "1,,2", "5-1", "1-", "a", "1,1", "1-3,2", "2 ", "-1"})
        EXPECT_THROW(site_poll::addresses_of(bad), std::invalid_argument) << bad;
}

struct Sample {
    site_poll::Meter meter;
    site_poll::Record answered, silent;
};

Sample sample() {
    Sample s;
    s.meter.address = 5;
    s.meter.known = true;
    s.meter.name = "Узел 3, \"в\"=1";
    s.meter.numbers = "90412/31876";
    site_poll::ChannelRecord c;
    c.channel = 2;
    // The order is that of the value rows: flow, velocity, volume plus, volume minus, their sum,
    // speed of sound, dt and half sum. The sum agrees with its parts: 1234.5625 - 0.25 =
    // 1234.3125. The nan falls on the speed of sound.
    const char* texts[] = {"12.50000",  "1.0632", "1234.5625", "-0.25",
                           "1234.3125", "nan",    "0.06278",   "81.95256"};
    for (int k = 0; k < measure::value_rows; ++k) c.values.texts[k] = QString::fromUtf8(texts[k]);
    c.values.state = 2048;
    s.answered.ms = 1'799'108'049'764;
    s.answered.meter = &s.meter;
    s.answered.answered = true;
    s.answered.channels.push_back(c);
    // The silent record has the same time and meter but no channels, so it gives a single line
    // with no channel in it.
    s.silent.ms = s.answered.ms;
    s.silent.meter = &s.meter;
    s.silent.failure = "нет ответа";
    return s;
}

TEST(WatchFormats, InfluxLinesHaveTagsInKeyOrderNumbersAndNanosecondTime) {
    const Sample s = sample();
    const auto lines = record_formats::lines(s.answered, Format::influx, false);
    ASSERT_EQ(lines.size(), 1U);
    // One unescaped space ends the tags and another the fields, so the spaces inside the name must
    // be escaped. The text 12.50000 becomes the number 12.5, the i marks the state as an integer,
    // and the milliseconds are multiplied by 1000000 to give nanoseconds.
    EXPECT_EQ(lines[0],
              "gelt_meter,address=5,channel=2,meter=90412/31876,name=Узел\\ 3\\,\\ \"в\"\\=1 "
              "answered=true,flow=12.5,velocity=1.0632,volume_plus=1234.5625,volume_minus=-0.25,"
              "volume_sum=1234.3125,dt=0.06278,half_sum=81.95256,state=2048i "
              "1799108049764000000")
        << "the nan speed of sound is left out";
    const auto silent = record_formats::lines(s.silent, Format::influx, false);
    ASSERT_EQ(silent.size(), 1U);
    EXPECT_EQ(silent[0],
              "gelt_meter,address=5,meter=90412/31876,name=Узел\\ 3\\,\\ \"в\"\\=1 "
              "answered=false,failure=\"нет ответа\" 1799108049764000000");
}

TEST(WatchFormats, JsonLinesParseAndCsvQuotesTheName) {
    const Sample s = sample();
    const auto json = record_formats::lines(s.answered, Format::jsonl, false);
    ASSERT_EQ(json.size(), 1U);
    QJsonParseError error{};
    const QJsonObject o =
        QJsonDocument::fromJson(QByteArray::fromStdString(json[0]), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json[0];
    EXPECT_EQ(o["meter"].toObject()["name"].toString(), QString::fromUtf8("Узел 3, \"в\"=1"));
    EXPECT_EQ(o["meter"].toObject()["address"].toInt(), 5);
    EXPECT_EQ(o["channel"].toInt(), 2);
    EXPECT_DOUBLE_EQ(o["flow"].toDouble(), 12.5);
    // JSON has no nan, so the value is null here, where line protocol leaves the field out and CSV
    // keeps the text.
    EXPECT_TRUE(o["sound_speed"].isNull());
    EXPECT_EQ(o["state"].toInt(), 2048);
    // Parsed back to milliseconds rather than compared as text, so the check does not depend on
    // how the time zone is written.
    EXPECT_EQ(QDateTime::fromString(o["time"].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch(),
              s.answered.ms);
    const auto silent = record_formats::lines(s.silent, Format::jsonl, false);
    ASSERT_EQ(silent.size(), 1U);
    const QJsonObject f = QJsonDocument::fromJson(QByteArray::fromStdString(silent[0])).object();
    // The default is true, so a record without this key fails the check too.
    EXPECT_FALSE(f["answered"].toBool(true));
    EXPECT_EQ(f["failure"].toString(), QString::fromUtf8("нет ответа"));

    const auto csv = record_formats::lines(s.answered, Format::csv, false);
    ASSERT_EQ(csv.size(), 1U);
    // The comparison starts at the first semicolon, which leaves the first cell out. The name is
    // quoted with its inner quotes doubled, and the figures keep their text, 12.50000 and not
    // 12.5.
    EXPECT_EQ(csv[0].substr(csv[0].find(';')),
              ";90412/31876;\"Узел 3, \"\"в\"\"=1\";5;2;12.50000;1.0632;1234.5625;-0.25;"
              "1234.3125;nan;0.06278;81.95256;2048;Норма");
    const std::string header = record_formats::csv_header(false);
    // Counting semicolons compares the numbers of columns only while no cell holds one; the
    // sample's name has a comma and quotes but no semicolon.
    EXPECT_EQ(std::count(header.begin(), header.end(), ';'),
              std::count(csv[0].begin(), csv[0].end(), ';'))
        << "a cell for every column";
}

}  // namespace
