// gelt-cli health as a process against the virtual meter: its JSON parses and holds every
// shown channel's rows and the verdict, the exit status follows the verdict, a reference kept
// and compared round-trips, bad options and files end it before the meter is read, and the
// meter is only read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <set>
#include <string>

#include "cli_process.h"
#include "gelt_sim.h"

namespace {

using cli_test::Outcome;
using ::testing::HasSubstr;

// The whole standard output must be one JSON document, since stray text around it is a parse
// error. The check is an EXPECT because ASSERT cannot be used in a function that returns a value;
// after a failure the caller gets an empty object.
QJsonObject json_of(const Outcome& o) {
    QJsonParseError error{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(o.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << o.out;
    return d.object();
}

// The exit status that belongs to the verdict: 0 for normal and maintenance, 1 for any other name,
// a missing one included.
int expected_status(const QJsonObject& health) {
    const QString state = health["verdict"].toObject()["name"].toString();
    return state == "normal" || state == "maintenance" ? 0 : 1;
}

// The first row with this channel and check name. Without one the result is an empty object whose
// strings read as empty, so a state compared with "F" or "normal" cannot match by accident.
QJsonObject row_of(const QJsonObject& health, int channel, const char* check) {
    for (const QJsonValue r : health["rows"].toArray())
        if (r["channel"].toInt() == channel && r["check"].toString() == QString::fromUtf8(check))
            return r.toObject();
    return {};
}

TEST(Health, JsonHoldsEveryShownChannelAndTheStatusFollowsTheVerdict) {
    gelt::sim::Meter meter;
    meter.clear_logs();
    // The meter is not frozen yet, so either verdict status is accepted here; it is tied to the
    // JSON's own verdict further down.
    Outcome o = cli_test::run({"--port", meter.port(), "health", "--seconds", "1", "--json"});
    ASSERT_TRUE(o.status == 0 || o.status == 1) << o.err;
    const QJsonObject health = json_of(o);
    EXPECT_EQ(health["format"].toString(), "gelt-cli-health");
    EXPECT_EQ(health["version"].toInt(), 1);
    EXPECT_GE(health["rounds"].toInt(), 1);
    EXPECT_EQ(health["device"].toObject()["channels"].toInt(), 4);
    std::set<int> channels;
    for (const QJsonValue r : health["rows"].toArray()) {
        channels.insert(r["channel"].toInt());
        EXPECT_FALSE(r["limit"].toString().isEmpty()) << r["check"].toString().toStdString();
        EXPECT_FALSE(r["why"].toString().contains("не прочитано"))
            << "every figure a round needs is read: " << r["check"].toString().toStdString();
        EXPECT_NE(r["figure"].toString(), "—") << r["check"].toString().toStdString();
    }
    // Equality checks both ways: all four channels have rows, and no row carries another number. A
    // row without a channel would read as 0 and fail.
    EXPECT_EQ(channels, (std::set<int>{1, 2, 3, 4}));
    EXPECT_EQ(o.status, expected_status(health));
    // The key has to be present with the value null. A missing key reads as undefined, for which
    // isNull() is false.
    EXPECT_TRUE(health["zero"].isNull());
    EXPECT_TRUE(health["reference"].isNull());

    // No signal on channel 2: a failure there, and the verdict is it.
    meter.freeze(true);
    // The state words start at 316493 for channel 1, so 316494 is channel 2's.
    meter.set(316494, 0x0001);
    o = cli_test::run({"--port", meter.port(), "health", "--seconds", "1", "--json", "--zero"});
    EXPECT_EQ(o.status, 1) << o.err;
    const QJsonObject failed = json_of(o);
    EXPECT_EQ(failed["verdict"].toObject()["name"].toString(), "failure");
    EXPECT_EQ(row_of(failed, 2, "Нет УЗС")["state"].toObject()["letter"].toString(), "F");
    EXPECT_EQ(row_of(failed, 1, "Нет УЗС")["state"].toObject()["name"].toString(), "normal");
    // This run was given --zero, so the field that was null before now holds four entries, as many
    // as the meter has channels.
    EXPECT_EQ(failed["zero"].toArray().size(), 4);
    // The verdict names the rows that set it by their index in "rows". The size is asserted first
    // because setting[0] is then used as that index.
    const QJsonArray setting = failed["verdict"].toObject()["setting"].toArray();
    ASSERT_EQ(setting.size(), 1);
    EXPECT_EQ(failed["rows"].toArray().at(setting[0].toInt()).toObject()["channel"].toInt(), 2);

    // The lines: one per row and the verdict last.
    o = cli_test::run({"--port", meter.port(), "health", "--seconds", "1"});
    EXPECT_EQ(o.status, 1);
    const std::vector<std::string> lines = cli_test::lines(o.out);
    ASSERT_FALSE(lines.empty());
    // The fields are separated by tabs: the verdict's label, the state with its letter, then the
    // channel and check that caused it. The prefix ends in a tab, so a further field may follow.
    EXPECT_THAT(lines.back(), ::testing::StartsWith("Итог\tОтказ (F)\tканал 2: Нет УЗС\t"));
    EXPECT_TRUE(meter.write_log().empty());
}

TEST(Health, AReferenceKeptIsComparedAndBadInputEndsItBeforeTheMeterIsRead) {
    gelt::sim::Meter meter;
    // Frozen so that the run that saves the reference and the run that compares with it see the
    // same values.
    meter.freeze(true);
    const QTemporaryDir dir;
    const std::string reference = dir.filePath(QStringLiteral("ref.json")).toStdString();
    Outcome o = cli_test::run(
        {"--port", meter.port(), "health", "--seconds", "1", "--save-reference", reference});
    ASSERT_TRUE(o.status == 0 || o.status == 1) << o.err;
    o = cli_test::run(
        {"--port", meter.port(), "health", "--seconds", "1", "--json", "--reference", reference});
    ASSERT_TRUE(o.status == 0 || o.status == 1) << o.err;
    EXPECT_EQ(o.err, "");
    const QJsonObject health = json_of(o);
    EXPECT_FALSE(health["reference"].toObject()["other_meter"].toBool());
    // Over four channels, more than 20 comparisons means more than five a channel on average.
    EXPECT_GT(health["reference"].toObject()["compared"].toInt(), 20);
    const QJsonObject speed = row_of(health, 1, "Скорость УЗС / табл.");
    EXPECT_NEAR(speed["drift_pct"].toDouble(), 0, 0.01) << "a frozen meter does not drift";
    // The value has passed through the saved file, so the tight tolerance also checks that writing
    // and reading it lose no precision that matters.
    EXPECT_NEAR(speed["reference"].toDouble(), speed["value"].toDouble(), 1e-9);

    // The two runs above did read the meter; without clearing, the empty request log expected at
    // the end could not hold.
    meter.clear_logs();
    const std::string missing = dir.filePath(QStringLiteral("none.json")).toStdString();
    struct Bad {
        std::vector<std::string> args;
        const char* message;
    };
    // 0 and 3601 are refused with the value repeated in the message, while the runs above were
    // accepted with 1. The missing file has a valid path in a folder that exists, so only its
    // absence is at fault.
    const std::vector<Bad> bad{
        {{"--seconds", "0"}, "неверное время опроса: 0"},
        {{"--seconds", "3601"}, "неверное время опроса: 3601"},
        {{"--reference", missing}, "Не удалось открыть файл"},
    };
    for (const Bad& b : bad) {
        std::vector<std::string> args{"--port", meter.port(), "health"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        o = cli_test::run(args);
        // Status 2 keeps refused input apart from 1, which reports a bad verdict, and the empty
        // output shows that no partial report was printed.
        EXPECT_EQ(o.status, 2) << b.message;
        EXPECT_THAT(o.err, HasSubstr(b.message));
        EXPECT_EQ(o.out, "");
    }
    EXPECT_TRUE(meter.request_log().empty()) << "nothing was asked of the meter";
    EXPECT_TRUE(meter.write_log().empty());
}

}  // namespace
