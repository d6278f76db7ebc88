// The connect's pieces that need no meter: the fields' checks in order with their texts, the
// split of a time into seconds and microseconds, the port check before any open, and the
// status texts on one line.
#include "meter_connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config.h"
#include "device_link.h"
#include "main_state.h"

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
        // The least times the slowest speed needs are taken; anything shorter is not.
        {"1200", "1", "0.1", "1", "0.01", nullptr},
        {"1200", "1", "0.099", "1", "0.01", bad_response_wait},
        {"1200", "1", "1e-300", "1", "0.01", bad_response_wait},
        {"1200", "1", "0.1", "1", "0.0099", bad_byte_timeout},
        {"1200", "1", "0.1", "1", "1e-300", bad_byte_timeout},
        {"1200", "1", "0.1", "1", "10", bad_byte_timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " " + c.address + " " + c.wait + " " + c.attempts + " " +
                     c.byte_time);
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

// The link as open sees it: it counts what reaches it and finds no device anywhere.
struct CountingLink {
    static inline int builds = 0;
    static int build_server(int, const char*, int, char, uint32_t, uint32_t, uint32_t, uint32_t) {
        ++builds;
        return -4;
    }
    static int close_connection() { return 0; }
};

// A path that is no character device is named as a wrong port with no open tried (a FIFO
// without a writer would hold an open); a device, or a path that is not there, goes to the
// link once an attempt.
TEST(Open, APathThatIsNoCharacterDeviceIsAWrongPortWithNoOpen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string file = folder + "/file";
    const std::string fifo = folder + "/fifo";
    const std::string link_to_folder = folder + "/link";
    { std::ofstream(file) << "not a port"; }
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(folder.c_str(), link_to_folder.c_str()), 0);
    // A terminal as a serial adapter is one: a pty's far end.
    const int pty = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    ASSERT_EQ(::grantpt(pty), 0);
    ASSERT_EQ(::unlockpt(pty), 0);
    const std::string terminal = ::ptsname(pty);
    struct Case {
        std::string port;
        int builds;  // 0: not opened at all
    };
    const Case cases[] = {{folder, 0},         {file, 0},     {fifo, 0},
                          {link_to_folder, 0}, {terminal, 2}, {folder + "/none", 2}};

    device_link::LinkTable table;
    table.build_server = &CountingLink::build_server;
    table.close_connection = &CountingLink::close_connection;
    const device_link::LinkTable* real = config::c_program.exchange(&table);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        CountingLink::builds = 0;
        main_state::return_code = -1;
        meter_connection::Settings settings;
        settings.port = c.port;
        settings.attempts = 2;
        EXPECT_EQ(meter_connection::open(settings), meter_connection::Opened::no_such_port);
        EXPECT_EQ(main_state::return_code, -4);
        EXPECT_EQ(CountingLink::builds, c.builds);
    }
    config::c_program = real;
    main_state::return_code = -1;
    ::close(pty);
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
