// gelt-cli run as a process, as an engineer or a script runs it: its exit status and what it
// wrote to standard output and standard error. The meter it talks to is a virtual meter of
// the test's own, on a pty.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <array>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace cli_test {

struct Outcome {
    int status = -1;  // exit status; -1 when it did not end by itself in time
    std::string out;
    std::string err;
};

// The data directory of every gelt-cli the tests start ($XDG_DATA_HOME, where the change log
// goes): one of the test program's own, removed when it ends.
inline std::string data_home() {
    static const QTemporaryDir dir;
    return dir.path().toStdString();
}

// The change log gelt-cli keeps there.
inline std::string change_log_path() {
    return data_home() + "/gelt-monitor/changes.log";
}

struct Start {
    std::vector<std::string> environment;  // NAME=VALUE entries added to the test's own
    bool error_on_terminal = false;        // standard error is a pty (as in a terminal), not a pipe
};
inline Start with_environment(std::vector<std::string> entries) {
    Start s;
    s.environment = std::move(entries);
    return s;
}
inline Start on_terminal() {
    Start s;
    s.error_on_terminal = true;
    return s;
}

// The program under test, built beside the tests.
inline const std::string& program_path() {
    static const std::string path(GELT_CLI_PROGRAM);
    return path;
}

// gelt-cli running: standard input is /dev/null, standard output a pipe, standard error a
// pipe or a pty. Every wait is bounded; a program still running at the end is killed.
class Process {
  public:
    explicit Process(std::vector<std::string> args, const Start& start = {}) {
        args.insert(args.begin(), program_path());
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        int err[2] = {-1, -1};
        if (start.error_on_terminal) {
            err[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (err[0] < 0 || ::grantpt(err[0]) != 0 || ::unlockpt(err[0]) != 0)
                throw std::runtime_error("pty");
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ::ptsname(err[0]),
                                             O_RDWR | O_NOCTTY, 0);
        } else {
            if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
            posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_texts = start.environment;
        env_texts.push_back("XDG_DATA_HOME=" + data_home());
        for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env_texts) envp.push_back(e.data());  // the first of a name counts
        envp.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (err[1] >= 0) ::close(err[1]);
        fds_[0] = {out[0], POLLIN, 0};
        fds_[1] = {err[0], POLLIN, 0};
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + args.front());
        }
    }
    ~Process() {
        for (const pollfd& p : fds_)
            if (p.fd >= 0) ::close(p.fd);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Reads until standard error holds `text`; false when it ends or the time is up first.
    bool wait_for_error(const std::string& text,
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (outcome_.err.find(text) == std::string::npos) {
            if (!read_some(deadline)) return false;
        }
        return true;
    }
    // Reads until standard output holds `text` `times` times; false when it ends or the time
    // is up first.
    bool wait_for_output(const std::string& text, int times = 1,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const auto found = [&] {
            int n = 0;
            for (std::size_t at = outcome_.out.find(text); at != std::string::npos;
                 at = outcome_.out.find(text, at + 1))
                ++n;
            return n >= times;
        };
        while (!found()) {
            if (!read_some(deadline)) return false;
        }
        return true;
    }
    // Standard output so far.
    const std::string& output() const { return outcome_.out; }
    void signal(int number) { ::kill(pid_, number); }
    // Standard error so far.
    const std::string& error() const { return outcome_.err; }

    // Reads both outputs to their end and waits for the program to end.
    Outcome finish(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool in_time = true;
        while (fds_[0].fd >= 0 || fds_[1].fd >= 0) {
            if (!read_some(deadline)) {
                in_time = fds_[0].fd < 0 && fds_[1].fd < 0;
                break;
            }
        }
        if (!in_time) ::kill(pid_, SIGKILL);
        int wstatus = 0;
        ::waitpid(pid_, &wstatus, 0);
        pid_ = -1;
        if (in_time && WIFEXITED(wstatus)) outcome_.status = WEXITSTATUS(wstatus);
        return outcome_;
    }

  private:
    // One read from whichever output has something; false when both are closed or the time
    // is up. The end of an output (or of the pty, EIO) closes it.
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        if (fds_[0].fd < 0 && fds_[1].fd < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd polled[2] = {fds_[0], fds_[1]};
        if (::poll(polled, 2, static_cast<int>(left.count())) <= 0) return false;
        fds_[0].revents = polled[0].revents;
        fds_[1].revents = polled[1].revents;
        std::string* texts[2] = {&outcome_.out, &outcome_.err};
        for (int i = 0; i < 2; ++i) {
            if (fds_[i].fd < 0 || fds_[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fds_[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                texts[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                ::close(fds_[i].fd);
                fds_[i].fd = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    std::array<pollfd, 2> fds_{{{-1, POLLIN, 0}, {-1, POLLIN, 0}}};
    Outcome outcome_;
};

// Runs gelt-cli with `args` to its end.
inline Outcome run(std::vector<std::string> args, const Start& start = {}) {
    return Process(std::move(args), start).finish();
}

// The lines of a text, without their newlines.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(text.substr(at, end - at));
    if (at < text.size()) out.push_back(text.substr(at));
    return out;
}

}  // namespace cli_test
