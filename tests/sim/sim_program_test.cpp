// gelt-sim as a program: options, the control channel on standard input, stopping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <optional>
#include <thread>
#include <utility>

#include "raw_port.h"
#include "tcp_client.h"

// Starts gelt-sim as a child process and judges it from outside: by its exit code, by the text it
// prints and by the Modbus answers on the pty or TCP port it names. Program owns the child and
// both pipes; say() feeds commands in, while line() and rest() take output from one shared buffer.
// A serving program first prints its port, so a test takes that line before its first ask().
// Later, each reply must be read to its end, or the next ask() gets a leftover line.
extern char** environ;

namespace gelt::test {
namespace {

using ::testing::HasSubstr;

// gelt-sim with pipes on its standard input and output (standard error goes with the output).
class Program {
  public:
    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), GELT_SIM_PROGRAM);
        int in[2], out[2];
        // O_CLOEXEC keeps the original pipe ends out of the child. If it inherited in[1], it would
        // hold its own input open and never see the end of it.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 clears close-on-exec on the copy, so just these three descriptors of the pipes live
        // on in the child.
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must stay unchanged until the spawn is
        // done.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start gelt-sim");
        // The parent then drops its copies of the child's ends. With out[1] still open here,
        // reading would not reach end of output after the child exits, and rest() would always run
        // into its timeout.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    // Closing the input does not stop a serving program, hence the SIGKILL. A child already reaped
    // by wait() is skipped, since its pid may by then belong to another process.
    ~Program() {
        close_input();
        if (pid_ > 0 && !exit_status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(from_);
    }

    void say(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // May be called twice: the -1 keeps the destructor from closing a descriptor number that has
    // since been reused.
    void close_input() {
        if (to_ >= 0) ::close(to_);
        to_ = -1;
    }

    // One line of output, without its newline; empty if none came within the time.
    std::string line(std::chrono::milliseconds timeout = 3000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The buffer comes before the poll because one read can bring several lines: from
            // "400065 2\nend\n" the first call returns "400065 2" and the next finds "end" without
            // waiting.
            if (const auto eol = buffer_.find('\n'); eol != std::string::npos) {
                std::string text = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                return text;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{from_, POLLIN, 0};
            // Time used up must be caught before poll(), which takes a negative timeout as no
            // limit.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[4096];
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Fits commands that answer with one line. Listings such as "log" need say() and then line()
    // up to "end".
    std::string ask(const std::string& command) {
        say(command);
        return line();
    }
    // Everything until end of output (or the time is up).
    std::string rest(std::chrono::milliseconds timeout = 3000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{from_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[4096];
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        // Includes what earlier line() calls read but did not hand out, such as an unfinished last
        // line.
        return std::exchange(buffer_, {});
    }

    // The exit code, or nothing if the program has not ended within the time.
    std::optional<int> wait(std::chrono::milliseconds timeout = 3000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // waitpid() has no timeout of its own, so it is polled every 10 ms without blocking.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Death by a signal gives 128 plus its number, as in a shell: SIGTERM (15) would
                // give 143, so an expected 0 proves an orderly exit.
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exit_status_;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    void signal(int sig) { ::kill(pid_, sig); }

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
    // Set once wait() has reaped the child; from then on pid_ must not be signalled.
    std::optional<int> exit_status_;
};

// Reads one holding register. The address counts from zero, so register 400100 is address 99 and
// slave 3 gives 3, 3, 0, 0x63, 0, 1. The CRC is not included.
Bytes read_request(std::uint8_t slave, int address) {
    return {slave, 3, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
            0,     1};
}

TEST(SimProgram, HelpListsOptionsAndCommands) {
    Program program({"--help"});
    const std::string help = program.rest();
    // The space after "--baud " matters: without it "--baud-emulation" would satisfy the check
    // too.
    for (const char* word : {"--slave",
                             "--channels",
                             "--configuration",
                             "--baud ",
                             "--baud-emulation",
                             "--link",
                             "--tcp ADDR:PORT",
                             "--mbtcp ADDR:PORT",
                             "--set",
                             "@A",
                             "set32",
                             "setf",
                             "fault",
                             "no_answer",
                             "hangup",
                             "wrong_tid",
                             "log",
                             "requests",
                             "quit",
                             "--scenario",
                             "--refuse-blocks",
                             "blocks refuse",
                             "weak_signal",
                             "zero_drift"}) {
        EXPECT_THAT(help, HasSubstr(word));
    }
    EXPECT_EQ(program.wait(), 0);

    Program wrong({"--slave", "300"});
    EXPECT_EQ(wrong.wait(), 2);
}

TEST(SimProgram, ServesPresetsAndObeysTheControlChannel) {
    const std::string link = ::testing::TempDir() + "gelt-sim-program-link";
    Program program(
        {"--slave", "3", "--link", link, "--set", "400100=77", "--set", "300010=0xBEEF"});
    // The link is printed once it can be opened, so this line also serves as the wait for
    // start-up.
    ASSERT_EQ(program.line(), link);
    RawPort port(link);
    // Seven bytes: slave, function, byte count, two of data, two of CRC.
    EXPECT_EQ(port.transact(read_request(3, 99), 7), with_crc({3, 3, 2, 0, 77}));
    EXPECT_EQ(program.ask("get 300010"), "48879");

    EXPECT_EQ(program.ask("set 400101 5"), "ok");
    EXPECT_EQ(program.ask("setf 400200 12.5"), "ok");
    // 12.5 is 0x41480000 as a 32-bit float, which is 1095237632 in decimal.
    EXPECT_EQ(program.ask("get32 400200"), "1095237632");
    EXPECT_EQ(program.ask("getf 400200"), "12.5");
    EXPECT_EQ(port.transact(read_request(3, 100), 7), with_crc({3, 3, 2, 0, 5}));
    EXPECT_THAT(program.ask("set 700001 1"), HasSubstr("error"));
    EXPECT_THAT(program.ask("fault sideways 1"), HasSubstr("error"));

    EXPECT_EQ(program.ask("fault no_answer 1"), "ok");
    // The count of 1 is used up by this request; the write that follows is answered again.
    EXPECT_TRUE(port.transact(read_request(3, 100), 7, 200ms).empty());
    EXPECT_EQ(port.transact({3, 6, 0, 64, 0, 2}, 8).size(), 8u);
    // Address 0x8000 is 32768, hence register 432769 in the log; the four data bytes fill two
    // registers.
    EXPECT_EQ(port.transact({3, 16, 0x80, 0, 0, 2, 4, 0x5F, 0x5E, 0x10, 0}, 8).size(), 8u);
    program.say("log");
    EXPECT_EQ(program.line(), "400065 2");
    EXPECT_EQ(program.line(), "432769 0x5F5E 0x1000");
    EXPECT_EQ(program.line(), "end");
    program.say("requests");
    // The oldest request comes first: slave, function, address and count, then the frame in hex,
    // where 0063 is address 99, with four digits of CRC.
    EXPECT_THAT(program.line(), ::testing::MatchesRegex("3 3 99 1 ok answered 030300630001"
                                                        "[0-9A-F]{4} [0-9]+\\.[0-9]{6}"));
    std::string last;
    // Runs to "end" and keeps the line before it, the newest request. A timeout gives an empty
    // line and also stops the loop.
    for (std::string l = program.line(); !l.empty() && l != "end"; l = program.line()) last = l;
    EXPECT_THAT(last, ::testing::StartsWith("3 16 32768 2 ok answered"));

    EXPECT_EQ(program.ask("fault exception 1 at 400100"), "ok");
    // The value beside the faulty register is asked for rather than assumed; it must be below 256,
    // as the expected high byte is 0.
    const auto beside = static_cast<std::uint8_t>(std::stoi(program.ask("get 400099")));
    // A read that misses register 400100 neither meets the fault nor uses it up. The next one
    // does, and gets function 3 with the top bit set (0x83) and code 4.
    EXPECT_EQ(port.transact(read_request(3, 98), 7), with_crc({3, 3, 2, 0, beside}));
    EXPECT_EQ(port.transact(read_request(3, 99), 5), with_crc({3, 0x83, 4}));
    EXPECT_THAT(program.ask("fault exception 1 at"), HasSubstr("error"));
    // With the clock frozen, only "advance" moves it, so the difference below is exactly 60
    // however long the test takes.
    EXPECT_EQ(program.ask("freeze on"), "ok");
    const std::string clock = program.ask("get32 432769");
    EXPECT_EQ(program.ask("advance 60"), "ok");
    EXPECT_EQ(std::stoul(program.ask("get32 432769")), std::stoul(clock) + 60);
    EXPECT_THAT(program.ask("advance -1"), HasSubstr("error"));

    // End of input leaves the meter serving; a signal stops it and takes the link away.
    program.close_input();
    // Gives the program time to notice the end of input; an immediate read might be answered
    // before that.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(port.transact(read_request(3, 99), 7), with_crc({3, 3, 2, 0, 77}));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
    EXPECT_NE(::access(link.c_str(), F_OK), 0);
}

TEST(SimProgram, SeveralMetersAtTheirOwnSpeedTakeCommandsByAddress) {
    Program program({"--slave", "1,5,17", "--baud", "9600"});
    RawPort port(program.line());
    // The master must match --baud, or the exchange turns to noise as at the end of this test.
    port.set_speed(B9600);
    EXPECT_EQ(program.ask("@5 set 400100 77"), "ok");
    EXPECT_EQ(port.transact(read_request(5, 99), 7), with_crc({5, 3, 2, 0, 77}));
    for (const std::uint8_t other : {std::uint8_t{1}, std::uint8_t{17}}) {
        const Bytes reply = port.transact(read_request(other, 99), 7);
        ASSERT_EQ(reply.size(), 7u);
        EXPECT_EQ(reply[0], other);
        EXPECT_NE(reply, with_crc({other, 3, 2, 0, 77}));
    }
    // Register 400001 holds the meter's own address, which shows who took the command: without a
    // prefix it is the first one listed.
    EXPECT_EQ(program.ask("@17 get 400001"), "17");
    EXPECT_EQ(program.ask("get 400001"), "1");

    const Bytes write{5, 6, 0, 64, 0, 2};
    EXPECT_EQ(port.transact(write, 8), with_crc(write));
    program.say("@5 log");
    EXPECT_EQ(program.line(), "400065 2");
    EXPECT_EQ(program.line(), "end");
    EXPECT_EQ(program.ask("log"), "end");

    // An unlisted address, the broadcast address, no number, no command, a command that takes no
    // address, and an unknown command.
    for (const char* wrong :
         {"@9 get 400001", "@0 get 400001", "@x get 400001", "@5", "@5 requests", "@5 jump"})
        EXPECT_THAT(program.ask(wrong), HasSubstr("error: ")) << wrong;

    // At twice the meter's speed the master hears noise, and nothing is carried out.
    port.set_speed(B19200);
    const Bytes noise = port.transact(write, 8);
    EXPECT_EQ(noise.size(), 8u);
    EXPECT_NE(noise, with_crc(write));
    // Reading the log does not empty it, so the earlier write is still there; a second entry would
    // mean the garbled one was carried out.
    program.say("@5 log");
    EXPECT_EQ(program.line(), "400065 2");
    EXPECT_EQ(program.line(), "end");
}

TEST(SimProgram, TakesItsScenarioAndTheRefusalOfBlockReadsFromTheCommandLine) {
    Program program({"--scenario", "no_signal", "--refuse-blocks"});
    RawPort port(program.line());
    EXPECT_EQ(program.ask("scenario"), "no_signal");
    EXPECT_EQ(program.ask("advance 1"), "ok");
    EXPECT_EQ(program.ask("get 316494"), "1") << "channel 2 without signal";
    // 0x406C is 16492, so the block starts at input register 316493 and the 316494 read above is
    // its second word.
    const Bytes block{1, 4, 0x40, 0x6C, 0, 8};  // the four state words and what follows
    EXPECT_EQ(port.transact(block, 5), with_crc({1, 0x84, 2}));
    EXPECT_EQ(program.ask("blocks serve"), "ok");
    // Three bytes of head, sixteen for eight registers and two of CRC.
    EXPECT_EQ(port.transact(block, 21).size(), 21u);
}

TEST(SimProgram, RefusesBadAddressListsAndSpeeds) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The doubled space in the second message is where the empty item between the commas is
    // quoted.
    const Case cases[] = {
        {{"--slave", "1,5,1"}, "--slave: address 1 is listed twice"},
        {{"--slave", "1,,5"}, "--slave:  is not a number from 1 to 247"},
        {{"--slave", "5,248"}, "--slave: 248 is not a number from 1 to 247"},
        {{"--baud", "12345"}, "--baud: 12345 is none of"},
        {{"--baud", "9600", "--baud-emulation", "19200"}, "a line has one speed"},
        {{"--scenario", "stormy"}, "--scenario: no such scenario: stormy"},
        {{"--tcp", "0", "--link", "/tmp/meter"}, "--link is for the pty, not a TCP port"},
        {{"--tcp", "0", "--mbtcp", "0"}, "--tcp and --mbtcp: one port only"},
    };
    for (const auto& c : cases) {
        Program program(c.args);
        // The message can be read after the exit, because the pipe keeps it until the reading end
        // is closed.
        EXPECT_EQ(program.wait(), 2) << c.message;
        EXPECT_THAT(program.rest(), HasSubstr(c.message));
    }
}

TEST(SimProgram, ServesModbusTcpAtTheAddressItPrints) {
    // Port 0 lets the system choose a free one; the printed address must carry the real number.
    Program program({"--mbtcp", "127.0.0.1:0", "--slave", "3"});
    const std::string address = program.line();
    ASSERT_THAT(address, ::testing::MatchesRegex("127\\.0\\.0\\.1:[1-9][0-9]*"));
    EXPECT_EQ(program.ask("port"), address);
    EXPECT_EQ(program.ask("set 400100 77"), "ok");
    // Without a count the fault lasts for one request, so only the first of the two answers below
    // is wrong.
    EXPECT_EQ(program.ask("fault wrong_tid"), "ok");
    Client client(address);
    const Bytes read{3, 0, 99, 0, 1};
    for (const std::uint16_t tid : {std::uint16_t{0x0102}, std::uint16_t{0x0103}}) {
        ASSERT_TRUE(client.send(mbap(tid, 3, read)));
        // The first answer comes with the next transaction id, the second with its own.
        EXPECT_EQ(client.receive(11), mbap(tid == 0x0102 ? 0x0103 : tid, 3, {3, 2, 0, 77}));
    }
    // A request that came with an MBAP header is logged as the RTU frame it stands for, CRC
    // included.
    program.say("requests");
    EXPECT_THAT(program.line(), HasSubstr("3 3 99 1 ok answered 03030063000175F6"));

    // A bad address is refused before anything is printed.
    Program wrong({"--tcp", "127.0.0.1:x"});
    // Exit code 1, unlike the 2 that bad options give in the tests above.
    EXPECT_EQ(wrong.wait(), 1);
    EXPECT_THAT(wrong.rest(), HasSubstr("not a port number: 127.0.0.1:x"));
}

}  // namespace
}  // namespace gelt::test
