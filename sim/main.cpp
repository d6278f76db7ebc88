// gelt-sim: the virtual meter as a program. Prints its port (a pty path or a TCP address) on
// the first line,
// takes control commands on standard input and serves until SIGINT or SIGTERM.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "control.h"
#include "gelt_sim.h"

namespace {

// Set by the signal handler and tested at each turn of the loop in serve. A volatile sig_atomic_t
// is the kind of object a handler may portably write, so the handler does nothing else: no
// locking, no output, no exit.
volatile std::sig_atomic_t g_stop = 0;

// Runs asynchronously, possibly in the middle of any library call, so it only leaves a mark. The
// way out goes through serve returning to main, which lets the meter's destructor run.
extern "C" void on_signal(int) {
    g_stop = 1;
}

// The help option prints this text and then kControlHelp, which is why it ends with an empty line.
// The ranges and defaults named here are typed by hand and not derived from parse_arguments, so a
// change of a limit there needs the same change here.
const char* const kUsage =
    "Usage: gelt-sim [options]\n"
    "A virtual four-channel flow meter: a Modbus RTU slave on a pseudo-terminal, or on a TCP\n"
    "port with --tcp or --mbtcp. Prints the path of its port (the --link path if given), or\n"
    "the address ADDR:PORT it listens at, on the first line of standard output and serves\n"
    "until SIGINT or SIGTERM (or the command quit).\n"
    "\n"
    "Options:\n"
    "  --slave N[,N...]     slave address 1..247 (default 1; also in register 400001);\n"
    "                       several (--slave 1,5,17) put as many independent meters on\n"
    "                       the line, each answering its own address (commands: @A)\n"
    "  --baud B             the speed the meter listens at: 1200, 2400, 4800, 9600, 19200,\n"
    "                       38400, 57600 or 115200 (default 19200, or the --baud-emulation\n"
    "                       speed); a request sent at another speed gets random bytes\n"
    "                       (within a factor of two) or nothing\n"
    "  --channels N         number of channels 1..4 (default 4; register 300027)\n"
    "  --configuration C    configuration 0..7 (default 0; register 300028, and 400079 is\n"
    "                       0 for configuration 0, else 1)\n"
    "  --baud-emulation B   answer no sooner than request and reply take on a line at B\n"
    "                       baud, 8N1, with the 3.5-character silences (default 0: at once);\n"
    "                       with --baud, B must be the same speed\n"
    "  --link PATH          keep a symlink PATH pointing at the port (also after a hang-up)\n"
    "  --tcp ADDR:PORT      serve RTU frames over TCP instead of the pty, as a transparent\n"
    "                       serial-to-Ethernet converter (ser2net raw mode) carries them\n"
    "  --mbtcp ADDR:PORT    serve Modbus TCP instead: MBAP header (transaction id, protocol\n"
    "                       0, length, unit id = slave address), then the PDU; functions 17\n"
    "                       and 65 too. A PDU of the wrong length for its function goes\n"
    "                       unanswered; a header of another protocol or a length over 254\n"
    "                       closes the connection. Unit id 0 is a broadcast (writes, no answer).\n"
    "                       With either: ADDR defaults to 127.0.0.1 (\"--tcp 5020\"); another\n"
    "                       address only when named (0.0.0.0 for every one, [::1] for IPv6);\n"
    "                       PORT 0 picks a free port. One client at a time, like a line: a\n"
    "                       second one is accepted and closed at once while the first is\n"
    "                       connected. A client that stops reading its answers (about 100 ms\n"
    "                       with its buffers full) is dropped. --link does not apply.\n"
    "  --set REF=VALUE      preset a register before serving (repeatable); REF is a\n"
    "                       reference number (3xxxxx input, 4xxxxx holding), VALUE 16 bit\n"
    "  --name TEXT          device name answered to Report Server ID (18 characters)\n"
    "  --late-delay MS      how late the fault \"late\" answers (default 3000)\n"
    "  --seed N             seed of live values and garbage bytes (default 1)\n"
    "  --scenario NAME      what the channels show (default standard; the command\n"
    "                       scenario below lists them)\n"
    "  --refuse-blocks      answer reads of more than 4 registers with exception 2\n"
    "  --gateway-standard-only\n"
    "                       with --mbtcp: the gateway passes functions 3, 4, 6 and 16 only\n"
    "                       and answers 17 and 65 with exception 1\n"
    "  --help               this text\n"
    "\n"
    "Functions served: 3, 4 (1 to 125 consecutive registers), 6, 16, 17 (Report Server ID)\n"
    "and 65 (archive record).\n"
    "\n";

// Ends the program with status 2, which a script can tell from status 1, used by main for failures
// once the arguments were accepted. Being noreturn, it lets callers go on after the check as if
// the value were good. It must stay in use before the meter exists, since std::exit does not
// unwind the stack.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "gelt-sim: %s\nTry gelt-sim --help.\n", message.c_str());
    std::exit(2);
}

// Base 0 lets strtol take the C notations: "19200" and "0x4B00" give the same number, while a
// leading zero means octal, so "010" is 8. Both limits are inclusive, and a bad number never comes
// back to the caller.
long parse_number(const std::string& option, const std::string& text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    // An empty text needs its own test, because strtol then stops at the terminating zero and
    // returns 0 just as if it had read a number. A remainder such as the "x" of "12x" shows in
    // end, and a value too big for long shows in errno, which is cleared beforehand because strtol
    // does not reset it.
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
        usage_error(option + ": " + text + " is not a number from " + std::to_string(low) + " to " +
                    std::to_string(high));
    return value;
}

// The flush matters when standard output is a pipe: it is then block buffered, and a program
// waiting for the port on the first line, or for the answer to a command, would wait on text still
// held here.
void write_out(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// "--slave 1,5,17": one address or several, each once.
void parse_slaves(const std::string& option, const std::string& text, gelt::sim::Options& options) {
    std::vector<int> list;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        // For the last item comma is npos, and the huge length is cut by substr to what is left of
        // the text. An empty item, as in "1,,5" or after a trailing comma, reaches parse_number as
        // an empty text and is refused there.
        const std::string item = text.substr(start, comma - start);
        const int address = static_cast<int>(parse_number(option, item, 1, 247));
        if (std::find(list.begin(), list.end(), address) != list.end())
            usage_error(option + ": address " + item + " is listed twice");
        list.push_back(address);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    options.slave = list.front();
    // The list is filled only for several addresses: "1,5,17" gives slave 1 and slaves {1, 5, 17},
    // while "5" gives slave 5 and an empty list. Assigning both also means that a repeated option
    // replaces the earlier one whole.
    options.slaves = list.size() > 1 ? list : std::vector<int>{};
}

// The range check catches what is no number or far out; the table then refuses speeds in between,
// such as 14400. The table holds longs so that std::find compares them with the parsed value
// without conversion.
int parse_baud(const std::string& option, const std::string& text) {
    static constexpr long kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    const long baud = parse_number(option, text, 1, 115200);
    if (std::find(std::begin(kSpeeds), std::end(kSpeeds), baud) == std::end(kSpeeds))
        usage_error(option + ": " + text +
                    " is none of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200");
    return static_cast<int>(baud);
}

// What the command line asks for.
struct Arguments {
    gelt::sim::Options options;
    std::string name;
    bool have_name = false;
};

// Reads the options; --help and a bad option end the program here.
Arguments parse_arguments(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the following argument and moves the loop past it by advancing i, so it must be
        // called just once per option. Whatever follows is taken as the value, even a text that
        // starts with dashes.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            write_out(std::string(kUsage) + gelt::sim::kControlHelp);
            std::exit(0);
        } else if (arg == "--slave") {
            parse_slaves(arg, value(), args.options);
        } else if (arg == "--baud") {
            args.options.baud = parse_baud(arg, value());
        } else if (arg == "--channels") {
            args.options.channels = static_cast<int>(parse_number(arg, value(), 1, 4));
        } else if (arg == "--configuration") {
            args.options.configuration = static_cast<int>(parse_number(arg, value(), 0, 7));
        } else if (arg == "--baud-emulation") {
            // Unlike the listening speed this one is not held to the table of standard speeds, and
            // 0 is allowed because it switches the emulation off.
            args.options.baud_emulation = static_cast<int>(parse_number(arg, value(), 0, 4000000));
        } else if (arg == "--link") {
            args.options.link = value();
        } else if (arg == "--set") {
            const std::string text = value();
            const auto eq = text.find('=');
            if (eq == std::string::npos) usage_error("--set wants REF=VALUE, not " + text);
            const long ref = parse_number(arg, text.substr(0, eq), 300001, 465536);
            // Signed and unsigned spellings of a 16-bit word are both accepted, and the mask below
            // brings them to one form: -1 and 65535 both become 0xFFFF.
            const long word = parse_number(arg, text.substr(eq + 1), -32768, 65535);
            args.options.presets.emplace_back(static_cast<int>(ref),
                                              static_cast<std::uint32_t>(word) & 0xFFFFu);
        } else if (arg == "--name") {
            args.name = value();
            args.have_name = true;
        } else if (arg == "--late-delay") {
            args.options.late_delay =
                std::chrono::milliseconds(parse_number(arg, value(), 0, 600000));
        } else if (arg == "--seed") {
            args.options.seed =
                static_cast<std::uint32_t>(parse_number(arg, value(), 0, 4294967295L));
        } else if (arg == "--scenario") {
            const std::string name = value();
            const auto scenario = gelt::sim::scenario_from_name(name);
            if (!scenario) usage_error("--scenario: no such scenario: " + name);
            args.options.scenario = *scenario;
        } else if (arg == "--tcp" || arg == "--mbtcp") {
            // The transport leaves pty as soon as one of the two options is read, so a second one,
            // even the same option again, is refused here rather than replacing the first address.
            if (args.options.transport != gelt::sim::Transport::pty)
                usage_error("--tcp and --mbtcp: one port only");
            args.options.transport =
                arg == "--tcp" ? gelt::sim::Transport::tcp : gelt::sim::Transport::mbtcp;
            args.options.listen = value();
        } else if (arg == "--refuse-blocks") {
            args.options.refuse_blocks = true;
        } else if (arg == "--gateway-standard-only") {
            args.options.gateway_standard_only = true;
        } else {
            usage_error("unknown option " + arg);
        }
    }
    // A line has one speed: the emulated one unless --baud says so, else the default.
    auto& o = args.options;
    // These checks wait until all options are read, so their outcome does not depend on the order
    // in which the options were typed.
    if (o.transport != gelt::sim::Transport::pty && !o.link.empty())
        usage_error("--link is for the pty, not a TCP port");
    if (o.gateway_standard_only && o.transport != gelt::sim::Transport::mbtcp)
        usage_error("--gateway-standard-only is for --mbtcp");
    if (o.baud > 0 && o.baud_emulation > 0 && o.baud != o.baud_emulation)
        usage_error("--baud-emulation " + std::to_string(o.baud_emulation) + " is not --baud " +
                    std::to_string(o.baud) + ": a line has one speed");
    // A speed of 0 stands for "not given" up to this point. With an emulation of 9600 alone the
    // meter listens at 9600; with neither option it gets the default; with both, the check above
    // has made sure they agree.
    if (o.baud == 0) o.baud = o.baud_emulation > 0 ? o.baud_emulation : gelt::sim::kDefaultBaud;
    return args;
}

void install_signal_handlers() {
    // Without this, writing to a pipe or socket whose reader has gone would kill the whole
    // process; ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    // The value initialisation leaves the flags at zero, so SA_RESTART is not set and a read
    // interrupted by a signal returns EINTR instead of resuming.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Takes control commands from standard input, a line at a time, until a signal or "quit";
// after the end of input it goes on serving until a signal.
void serve(gelt::sim::Meter& meter) {
    bool input_open = true;
    bool quit = false;
    std::string pending;
    while (!g_stop && !quit) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // The timeout bounds the delay to about 100 ms when a signal arrives between the test of
        // g_stop and this call, or is delivered to another thread. After the end of input no
        // descriptor is passed, and the call is a plain sleep; polling the ended input would
        // return at once and spin.
        const int ready = ::poll(&p, input_open ? 1 : 0, 100);
        // A timeout gives 0 and an interrupting signal gives -1; both lead back to the loop
        // condition. POLLHUP counts as readable because the closed pipe may still hold commands,
        // and only read tells when it is drained.
        if (ready <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            input_open = false;  // end of input: keep serving until a signal
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        // One read may bring several commands or a part of one, so the rest stays in pending:
        // "fre" followed by "eze\n" runs as one line. Once a command sets quit, the lines after it
        // are left unrun, though the answer to that command is still written.
        for (auto eol = pending.find('\n'); eol != std::string::npos && !quit;
             eol = pending.find('\n')) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            write_out(gelt::sim::run_command(meter, line, quit));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Arguments args = parse_arguments(argc, argv);
    // The handlers go in before the meter is built, so that a signal during its construction is
    // remembered and serve returns at once instead of the process dying halfway.
    install_signal_handlers();
    try {
        // The meter lives inside the try block: it is destroyed before main returns, on the normal
        // way and when an exception leaves serve.
        gelt::sim::Meter meter(args.options);
        if (args.have_name) meter.set_device_name(args.name);
        write_out(meter.path() + "\n");
        serve(meter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gelt-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
