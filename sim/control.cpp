#include "control.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "gelt_sim.h"

namespace gelt::sim {

const char* const kControlHelp =
    "Commands on standard input, one a line; each is answered on standard output:\n"
    "  set REF VALUE      write one register (VALUE decimal, -32768..65535, or 0x hex)\n"
    "  set32 REF VALUE    write two registers, high word first (-2147483648..4294967295)\n"
    "  setf REF VALUE     write a single-precision number into two registers\n"
    "  get REF            print one register as an unsigned number\n"
    "  get32 REF          print two registers as an unsigned 32-bit number\n"
    "  getf REF           print two registers as a single-precision number\n"
    "  name TEXT          set the device name answered to Report Server ID\n"
    "  fault KIND [N]     the next N requests (default 1) get the fault KIND: none,\n"
    "                     no_answer, bad_crc, garbage, exception, wrong_slave, truncated,\n"
    "                     late, hangup, close, wrong_tid; \"fault none\" clears every fault\n"
    "  fault KIND [N] at REF  the next N requests that read or write register REF get the\n"
    "                     fault; others pass (\"fault none at REF\" takes it away)\n"
    "  freeze on|off      hold live values and the clock still, or let them run\n"
    "  scenario [NAME]    what the channels show from now on: standard, healthy,\n"
    "                     weak_signal, wrong_table, no_signal, turbulent, near_limit,\n"
    "                     zero_drift (below); without NAME, print the one in force\n"
    "  blocks refuse|serve  answer reads of more than 4 registers (longer than any one\n"
    "                     value) with exception 2, or serve them (1 to 125 registers)\n"
    "  advance SECONDS    move the meter's own time on (also while frozen): live values,\n"
    "                     calibrations, doses and the clock, the same way every time\n"
    "  log                the write log, one write a line: reference number, then the\n"
    "                     words (one word in decimal, several in hex: 432769 0x5F5E 0x1000),\n"
    "                     then a line \"end\"\n"
    "  requests           the request log, one frame a line: slave, function, address,\n"
    "                     count, crc ok|bad, answered|silent, the frame in hex, the time it\n"
    "                     arrived in seconds since the meter started; then \"end\"\n"
    "  clear              empty the request log and every meter's write log (with @A, only\n"
    "                     the write log of the meter at A)\n"
    "  port               print the path of the port (on TCP, its ADDR:PORT)\n"
    "  help               this list\n"
    "  quit               stop the meter and exit\n"
    "@A COMMAND          the command for the meter at slave address A, when several share\n"
    "                     the line (--slave 1,5,17); without @A a command goes to the first.\n"
    "                     requests, port, help and quit are for the whole line\n"
    "REF is a reference number: 3xxxxx input register, 4xxxxx holding register (400001 is\n"
    "holding address 0). Commands that print nothing else answer \"ok\"; a refused command\n"
    "answers \"error: \" and the reason. End of input leaves the meter serving.\n"
    "Faults count down per request addressed to the meter:\n"
    "  no_answer    silence; the request is not carried out\n"
    "  bad_crc      the reply with a corrupted CRC\n"
    "  garbage      random bytes instead of the reply\n"
    "  exception    exception 4; the request is not carried out\n"
    "  wrong_slave  the reply from another slave address\n"
    "  truncated    the first half of the reply\n"
    "  late         the reply after the late delay\n"
    "  hangup       the pty closes and a new one opens (the --link follows); on TCP the\n"
    "               connection is reset (RST), as by a gateway that restarts\n"
    "  close        the connection is closed (FIN) instead of the reply; on the pty as\n"
    "               hangup\n"
    "  wrong_tid    Modbus TCP: the reply with the next transaction id (elsewhere no fault)\n"
    "  Over Modbus TCP, bad_crc gives a header whose length is one short of the bytes\n"
    "  that follow; garbage and truncated spoil the whole frame, header and all; wrong_slave\n"
    "  answers from another unit id\n"
    "Scenarios (the spoiled channel is 1, for no_signal 2):\n"
    "  standard     the meter's own defaults, as it starts (channel 4 runs backwards at\n"
    "               times)\n"
    "  healthy      steady flows, speed of sound within 0.1 % of the table value, power\n"
    "               three quarters up the gain control's window (above 1.5 times the\n"
    "               threshold), gain below 90 % of the maximum, dT under half its range,\n"
    "               the optimal frequency at the probe frequency\n"
    "  weak_signal  the signal fades over 40 s: the gain climbs to its maximum, then the\n"
    "               power falls through 1.5 times the threshold to 0.7 times it\n"
    "  wrong_table  the speed of sound 2 % above the table value\n"
    "  no_signal    state bit 0; flow, velocity, speed of sound, dT and half-sum 0, the\n"
    "               power at noise level, the gain at its maximum\n"
    "  turbulent    velocity noise of 8 % (sigma over the mean)\n"
    "  near_limit   velocity at 90 % of the maximum velocity: dT at 90 % of dT max\n"
    "  zero_drift   every flow stopped; channel 1's dT reads 0.004 us, and its flow\n"
    "               (about 0.8 m3/h) lies above its cut-off\n";

namespace {

long long parse_integer(const std::string& text) {
    std::string digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    }
    long long value = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
        throw std::invalid_argument("not a whole number: " + text);
    return negative ? -value : value;
}

long long parse_in_range(const std::string& text, long long low, long long high) {
    const long long value = parse_integer(text);
    if (value < low || value > high) throw std::invalid_argument("out of range: " + text);
    return value;
}

int parse_ref(const std::string& text) {
    return static_cast<int>(parse_in_range(text, 0, 999999));
}

std::string hex_word(unsigned word) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%04X", word);
    return buffer;
}

std::string format_write(const WriteEntry& entry) {
    std::string line = std::to_string(entry.reference);
    for (auto word : entry.words)
        line += ' ' + (entry.words.size() == 1 ? std::to_string(word) : hex_word(word));
    return line + '\n';
}

std::string format_request(const RequestEntry& entry) {
    std::ostringstream line;
    line << int{entry.slave} << ' ' << int{entry.function} << ' ' << entry.address << ' '
         << entry.count << ' ' << (entry.crc_ok ? "ok" : "bad") << ' '
         << (entry.answered ? "answered" : "silent") << ' ';
    for (auto byte : entry.frame) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%02X", byte);
        line << buffer;
    }
    char time[32];
    std::snprintf(time, sizeof time, " %.6f", entry.time);
    line << time << '\n';
    return line.str();
}

std::string format_float(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
    return buffer;
}

using Args = std::istringstream;
const std::string kOk = "ok\n";

std::string need(Args& in, const char* what) {
    std::string word;
    if (!(in >> word)) throw std::invalid_argument(std::string("missing ") + what);
    return word;
}

void no_more(Args& in) {
    std::string rest;
    if (in >> rest) throw std::invalid_argument("unexpected: " + rest);
}

// All of `text` as a number (std::stof for float, std::stod for double); none when any of it
// is not one or it is out of the type's range.
template <class Real>
std::optional<Real> parse_real(const std::string& text) {
    std::size_t used = 0;
    Real value = 0;
    try {
        if constexpr (std::is_same_v<Real, float>)
            value = std::stof(text, &used);
        else
            value = std::stod(text, &used);
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
    if (used != text.size()) return std::nullopt;
    return value;
}

std::string set_register(Slave& meter, Args& in) {
    const int ref = parse_ref(need(in, "reference"));
    const auto value = parse_in_range(need(in, "value"), -32768, 65535);
    no_more(in);
    meter.set(ref, static_cast<std::uint16_t>(value));
    return kOk;
}

std::string set_register_pair(Slave& meter, Args& in) {
    const int ref = parse_ref(need(in, "reference"));
    const auto value = parse_in_range(need(in, "value"), -2147483648LL, 4294967295LL);
    no_more(in);
    meter.set32(ref, static_cast<std::uint32_t>(value));
    return kOk;
}

std::string set_float(Slave& meter, Args& in) {
    const int ref = parse_ref(need(in, "reference"));
    const std::string text = need(in, "value");
    no_more(in);
    const std::optional<float> value = parse_real<float>(text);
    if (!value) throw std::invalid_argument("not a number: " + text);
    meter.set_float(ref, *value);
    return kOk;
}

// "get", "get32" or "getf".
std::string print_register(Slave& meter, Args& in, const std::string& command) {
    const int ref = parse_ref(need(in, "reference"));
    no_more(in);
    if (command == "get") return std::to_string(meter.get(ref)) + '\n';
    const std::uint32_t bits = meter.get32(ref);
    if (command == "get32") return std::to_string(bits) + '\n';
    return format_float(std::bit_cast<float>(bits)) + '\n';
}

std::string set_name(Slave& meter, Args& in) {
    std::string text;
    std::getline(in >> std::ws, text);
    meter.set_device_name(text);
    return kOk;
}

// "fault KIND [N]", "fault KIND [N] at REF".
std::string inject_fault(Slave& meter, Args& in) {
    const std::string kind = need(in, "fault kind");
    const auto fault = fault_from_name(kind);
    if (!fault) throw std::invalid_argument("no such fault: " + kind);
    std::string word;
    int count = 1;
    if (in >> word && word != "at") {
        count = static_cast<int>(parse_in_range(word, 0, 1000000));
        if (!(in >> word)) word.clear();
    }
    if (word == "at") {
        const int ref = parse_ref(need(in, "reference"));
        no_more(in);
        meter.inject_fault(*fault, count, ref);
    } else {
        if (!word.empty()) throw std::invalid_argument("unexpected: " + word);
        meter.inject_fault(*fault, count);
    }
    return kOk;
}

std::string advance_time(Slave& meter, Args& in) {
    const std::string text = need(in, "seconds");
    no_more(in);
    const std::optional<double> seconds = parse_real<double>(text);
    if (!seconds || !(*seconds > 0) || *seconds > 86400)
        throw std::invalid_argument("seconds above 0, up to 86400: " + text);
    meter.advance(*seconds);
    return kOk;
}

std::string freeze(Slave& meter, Args& in) {
    const std::string state = need(in, "on or off");
    no_more(in);
    if (state != "on" && state != "off") throw std::invalid_argument("on or off");
    meter.freeze(state == "on");
    return kOk;
}

// "scenario [NAME]".
std::string choose_scenario(Slave& meter, Args& in) {
    std::string name;
    if (!(in >> name)) return std::string(scenario_name(meter.scenario())) + '\n';
    no_more(in);
    const auto scenario = scenario_from_name(name);
    if (!scenario) throw std::invalid_argument("no such scenario: " + name);
    meter.set_scenario(*scenario);
    return kOk;
}

// "blocks refuse|serve".
std::string block_reads(Slave& meter, Args& in) {
    const std::string word = need(in, "refuse or serve");
    no_more(in);
    if (word != "refuse" && word != "serve") throw std::invalid_argument("refuse or serve");
    meter.refuse_block_reads(word == "refuse");
    return kOk;
}

std::string print_writes(Slave& meter, Args& in) {
    no_more(in);
    std::string out;
    for (const auto& entry : meter.write_log()) out += format_write(entry);
    return out + "end\n";
}

std::string print_requests(Meter& meter, Args& in) {
    no_more(in);
    std::string out;
    for (const auto& entry : meter.request_log()) out += format_request(entry);
    return out + "end\n";
}

// A command for one meter of the line: the one addressed, else the first. Nothing if
// `command` is none of them.
std::optional<std::string> carry_out_on(Slave& meter, const std::string& command, Args& in) {
    if (command == "set") return set_register(meter, in);
    if (command == "set32") return set_register_pair(meter, in);
    if (command == "setf") return set_float(meter, in);
    if (command == "get" || command == "get32" || command == "getf")
        return print_register(meter, in, command);
    if (command == "name") return set_name(meter, in);
    if (command == "fault") return inject_fault(meter, in);
    if (command == "advance") return advance_time(meter, in);
    if (command == "freeze") return freeze(meter, in);
    if (command == "scenario") return choose_scenario(meter, in);
    if (command == "blocks") return block_reads(meter, in);
    if (command == "log") return print_writes(meter, in);
    return std::nullopt;
}

// "@ADDRESS": the meter at that address, which must be on the line.
Slave& addressed(Meter& meter, const std::string& word) {
    long long address = 0;
    try {
        address = parse_in_range(word.substr(1), 1, 247);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("@ADDRESS wants a slave address from 1 to 247, not " + word);
    }
    try {
        return meter.slave(static_cast<int>(address));
    } catch (const std::out_of_range&) {
        throw std::invalid_argument("no meter at address " + std::to_string(address));
    }
}

std::string carry_out(Meter& meter, std::string command, Args& in, bool& quit) {
    if (command.starts_with('@')) {
        Slave& one = addressed(meter, command);
        command = need(in, "command");
        if (command == "clear") {
            no_more(in);
            one.clear_write_log();
            return kOk;
        }
        if (auto answer = carry_out_on(one, command, in)) return *answer;
        if (command == "requests" || command == "port" || command == "help" || command == "quit")
            throw std::invalid_argument(command + " is for the whole line, not one meter");
        throw std::invalid_argument("unknown command: " + command);
    }
    if (auto answer = carry_out_on(meter.first_slave(), command, in)) return *answer;
    if (command == "requests") return print_requests(meter, in);
    if (command == "clear") {
        no_more(in);
        meter.clear_logs();
        return kOk;
    }
    if (command == "port") {
        no_more(in);
        return meter.port() + '\n';
    }
    if (command == "help") return kControlHelp;
    if (command == "quit") {
        quit = true;
        return kOk;
    }
    throw std::invalid_argument("unknown command: " + command);
}

}  // namespace

std::string run_command(Meter& meter, const std::string& line, bool& quit) {
    Args in(line);
    std::string command;
    if (!(in >> command)) return {};
    try {
        return carry_out(meter, command, in, quit);
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what() + '\n';
    }
}

}  // namespace gelt::sim
