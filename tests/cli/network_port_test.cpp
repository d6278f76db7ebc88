// gelt-cli through a network port (--port tcp://HOST:PORT, mbtcp://HOST:PORT) against the
// virtual meter serving over TCP: a configuration read gives what the same meter gives over the
// pty, its file names the port as typed with no speed, and a host that cannot be connected is
// said so on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <string>
#include <utility>
#include <vector>

#include "cli_process.h"
#include "config_file.h"
#include "gelt_sim.h"
#include "meter_config.h"

namespace {

using cli_test::Outcome;
using ::testing::HasSubstr;

TEST(NetworkPort, ConfigReadGivesWhatTheSerialLineGives) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    gelt::sim::Meter serial;
    serial.freeze(true);
    const std::string over_pty = dir.filePath("pty.json").toStdString();
    Outcome o = cli_test::run({"--port", serial.port(), "config", "read", "-o", over_pty});
    ASSERT_EQ(o.status, 0) << o.err;
    const meter_config::Configuration a = config_file::load(over_pty);
    EXPECT_EQ(a.identity.port, serial.port());
    EXPECT_EQ(a.identity.baud, 19200);

    for (const auto& [transport, scheme] : {std::pair{gelt::sim::Transport::tcp, "tcp://"},
                                            std::pair{gelt::sim::Transport::mbtcp, "mbtcp://"}}) {
        SCOPED_TRACE(scheme);
        gelt::sim::Options options;
        options.transport = transport;
        gelt::sim::Meter network(options);
        network.freeze(true);
        const std::string over_network = dir.filePath("network.json").toStdString();
        o = cli_test::run(
            {"--port", scheme + network.port(), "config", "read", "-o", over_network});
        ASSERT_EQ(o.status, 0) << o.err;
        const meter_config::Configuration b = config_file::load(over_network);
        // The header names the port as typed and gives no speed for it.
        EXPECT_EQ(b.identity.port, scheme + network.port());
        EXPECT_EQ(b.identity.baud, 0);
        ASSERT_EQ(a.values.size(), b.values.size());
        ASSERT_FALSE(b.values.empty());
        for (std::size_t i = 0; i < a.values.size(); ++i) {
            SCOPED_TRACE(b.values[i].field.key());
            EXPECT_FALSE(b.values[i].failed());
            EXPECT_EQ(a.values[i].words, b.values[i].words);
        }
    }
}

TEST(NetworkPort, AHostThatCannotBeConnectedOrAMistypedPortIsSaidSo) {
    // A port nothing listens at: the meter's own, once it is gone.
    std::string closed;
    {
        gelt::sim::Options options;
        options.transport = gelt::sim::Transport::tcp;
        gelt::sim::Meter gone(options);
        closed = "tcp://" + gone.port();
    }
    struct Case {
        std::string port;
        const char* message;
    };
    const Case cases[] = {
        {closed, "Соединение отклонено"},
        {"mbtcp://nosuchhost.invalid:502", "Неизвестный узел"},
        // Mistyped: refused before anything is tried.
        {"tcp://127.0.0.1", "Неверно введен сетевой порт"},
        {"mbtcp://127.0.0.1:0", "Неверно введен сетевой порт"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("read.json").toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const Outcome o = cli_test::run({"--port", c.port, "config", "read", "-o", file});
        EXPECT_NE(o.status, 0);
        EXPECT_THAT(o.err, HasSubstr(c.message));
    }
}

}  // namespace
