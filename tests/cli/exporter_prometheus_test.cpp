// gelt-cli exporter scraped by a real Prometheus server: the server is started here on a
// loopback port with its data in a temporary folder and a scrape config for the exporter on
// another loopback port, scrapes it, and its query API gives back the flow of two meters of a
// multi-drop virtual line as the meters hold it. Skipped where prometheus is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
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

#include "exporter_process.h"
#include "gelt_sim.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string prometheus_path() {
    for (const char* p : {"/usr/bin/prometheus", "/usr/local/bin/prometheus"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

// A Prometheus server of the test's own, scraping `target` each second; its log and its
// database in a temporary folder; stopped (SIGTERM) at the end.
class Prometheus {
  public:
    Prometheus(const std::string& program, int target) {
        const std::string root = dir_.path().toStdString();
        port_ = cli_test::free_port();
        const std::string config = root + "/prometheus.yml";
        QFile file(QString::fromStdString(config));
        if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("config");
        file.write(
            QByteArray::fromStdString("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                      "scrape_configs:\n  - job_name: gelt\n    static_configs:\n"
                                      "      - targets: ['127.0.0.1:" +
                                      std::to_string(target) + "']\n"));
        file.close();
        const std::string log = root + "/prometheus.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<std::string> args{program, "--config.file=" + config,
                                      "--storage.tsdb.path=" + root + "/data",
                                      "--web.listen-address=127.0.0.1:" + std::to_string(port_)};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start prometheus");
        }
        log_path_ = log;
    }
    ~Prometheus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Reaped when it has gone, or killed when it lingers (bounded).
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, nullptr, 0);
                    break;
                }
                ::poll(nullptr, 0, 20);
            }
        }
    }
    Prometheus(const Prometheus&) = delete;
    Prometheus& operator=(const Prometheus&) = delete;

    int port() const { return port_; }
    std::string log() const {
        QFile file(QString::fromStdString(log_path_));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

  private:
    QTemporaryDir dir_;
    int port_ = -1;
    pid_t pid_ = -1;
    std::string log_path_;
};

float float_at(gelt::sim::Slave& s, int reference) {
    return std::bit_cast<float>(s.get32(reference));
}

// The value of an instant query's first series, once it has one (bounded polls).
std::optional<double> queried(int port, const std::string& query) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        const cli_test::Answer a =
            cli_test::http(port, "GET", "/api/v1/query?query=" + cli_test::encoded(query));
        if (a.status == 200) {
            const QJsonArray result = QJsonDocument::fromJson(QByteArray::fromStdString(a.body))
                                          .object()["data"]
                                          .toObject()["result"]
                                          .toArray();
            if (!result.isEmpty())
                return result.at(0).toObject()["value"].toArray().at(1).toString().toDouble();
        }
        ::poll(nullptr, 0, 100);  // a short pause between queries
    }
    return std::nullopt;
}

TEST(ExporterPrometheus, ScrapedByTheServerWhoseApiGivesTheMetersFlows) {
    const std::string program = prometheus_path();
    if (program.empty())
        GTEST_SKIP() << "prometheus is not installed (Debian package prometheus, "
                        "scripts/install-deps)";
    gelt::sim::Options options;
    options.slaves = {1, 5};
    gelt::sim::Meter line(options);
    for (const int a : {1, 5}) line.slave(a).freeze(true);
    line.clear_logs();

    cli_test::Exporter exporter(line.port(), {"exporter", "--address", "1,5", "--interval", "0.2"});
    ASSERT_GT(exporter.port(), 0) << exporter.process().error();
    Prometheus prometheus(program, exporter.port());

    for (const int address : {1, 5}) {
        for (const int k : {0, 2}) {
            const std::string query = "gelt_flow{address=\"" + std::to_string(address) +
                                      "\",channel=\"" + std::to_string(k + 1) + "\"}";
            SCOPED_TRACE(query);
            const std::optional<double> flow = queried(prometheus.port(), query);
            ASSERT_TRUE(flow) << prometheus.log();
            EXPECT_NEAR(*flow, float_at(line.slave(address), 349577 + 2 * k), 1e-4);
        }
    }
    const std::optional<double> up = queried(prometheus.port(), "sum(gelt_up)");
    EXPECT_EQ(up, 2.0);
    const std::optional<double> scraped = queried(prometheus.port(), "up{job=\"gelt\"}");
    EXPECT_EQ(scraped, 1.0) << "the server's own view of the target";

    exporter.process().signal(SIGTERM);
    EXPECT_EQ(exporter.process().finish().status, 0);
    EXPECT_TRUE(line.slave(1).write_log().empty());
    EXPECT_TRUE(line.slave(5).write_log().empty());
}

}  // namespace
