// gelt-cli watch into a real InfluxDB 1.x: the server is started here on loopback ports with
// its data in a temporary folder, takes the line protocol of `watch --format influx` at its
// write endpoint as it is, and gives back every meter's and channel's values, the tag of a
// name that needs escapes included. Skipped where influxd is not installed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <bit>
#include <chrono>
#include <string>

#include "cli_process.h"
#include "gelt_sim.h"
#include "http_client.h"

// Starts an InfluxDB server as a child process, posts the output of a finite watch run to it and
// compares what a query returns with the registers of the simulated meters. The order matters: the
// server must be listening and the database created before the write, and the meters are frozen
// before the run because their registers are read again after it. One object owns the server
// process, the pipe with its log and its data folder, and stops the server when it is destroyed.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using cli_test::Answer;
using cli_test::encoded;
using cli_test::free_port;
using cli_test::http;

// Gives the first path that can be executed, or an empty string, which the test takes as the sign
// to skip.
std::string influxd_path() {
    for (const char* p : {"/usr/bin/influxd", "/usr/local/bin/influxd"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

// influxd of the test's own: its config, meta, data and WAL in a temporary folder, both
// ports on loopback; stopped (SIGTERM) at the end.
class Influxd {
  public:
    // Writes the configuration and starts the server, but does not wait for it to be ready; the
    // caller does that with read_log_until().
    explicit Influxd(const std::string& program) {
        const std::string root = dir_.path().toStdString();
        http_port_ = free_port();
        const int rpc_port = free_port();
        const std::string config = root + "/influxdb.conf";
        QFile file(QString::fromStdString(config));
        if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("config");
        file.write(
            QByteArray::fromStdString("reporting-disabled = true\n"
                                      "bind-address = \"127.0.0.1:" +
                                      std::to_string(rpc_port) +
                                      "\"\n"
                                      "[meta]\n  dir = \"" +
                                      root +
                                      "/meta\"\n"
                                      "[data]\n  dir = \"" +
                                      root + "/data\"\n  wal-dir = \"" + root +
                                      "/wal\"\n"
                                      "  query-log-enabled = false\n"
                                      "[http]\n  bind-address = \"127.0.0.1:" +
                                      std::to_string(http_port_) +
                                      "\"\n"
                                      "  log-enabled = false\n"
                                      "[monitor]\n  store-enabled = false\n"));
        // Closed before the server is started, so that the buffered text is in the file when the
        // server reads it.
        file.close();
        int out[2];
        // With O_CLOEXEC the child loses both original ends of the pipe when the program starts.
        // The copies made by dup2 do not carry the flag, so its output and error streams stay
        // connected.
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        // The argument array needs writable character pointers, so these are local copies, which
        // live until posix_spawn has returned.
        std::string p = program, flag = "-config", c = config;
        char* argv[] = {p.data(), flag.data(), c.data(), nullptr};
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
        // The parent's write end is closed right after this. Were it left open, the log would not
        // reach its end when the server exits, and the destructor would wait out its whole limit.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        log_fd_ = out[0];
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start influxd");
        }
    }
    ~Influxd() {
        // The check for a positive number matters, as kill() with -1 would signal every process
        // the user may signal. Reading the log to its end both waits for the exit and keeps the
        // pipe from filling while the server shuts down.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Its log ends when it has gone; then it is reaped, or killed when it lingers.
            if (!read_log_until({}, std::chrono::seconds(20))) ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (log_fd_ >= 0) ::close(log_fd_);
    }
    Influxd(const Influxd&) = delete;
    Influxd& operator=(const Influxd&) = delete;

    // Reads its log until it says `text` (an empty text: until the log ends).
    bool read_log_until(const std::string& text, std::chrono::milliseconds limit) {
        // One deadline covers the whole call: each poll gets only the time that is left, so a
        // steady trickle of log lines cannot extend the wait.
        const auto deadline = Clock::now() + limit;
        // The search is over everything read so far, so a text split between two reads is found,
        // and one that came during an earlier call is found without reading.
        while (text.empty() || log_.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{log_fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char chunk[4096];
            const ssize_t n = ::read(log_fd_, chunk, sizeof chunk);
            // The end of the log is success only for a caller that waited for it. For one that
            // waited for a text it means the server has gone without saying it.
            if (n <= 0) return text.empty();
            log_.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }
    int port() const { return http_port_; }
    const std::string& log() const { return log_; }

  private:
    // Members are destroyed after the destructor's body, so the folder is removed only once the
    // server has been reaped.
    QTemporaryDir dir_;
    int http_port_ = -1;
    pid_t pid_ = -1;
    int log_fd_ = -1;
    std::string log_;
};

// Takes the 32 bits as they are for a float, with no numeric conversion: 0x41480000 gives 12.5.
float float_at(gelt::sim::Slave& s, int reference) {
    return std::bit_cast<float>(s.get32(reference));
}

TEST(WatchInflux, PipedIntoTheWriteEndpointEveryPointComesBackAsTheMeterGaveIt) {
    const std::string program = influxd_path();
    if (program.empty())
        GTEST_SKIP() << "influxd is not installed (Debian package influxdb, scripts/install-deps)";
    gelt::sim::Options options;
    options.slaves = {1, 5};
    gelt::sim::Meter line(options);
    line.slave(5).set_device_name("Узел 3, \"в\"=1");
    for (const int a : {1, 5}) line.slave(a).freeze(true);
    // Clears what the setup may have logged, so the write logs checked at the end cover the watch
    // run alone.
    line.clear_logs();

    Influxd influxd(program);
    ASSERT_TRUE(influxd.read_log_until("Listening on HTTP", std::chrono::seconds(60)))
        << influxd.log();
    ASSERT_EQ(http(influxd.port(), "GET", "/ping").status, 204) << influxd.log();
    ASSERT_EQ(http(influxd.port(), "POST", "/query?q=" + encoded("CREATE DATABASE gelt")).status,
              200);

    const cli_test::Outcome o =
        cli_test::run({"--port", line.port(), "watch", "--format", "influx", "--count", "3",
                       "--address", "1,5", "--interval", "0.05"});
    ASSERT_EQ(o.status, 0) << o.err;
    // 3 rounds of 2 meters with 4 channels each make 24 lines.
    ASSERT_EQ(cli_test::lines(o.out).size(), 24U) << o.out;
    // The output is posted unchanged in one body. The precision must be ns to match the times that
    // watch writes.
    const Answer written = http(influxd.port(), "POST", "/write?db=gelt&precision=ns", o.out);
    ASSERT_EQ(written.status, 204) << written.body;

    // GROUP BY * gives a separate series for each set of tags, so 2 meters with 4 channels come
    // back as 8 series, each with its tags beside the values.
    const Answer read =
        http(influxd.port(), "GET",
             "/query?db=gelt&q=" +
                 encoded("SELECT flow, velocity, volume_plus, half_sum, state FROM gelt_meter "
                         "GROUP BY *"));
    ASSERT_EQ(read.status, 200) << read.body;
    const QJsonArray series = QJsonDocument::fromJson(QByteArray::fromStdString(read.body))
                                  .object()["results"]
                                  .toArray()
                                  .at(0)["series"]
                                  .toArray();
    ASSERT_EQ(series.size(), 8) << read.body;
    for (const QJsonValue s : series) {
        const QJsonObject tags = s["tags"].toObject();
        const int address = tags["address"].toString().toInt();
        // The tag counts channels from 1 and the registers are reckoned from 0. A missing tag
        // converts to 0 and gives -1, which the assertion below stops.
        const int k = tags["channel"].toString().toInt() - 1;
        SCOPED_TRACE(QJsonDocument(tags).toJson().toStdString());
        ASSERT_TRUE(address == 1 || address == 5);
        ASSERT_TRUE(k >= 0 && k < 4);
        EXPECT_EQ(tags["meter"].toString(), "90412/31876");
        if (address == 5) {
            EXPECT_EQ(tags["name"].toString(), QString::fromUtf8("Узел 3, \"в\"=1"));
        }
        gelt::sim::Slave& meter = line.slave(address);
        const QJsonArray values = s["values"].toArray();
        // InfluxDB overwrites a point that has the same tags and time, so three points also show
        // that the rounds had different times.
        ASSERT_EQ(values.size(), 3) << "a point a round";
        // A volume is a signed 32-bit whole part followed two registers later by a float fraction.
        // Each channel takes four registers, so channel 3 (k = 2) has its parts at 432937 and
        // 432939.
        const double volume = static_cast<std::int32_t>(meter.get32(432929 + 4 * k)) +
                              double{float_at(meter, 432931 + 4 * k)};
        for (const QJsonValue v : values) {
            const QJsonArray p = v.toArray();  // time, flow, velocity, volume_plus, half_sum, state
            // The columns follow the order of the SELECT after the time. A float takes two
            // registers, so channel 3's flow is at 349581, while the state takes one and steps by
            // one.
            EXPECT_NEAR(p[1].toDouble(), float_at(meter, 349577 + 2 * k), 1e-4);
            EXPECT_NEAR(p[2].toDouble(), float_at(meter, 349553 + 2 * k), 1e-4);
            EXPECT_NEAR(p[3].toDouble(), volume, 1e-4);
            EXPECT_NEAR(p[4].toDouble(), float_at(meter, 349481 + 2 * k), 1e-4);
            EXPECT_EQ(p[5].toInt(), meter.get(316493 + k));
        }
    }
    EXPECT_TRUE(line.slave(1).write_log().empty());
    EXPECT_TRUE(line.slave(5).write_log().empty());
}

}  // namespace
