// The connect's pieces that need no meter: the fields' checks in order with their texts, the
// split of a time into seconds and microseconds, and the status texts on one line.
#include "meter_connection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(SplitSeconds, WholeSecondsAndMicrosecondsAsWritten) {
    struct Case {
        double value;
        std::uint32_t seconds, micros;
    };
    for (const Case& c : {Case{2.0, 2, 0}, Case{0.02, 0, 20000}, Case{0.57, 0, 570000},
                          Case{9.99, 9, 990000}, Case{1.000001, 1, 1}, Case{0.0000004, 0, 0}}) {
        const auto s = meter_connection::split_seconds(c.value);
        EXPECT_EQ(s.seconds, c.seconds) << c.value;
        EXPECT_EQ(s.micros, c.micros) << c.value;
    }
}

// The first field refused is named, in the tab's order; the speed is checked last.
TEST(CheckFields, RefusesTheFirstBadFieldInOrder) {
    struct Case {
        const char* rate;
        const char* address;
        const char* wait;
        const char* attempts;
        const char* byte_time;
        const char* refusal;  // nullptr: taken
    };
    using namespace meter_connection;
    const Case cases[] = {
        {"19200", "x", "0", "0", "0,02", bad_address},
        {"19200", "1", "0", "0", "0,02", bad_response_wait},
        {"19200", "1", "1", "0", "0,02", bad_attempts},
        {"19200", "1", "1", "1", "0,02", bad_byte_timeout},
        {"19201", "1", "1", "1", "0.02", bad_rate},
        {"", "1", "1", "1", "0.02", bad_rate},
        {"115200", "255", "9.5", "3", "0.5", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " " + c.address + " " + c.wait + " " + c.attempts);
        kept_settings::Connection fields;
        fields.port = QStringLiteral("/dev/ttyUSB0");
        fields.rate = QString::fromUtf8(c.rate);
        fields.address = QString::fromUtf8(c.address);
        fields.response_wait = QString::fromUtf8(c.wait);
        fields.attempts = QString::fromUtf8(c.attempts);
        fields.byte_timeout = QString::fromUtf8(c.byte_time);
        const Checked checked = check(fields);
        EXPECT_EQ(checked.refusal == nullptr ? std::string("taken") : checked.refusal,
                  c.refusal == nullptr ? std::string("taken") : c.refusal);
        EXPECT_EQ(checked.settings.has_value(), c.refusal == nullptr);
    }
    kept_settings::Connection fields;
    fields.port = QStringLiteral("/tmp/meter");
    fields.rate = QStringLiteral("115200");
    fields.address = QStringLiteral("255");
    fields.response_wait = QStringLiteral("9.5");
    fields.attempts = QStringLiteral("3");
    fields.byte_timeout = QStringLiteral("0.5");
    const auto settings = check(fields).settings;
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->port, "/tmp/meter");
    EXPECT_EQ(settings->address, 255);
    EXPECT_EQ(settings->baud, 115200);
    EXPECT_EQ(settings->response.seconds, 9U);
    EXPECT_EQ(settings->response.micros, 500000U);
    EXPECT_EQ(settings->between_bytes.micros, 500000U);
    EXPECT_EQ(settings->attempts, 3);
}

TEST(AnswerText, EveryOutcomeReadsAsOneLine) {
    using meter_connection::Opened;
    const struct {
        Opened opened;
        const char* line;
    } cases[] = {
        {Opened::connected, "Соединение установлено"},
        {Opened::no_port, "Устройство не выбрано"},
        {Opened::no_access, "Нет доступа к порту"},
        {Opened::no_such_port, "Неверный номер порта"},
        {Opened::no_answer, "Соединение не установлено"},
        {Opened::not_opened, "Соединение НЕ установлено"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meter_connection::one_line(meter_connection::answer_text(c.opened)), c.line);
    EXPECT_EQ(meter_connection::one_line(meter_connection::bad_byte_timeout),
              "Межбайтовый таймаут введен неверно");
}

}  // namespace
