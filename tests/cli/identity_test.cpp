// Who the meter is, against the virtual meter through gelt-cli: what the meter did not say is
// never shown or stored as a default's value; its two numbers are in the file's header, the
// report and the change log; and the report lists the visit's writes from the change log,
// those of another meter of the same name left out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "change_log.h"
#include "cli_process.h"
#include "gelt_sim.h"
#include "pdf_text.h"

namespace {

using cli_test::Outcome;
using test_support::line_with;
using test_support::pdf_text;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int rts_reg = 400003;  // "Сист. настр." / "RTS, мс"
constexpr int configuration_reg = 300028;
constexpr int configuration_device_reg = 400079;
constexpr const char* numbers = "90412/31876";  // the virtual meter's own (332771, 332773)

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Identity : public ::testing::Test {
  protected:
    Identity() {
        meter.freeze(true);
        meter.set_device_name("ГЕЛТ-4");
    }
    // gelt-cli on the meter with a change log of this test's own.
    Outcome cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", meter.port(), "--timeout", "0.2"});
        return cli_test::run(std::move(args), cli_test::with_environment(
                                                  {"XDG_DATA_HOME=" + dir.path().toStdString()}));
    }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    std::string log_path() const { return path("gelt-monitor/changes.log"); }

    QTemporaryDir dir;
    gelt::sim::Meter meter;
};

// The meter answers the connect's probe and channel count, then not the two configurations:
// the file's header says null for them, the report "не прочитано", where a default's
// "Многоканальный" once stood.
TEST_F(Identity, WhatTheMeterDidNotSayIsNotReadNeverADefault) {
    for (const int ref : {configuration_reg, configuration_device_reg})
        meter.inject_fault(gelt::sim::Fault::no_answer, 100, ref);
    Outcome o = cli({"config", "read", "-o", path("meter.json")});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_THAT(line_with(file_text(path("meter.json")), {"\"device\""}),
                HasSubstr("\"device\": {\"name\": \"ГЕЛТ-4\", \"address\": 1, \"channels\": 4, "
                          "\"configuration_device\": null, \"configuration\": null, "
                          "\"second_computer\": 90412, \"primary_computer\": 31876}"));
    // The file so made is taken back whole.
    o = cli({"config", "diff", path("meter.json"), path("meter.json")});
    EXPECT_EQ(o.status, 1) << o.err;  // the unread value is no equal value
    EXPECT_THAT(o.err, Not(HasSubstr("повреждён")));

    o = cli({"report", "-o", path("report.pdf")});
    EXPECT_EQ(o.status, 1) << o.err;
    const std::string text = pdf_text(path("report.pdf"));
    EXPECT_EQ(line_with(text, {"Конфигурация прибора", "Многоканальный"}), "");
    EXPECT_NE(line_with(text, {"Конфигурация прибора", "не прочитано"}), "");
    EXPECT_NE(line_with(text, {"Количество каналов", "4"}), "");
    EXPECT_NE(line_with(text, {"Исполнение", "не прочитано"}), "");
    EXPECT_NE(line_with(text, {"Номер вторичного вычислителя", "90412"}), "");
    EXPECT_NE(line_with(text, {"Номер первичного вычислителя", "31876"}), "");
}

// A visit: the morning's file, a write of gelt-cli, then the report. It lists the write, with
// the value before, the value written and the result, from the change log; not a write of
// before the file was read, nor one to another meter of the same name and address.
TEST_F(Identity, TheReportListsTheVisitsWritesFromTheChangeLog) {
    // Already in the log: a write of two days ago, and one of today to a meter that has the
    // same name and address but other numbers.
    change_log::Entry old{.time = QDateTime::currentDateTime().addDays(-2),
                          .device_name = "ГЕЛТ-4",
                          .address = 1,
                          .place = "Сист. настр.",
                          .field = "Прежнее",
                          .ref = rts_reg,
                          .before = "1",
                          .written = "2",
                          .result = change_log::taken,
                          .numbers = numbers};
    change_log::Entry other = old;
    other.time = QDateTime::currentDateTime().addSecs(-60);
    other.field = "Чужое";
    other.numbers = "11111/22222";
    QDir().mkpath(dir.filePath(QStringLiteral("gelt-monitor")));
    {
        std::ofstream log(log_path(), std::ios::binary);
        log << change_log::line_of(old) << '\n' << change_log::line_of(other) << '\n';
    }

    meter.set(rts_reg, 75);
    Outcome o = cli({"config", "read", "-o", path("morning.json")});
    ASSERT_EQ(o.status, 0) << o.err;
    meter.set(rts_reg, 90);  // changed since
    o = cli({"config", "write", path("morning.json"), "--yes"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(meter.get(rts_reg), 75);
    const std::string log = file_text(log_path());
    EXPECT_THAT(log, HasSubstr(";RTS, мс;400003;90;75;принято;90412/31876\n"));

    // By default since the file "как было" was read.
    o = cli({"report", "-o", path("report.pdf"), "--before", path("morning.json")});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string text = pdf_text(path("report.pdf"));
    EXPECT_NE(line_with(text, {"RTS, мс", "400003", "90", "75", "принято"}), "") << text;
    EXPECT_THAT(text, Not(HasSubstr("ничего не записано")));
    EXPECT_THAT(text, Not(HasSubstr("Прежнее")));
    EXPECT_THAT(text, Not(HasSubstr("Чужое")));

    // Without a file, the last 24 hours; --since reaches further back, or nearer.
    o = cli({"report", "-o", path("day.pdf")});
    ASSERT_EQ(o.status, 0) << o.err;
    text = pdf_text(path("day.pdf"));
    EXPECT_NE(line_with(text, {"RTS, мс", "400003", "90", "75", "принято"}), "");
    EXPECT_THAT(text, Not(HasSubstr("Прежнее")));

    const QDateTime three_days_ago = QDateTime::currentDateTime().addDays(-3);
    o = cli({"report", "-o", path("week.pdf"), "--since",
             three_days_ago.toString(QStringLiteral("dd/MM/yy HH:mm:ss")).toStdString()});
    ASSERT_EQ(o.status, 0) << o.err;
    text = pdf_text(path("week.pdf"));
    EXPECT_THAT(text, HasSubstr("Прежнее"));
    EXPECT_THAT(text, Not(HasSubstr("Чужое")));

    const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
    o = cli(
        {"report", "-o", path("none.pdf"), "--since", later.toString(Qt::ISODate).toStdString()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(pdf_text(path("none.pdf")), HasSubstr("в прибор ничего не записано"));

    // A time that is no time ends the command before the port is opened.
    meter.clear_logs();
    for (const char* bad : {"вчера", "32/01/27", "2027-13-01T00:00:00", "01/01/27 25:00:00"}) {
        SCOPED_TRACE(bad);
        o = cli({"report", "-o", path("bad.pdf"), "--since", bad});
        EXPECT_EQ(o.status, 2);
        EXPECT_THAT(o.err, HasSubstr("--since"));
    }
    EXPECT_TRUE(meter.request_log().empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("bad.pdf"))));
}

}  // namespace
