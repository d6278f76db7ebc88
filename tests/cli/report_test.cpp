// gelt-cli report as a process against the virtual meter, with no display: the PDF it writes
// holds the meter's identity, the values it read and the differences from a file "как было",
// and the meter is only read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <string>
#include <vector>

#include "cli_process.h"
#include "gelt_sim.h"
#include "pdf_text.h"

namespace {

using cli_test::Outcome;
using test_support::line_with;
using test_support::pdf_text;
using ::testing::HasSubstr;

constexpr int rts_reg = 400003;  // "Сист. настр." / "RTS, мс"

TEST(Report, ThePdfHoldsTheMeterItsValuesAndTheDifferencesFromTheFileGiven) {
    gelt::sim::Meter meter;
    meter.freeze(true);
    meter.set_device_name("ГЕЛТ-4");
    meter.set(rts_reg, 75);
    meter.set_float(349579, 12.5F);  // the flow rate of channel 2
    const QTemporaryDir dir;
    const std::string before = dir.filePath(QStringLiteral("before.json")).toStdString();
    const std::string pdf = dir.filePath(QStringLiteral("report.pdf")).toStdString();

    Outcome o = cli_test::run({"--port", meter.port(), "config", "read", "-o", before});
    ASSERT_EQ(o.status, 0) << o.err;
    meter.set(rts_reg, 90);
    meter.clear_logs();
    // No display, and no platform named: the program takes the offscreen one itself.
    o = cli_test::run({"--port", meter.port(), "report", "-o", pdf, "--before", before},
                      cli_test::with_environment({"QT_QPA_PLATFORM=", "DISPLAY="}));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_THAT(o.out, ::testing::MatchesRegex("Страниц: [0-9]+, не прочитано: 0\n"));
    EXPECT_TRUE(meter.write_log().empty());

    const std::string text = pdf_text(pdf);
    EXPECT_THAT(text, HasSubstr("Сервисный отчёт"));
    EXPECT_THAT(text, HasSubstr("ГЕЛТ-4, адрес 1"));
    EXPECT_THAT(text, HasSubstr("gelt-cli"));
    EXPECT_NE(line_with(text, {"Имя прибора", "ГЕЛТ-4"}), "");
    EXPECT_NE(line_with(text, {"COM-порт", meter.port()}), "");
    EXPECT_NE(line_with(text, {"Транзакций"}), "") << "its own exchanges are counted";
    EXPECT_NE(line_with(text, {"Расход, м3/ч", "12.50000"}), "");
    EXPECT_NE(line_with(text, {"RTS, мс", "75", "90", "изменено"}), "");
    EXPECT_NE(line_with(text, {"RTS, мс", "90"}), "") << "the configuration as read";
    EXPECT_NE(line_with(text, {". Диагностика"}), "");
    EXPECT_NE(line_with(text, {"Заключение: "}), "") << "the verdict of its own round";
}

// Over a network port the connection section names the port as typed and its kind, and shows
// no speed as if it applied.
TEST(Report, TheConnectionOfANetworkPortNamesItAsTypedWithNoSpeed) {
    gelt::sim::Options options;
    options.transport = gelt::sim::Transport::mbtcp;
    gelt::sim::Meter meter(options);
    meter.freeze(true);
    const QTemporaryDir dir;
    const std::string pdf = dir.filePath(QStringLiteral("report.pdf")).toStdString();
    const std::string port = "mbtcp://" + meter.port();
    const Outcome o = cli_test::run({"--port", port, "report", "-o", pdf});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string text = pdf_text(pdf);
    EXPECT_NE(line_with(text, {"COM-порт", port}), "") << text;
    EXPECT_NE(line_with(text, {"Вид порта", "Modbus TCP"}), "");
    EXPECT_NE(line_with(text, {"Скорость обмена, бит/с", "—"}), "");
    EXPECT_EQ(line_with(text, {"Скорость обмена, бит/с", "19200"}), "");
    EXPECT_TRUE(meter.write_log().empty());
}

// A reference that cannot be taken ends the command before the meter is asked anything.
TEST(Report, AReferenceThatCannotBeReadIsToldBeforeTheMeterIsRead) {
    gelt::sim::Meter meter;
    meter.freeze(true);
    meter.clear_logs();
    const QTemporaryDir dir;
    const std::string pdf = dir.filePath(QStringLiteral("report.pdf")).toStdString();
    const std::string missing = dir.filePath(QStringLiteral("none.json")).toStdString();
    const Outcome o =
        cli_test::run({"--port", meter.port(), "report", "-o", pdf, "--reference", missing});
    EXPECT_EQ(o.status, 2);
    EXPECT_THAT(o.err, HasSubstr(missing));
    EXPECT_TRUE(meter.request_log().empty());
}

}  // namespace
