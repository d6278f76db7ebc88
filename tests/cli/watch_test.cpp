// gelt-cli watch as a process against a multi-drop virtual line: every value of every meter
// and channel is the meter's own, a meter that stops answering gets its records and comes
// back while the others go on, a port that goes away is opened again, SIGTERM ends it after
// the round with exit status 0, and nothing is written to any meter.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <bit>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "cli_process.h"
#include "gelt_sim.h"

namespace {

// Runs watch as a child process against simulated lines and checks its JSON records against the
// registers of the meters they name. Runs with a set number of rounds are checked after they end,
// with the meters frozen so that the registers can still be compared. Open-ended runs are followed
// through their output: a fault is injected once the expected records have appeared, and a signal
// ends the run. A line that does not parse fails the test and is returned as an empty object, so
// the checks after it see default values.
QJsonObject object_of(const std::string& line) {
    QJsonParseError error{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    return d.object();
}

// Reinterprets the register pair's 32 bits as a float instead of converting the number: 0x3F800000
// is 1.0.
float float_at(gelt::sim::Slave& s, int reference) {
    return std::bit_cast<float>(s.get32(reference));
}

// A volume as the meter holds it: the whole part, then the fraction.
double volume_at(gelt::sim::Slave& s, int reference) {
    // The cast keeps a negative whole part negative: 0xFFFFFFFF with a fraction of -0.25 gives
    // -1.25. Adding in double keeps the fraction of a large volume, which a float would round
    // away.
    return static_cast<std::int32_t>(s.get32(reference)) + double{float_at(s, reference + 2)};
}

// Each value of a record against the meter's registers, to the decimals shown.
void expect_meters_values(gelt::sim::Slave& s, const QJsonObject& r) {
    const int k = r["channel"].toInt() - 1;
    // A record without a channel gives -1 here and would lead to another value's registers. The
    // assertion leaves this helper only; the calling test goes on.
    ASSERT_GE(k, 0);
    // Floats step by two registers a channel and volumes by four, so channel 2 has its flow at
    // 349579 and its volume plus at 432933. The meter's sum is worked out here from the two
    // volumes.
    const struct {
        const char* key;
        double expected;
    } table[] = {
        {"flow", float_at(s, 349577 + 2 * k)},
        {"velocity", float_at(s, 349553 + 2 * k)},
        {"sound_speed", float_at(s, 349545 + 2 * k)},
        {"dt", float_at(s, 349473 + 2 * k)},
        {"half_sum", float_at(s, 349481 + 2 * k)},
        {"volume_plus", volume_at(s, 432929 + 4 * k)},
        {"volume_minus", volume_at(s, 432945 + 4 * k)},
        {"volume_sum", volume_at(s, 432929 + 4 * k) + volume_at(s, 432945 + 4 * k)},
    };
    // A missing or null value reads as 0, so it fails unless the register is itself within the
    // tolerance of 0.
    for (const auto& v : table) EXPECT_NEAR(r[v.key].toDouble(), v.expected, 1e-4) << v.key;
    EXPECT_EQ(r["state"].toInt(), s.get(316493 + k));
}

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    // The search goes on one character after each match, so overlapping matches count as well:
    // "aa" is found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

gelt::sim::Options line_of(std::vector<int> addresses) {
    gelt::sim::Options options;
    options.slaves = std::move(addresses);
    return options;
}

// The same checks for each kind of port, with the scheme put before the simulator's port. A failed
// assertion ends this function only, so the caller still tries the remaining transports.
void every_meter_gives_its_own_values(const gelt::sim::Options& options,
                                      const std::string& scheme) {
    gelt::sim::Meter line(options);
    line.slave(1).set_device_name("Узел 1");
    line.slave(5).set_device_name("Узел 5");
    for (const int a : {1, 5}) line.slave(a).freeze(true);
    // Done after the names are set, so that the write logs at the end speak of the watch run
    // alone.
    line.clear_logs();
    const cli_test::Outcome o =
        cli_test::run({"--port", scheme + line.port(), "watch", "--count", "2", "--address", "1,5",
                       "--format", "jsonl", "--interval", "0"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> lines = cli_test::lines(o.out);
    // 2 rounds of 2 meters with 4 channels make 16 records.
    ASSERT_EQ(lines.size(), 16U) << o.out;
    std::map<std::pair<int, int>, int> seen;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QJsonObject r = object_of(lines[i]);
        const QJsonObject meter = r["meter"].toObject();
        const int address = meter["address"].toInt();
        SCOPED_TRACE(lines[i]);
        // A round is 8 records, the first four from meter 1 and the next four from meter 5. Record
        // 13, for example, has 13 % 8 = 5 and so belongs to meter 5, and 13 % 4 + 1 gives its
        // channel 2.
        EXPECT_EQ(address, i % 8 < 4 ? 1 : 5) << "the meters in turn, channel by channel";
        EXPECT_EQ(r["channel"].toInt(), static_cast<int>(i % 4) + 1);
        EXPECT_TRUE(r["answered"].toBool());
        EXPECT_EQ(meter["name"].toString(), QString::fromUtf8(address == 1 ? "Узел 1" : "Узел 5"));
        EXPECT_EQ(meter["numbers"].toString(), "90412/31876");
        EXPECT_TRUE(QDateTime::fromString(r["time"].toString(), Qt::ISODateWithMs).isValid());
        expect_meters_values(line.slave(address), r);
        ++seen[{address, r["channel"].toInt()}];
    }
    EXPECT_EQ(seen.size(), 8U);
    // The meters must differ in their registers, or a program that read one meter twice would pass
    // the comparisons above.
    for (int k = 0; k < 4; ++k) {
        EXPECT_NE(line.slave(1).get32(349577 + 2 * k), line.slave(5).get32(349577 + 2 * k))
            << "each meter its own flow, channel " << k + 1;
        EXPECT_NE(volume_at(line.slave(1), 432929 + 4 * k),
                  volume_at(line.slave(5), 432929 + 4 * k))
            << "and its own volume";
    }
    EXPECT_TRUE(line.slave(1).write_log().empty());
    EXPECT_TRUE(line.slave(5).write_log().empty());
}

// On a serial line and through both kinds of network port (the names read through the link).
TEST(Watch, EveryMeterOfTheLineGivesItsOwnValuesAndNothingIsWritten) {
    for (const auto& [transport, scheme] :
         {std::pair{gelt::sim::Transport::pty, ""}, std::pair{gelt::sim::Transport::tcp, "tcp://"},
          std::pair{gelt::sim::Transport::mbtcp, "mbtcp://"}}) {
        SCOPED_TRACE(scheme);
        gelt::sim::Options options = line_of({1, 5});
        options.transport = transport;
        every_meter_gives_its_own_values(options, scheme);
    }
}

TEST(Watch, ASilentMeterIsRetriedWhileTheOthersGoOnAndSigtermEndsTheRound) {
    gelt::sim::Meter line(line_of({1, 5}));
    // No --count is given, so the run goes on until the signal. The short timeout keeps the silent
    // rounds quick.
    cli_test::Process watch({"--port", line.port(), "--timeout", "0.2", "watch", "--address", "1,5",
                             "--format", "jsonl", "--interval", "0"});
    // These are pieces of the raw output and depend on the order of the keys: an answered record
    // has the channel right after the meter, a silent one has "answered" there. Channel 4 is the
    // last of a meter's turn, so seeing it means the turn was complete.
    const std::string silent = "\"address\":5},\"answered\":false";
    const std::string meter5 = "\"address\":5},\"channel\":4";
    const std::string meter1 = "\"address\":1},\"channel\":4";
    ASSERT_TRUE(watch.wait_for_output(meter5)) << watch.output() << watch.error();
    line.slave(5).inject_fault(gelt::sim::Fault::no_answer, 1'000'000);
    ASSERT_TRUE(watch.wait_for_output(silent, 3)) << watch.output() << watch.error();
    // Marks how much had been printed while meter 5 was silent; the search for its return starts
    // here, so its records from before the fault do not count.
    const std::size_t before = watch.output().size();
    line.slave(5).inject_fault(gelt::sim::Fault::none);
    ASSERT_TRUE(watch.wait_for_output(meter5, 2)) << watch.output() << watch.error();
    watch.signal(SIGTERM);
    const cli_test::Outcome o = watch.finish();
    EXPECT_EQ(o.status, 0) << o.err;

    const std::vector<std::string> lines = cli_test::lines(o.out);
    ASSERT_FALSE(lines.empty());
    int failures = 0;
    bool meter1_between = false;
    for (const std::string& l : lines) {
        const QJsonObject r = object_of(l);
        if (!r["answered"].toBool()) {
            ++failures;
            EXPECT_EQ(r["meter"].toObject()["address"].toInt(), 5) << l;
            EXPECT_FALSE(r["failure"].toString().isEmpty()) << l;
        } else if (failures > 0 && failures < 3 && r["meter"].toObject()["address"].toInt() == 1) {
            meter1_between = true;
        }
    }
    // At least three and not exactly three, as further silent rounds may pass before the fault is
    // lifted.
    EXPECT_GE(failures, 3);
    EXPECT_TRUE(meter1_between) << "meter 1 is read between meter 5's silent rounds";
    EXPECT_NE(o.out.find(meter5, before), std::string::npos) << "meter 5 came back";
    const QJsonObject last = object_of(lines.back());
    // Meter 5 is the last in the address list, so a round that was finished after the signal ends
    // with it, either with its fourth channel or with a failure record.
    EXPECT_EQ(last["meter"].toObject()["address"].toInt(), 5) << "the round under way ends whole";
    EXPECT_TRUE(!last["answered"].toBool() || last["channel"].toInt() == 4) << lines.back();
    EXPECT_NE(o.out.find(meter1), std::string::npos);
    EXPECT_TRUE(line.slave(1).write_log().empty());
    EXPECT_TRUE(line.slave(5).write_log().empty());
}

TEST(Watch, APortThatWentAwayIsOpenedAgainAtTheNextRound) {
    // Declared before the meter and so destroyed after it: the folder that holds the link is there
    // for as long as the meter is.
    const QTemporaryDir dir;
    gelt::sim::Options options;
    options.link = dir.filePath("ttyGELT").toStdString();
    gelt::sim::Meter meter(options);
    cli_test::Process watch({"--port", meter.path(), "--timeout", "0.2", "watch", "--format",
                             "jsonl", "--interval", "0"});
    const std::string answered = "\"address\":1},\"channel\":1";
    ASSERT_TRUE(watch.wait_for_output(answered)) << watch.error();
    meter.inject_fault(gelt::sim::Fault::hangup);
    ASSERT_TRUE(watch.wait_for_output("\"answered\":false")) << watch.output() << watch.error();
    // The first failure divides the output into the part before the hangup showed and the part
    // after it.
    const std::size_t at = watch.output().find("\"answered\":false");
    // Asks for one more answered record than were printed before the failure: with 4 before it,
    // the fifth has to come after the port was opened again.
    ASSERT_TRUE(
        watch.wait_for_output(answered, occurrences(watch.output().substr(0, at), answered) + 1))
        << watch.output() << watch.error();
    // Ended with SIGINT here, where the test above uses SIGTERM; both must give status 0.
    watch.signal(SIGINT);
    const cli_test::Outcome o = watch.finish();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(answered, at), std::string::npos) << "answered again after the hangup";
    EXPECT_TRUE(meter.write_log().empty());
}

// --health: each channel's state is its own, with the reason, and the figures are there.
TEST(Watch, HealthGivesEachChannelItsOwnStateAndReasons) {
    gelt::sim::Meter meter;
    meter.freeze(true);
    // The state registers begin at 316493 with one for each channel, so this is channel 2's.
    meter.set(316494, 0x0001);  // no signal on channel 2
    const cli_test::Outcome o = cli_test::run(
        {"--port", meter.port(), "watch", "--count", "1", "--health", "--format", "jsonl"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<std::string> lines = cli_test::lines(o.out);
    ASSERT_EQ(lines.size(), 4U) << o.out;
    // Goes through the rows for the check of that name. A record without rows gives an empty array
    // and so false.
    const auto has_no_signal = [](const QJsonObject& health) {
        for (const QJsonValue row : health["rows"].toArray())
            if (row["check"].toString() == QString::fromUtf8("Нет УЗС")) return true;
        return false;
    };
    for (const std::string& l : lines) {
        const QJsonObject r = object_of(l);
        const QJsonObject health = r["health"].toObject();
        SCOPED_TRACE(l);
        // The verdict is for the meter as a whole, so one failed channel makes it a failure in all
        // four records, while the state below belongs to the record's own channel.
        EXPECT_EQ(health["verdict"].toString(), "failure");
        EXPECT_TRUE(health["figures"].toObject()["gain"].isDouble());
        if (r["channel"].toInt() == 2) {
            EXPECT_EQ(health["state"].toString(), "failure");
            EXPECT_EQ(health["letter"].toString(), "F");
            EXPECT_TRUE(has_no_signal(health));
        } else {
            // The other channels need only not be failures; another state is accepted for them.
            EXPECT_NE(health["state"].toString(), "failure");
            EXPECT_FALSE(has_no_signal(health));
        }
    }
    EXPECT_TRUE(meter.write_log().empty());
}

TEST(Watch, BadOptionsEndItBeforeThePortIsOpened) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } table[] = {
        {{"--address", "0,5"}, "неверный список адресов"},
        {{"--address", "1,1"}, "указан дважды"},
        {{"--interval", "-1"}, "неверный интервал опроса"},
        {{"--format", "xml"}, "неизвестный формат"},
        {{"--count", "0"}, "неверное число опросов"},
    };
    for (const auto& t : table) {
        // The port does not exist, so a program that opened it first would complain about the port
        // instead of the option.
        std::vector<std::string> args{"--port", "/nonexistent/port", "watch"};
        args.insert(args.end(), t.args.begin(), t.args.end());
        const cli_test::Outcome o = cli_test::run(args);
        EXPECT_EQ(o.status, 2) << t.message;
        // The message is what tells the cases apart, as the status is the same for each. It is
        // looked for as part of the error text, so the words around it may change.
        EXPECT_NE(o.err.find(t.message), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
    }
}

}  // namespace
