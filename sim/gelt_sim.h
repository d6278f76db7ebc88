// The virtual meter: a Modbus RTU slave on a pseudo-terminal (or a TCP port, as behind a
// serial-to-Ethernet converter or a Modbus TCP gateway) that behaves like a
// four-channel flow meter. Tests use it in-process; `gelt-sim` wraps it for the shell.
// One port may carry several meters at their own addresses, as an RS-485 line does.
//
// Registers are named by their reference numbers as the monitor names them: 3xxxxx input
// registers, 4xxxxx holding registers, the five digits after the first being the
// one-based register number (400001 is holding address 0).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gelt::sim {

enum class Table { input, holding };

// One write that reached the register model, in the order received.
struct WriteEntry {
    Table table;
    int reference;  // reference number of the first register written (4xxxxx)
    std::vector<std::uint16_t> words;
    bool operator==(const WriteEntry&) const = default;
};

// One complete request frame that reached the meter (also those it did not answer,
// those for other slave addresses and those with a bad CRC).
struct RequestEntry {
    std::uint8_t slave = 0;
    std::uint8_t function = 0;
    int address = -1;  // zero-based start address for register functions, else -1
    int count = 0;     // registers asked for or written, else 0
    bool crc_ok = true;
    bool answered = false;
    std::vector<std::uint8_t> frame;
    double time = 0;  // seconds since the meter started when the frame's last byte arrived
    int baud = 0;     // the master's line speed as the pty's settings showed it (0: unknown)
};

// What the meter does wrong with the next requests addressed to it.
enum class Fault {
    none,
    no_answer,    // stays silent
    bad_crc,      // answers with a corrupted CRC
    garbage,      // answers with random bytes
    exception,    // answers with exception code 4 (server device failure)
    wrong_slave,  // answers correctly but from another slave address
    truncated,    // sends only the first half of the answer
    late,         // answers after the late delay (longer than any sane response time-out)
    hangup,       // closes the pseudo-terminal and opens a new one (link path follows);
                  // on TCP, resets the connection
    close,        // closes the connection instead of answering (on the pty: as hangup)
    wrong_tid,    // Modbus TCP: answers with another transaction id (elsewhere: no fault)
};

// What carries the frames: the pty, RTU frames over a TCP stream (a transparent converter,
// ser2net's raw mode), or Modbus TCP (MBAP header, unit id = slave address).
enum class Transport { pty, tcp, mbtcp };

const char* fault_name(Fault);
std::optional<Fault> fault_from_name(const std::string&);

// What the meter's channels measure, and what is wrong with them. `standard` is the meter as
// it has always run (settings and live values that tests rely on); the others put every
// channel in good health and then spoil one (scenario_channel) in one way. See
// docs/protocol.md for each one's signature in the registers.
enum class Scenario {
    standard,
    healthy,      // every channel well within its limits
    weak_signal,  // power near, then below its threshold; the gain climbs to "КУ макс."
    wrong_table,  // the speed of sound 2 % above the table value
    no_signal,    // no ultrasonic signal: state bit 0, nothing measured
    turbulent,    // velocity noise of 8 % (σ over the mean)
    near_limit,   // dT at 90 % of "dT макс"
    zero_drift,   // every flow stopped; one channel's dT shows an offset, and a flow follows
};

const char* scenario_name(Scenario);
std::optional<Scenario> scenario_from_name(const std::string&);
// The channel (1 to 4) a scenario spoils on a meter of `channels` channels: 2 for no_signal
// (1 on a one-channel meter), 1 for the others; 0 for standard and healthy.
int scenario_channel(Scenario, int channels);

// Reads of more registers than the longest value has (a volume total: 4) that a meter told to
// refuse block reads answers with exception 2.
constexpr int kLongestValue = 4;

struct Options {
    int slave = 1;            // 400001 of the one meter, unless `slaves` lists several
    std::vector<int> slaves;  // several meters on the line, 1 to 247 each, the first first
    int baud = 0;             // the speed the meter listens at; 0: it hears every speed
    int channels = 4;         // 300027
    int configuration = 0;    // 300028 and 400079
    int baud_emulation = 0;   // 0: answer at once; else no sooner than the line would allow
    std::string link;         // if set, a symlink to the port, kept pointing at it
    std::uint32_t seed = 1;   // live values and garbage bytes are reproducible
    std::chrono::milliseconds late_delay{3000};
    std::vector<std::pair<int, std::uint32_t>> presets;  // reference number, value (16 bit)
    Scenario scenario = Scenario::standard;
    bool refuse_blocks = false;  // answer reads longer than one value with exception 2
    // Modbus TCP only: the gateway in front of the meter passes the standard functions (3, 4,
    // 6, 16) alone and answers every other (17, 65) with exception 1 itself.
    bool gateway_standard_only = false;
    Transport transport = Transport::pty;
    std::string listen = "127.0.0.1:0";  // TCP: HOST:PORT, :PORT or PORT (0: a free port)
};

class MeterModel;

// The speed gelt-sim listens at unless told otherwise; its code is in 400002 of every meter
// that is given no speed.
constexpr int kDefaultBaud = 19200;

// One meter on the line: its registers, archives, live values, procedures, write log and
// faults are its own. The first one is also reached through Meter's own members.
class Slave {
  public:
    ~Slave();
    Slave(const Slave&) = delete;
    Slave& operator=(const Slave&) = delete;

    // The address it answers at now (holding register 400001).
    int address() const;

    void set(int reference, std::uint16_t value);
    void set32(int reference, std::uint32_t value);
    void set_float(int reference, float value);
    std::uint16_t get(int reference) const;
    std::uint32_t get32(int reference) const;
    void set_device_name(const std::string& utf8);
    MeterModel& model();
    std::vector<WriteEntry> write_log() const;
    void clear_write_log();
    void inject_fault(Fault fault, int count = 1);
    void inject_fault(Fault fault, int count, int reference);
    void freeze(bool frozen);
    void advance(double seconds);
    void set_scenario(Scenario scenario);
    Scenario scenario() const;
    void refuse_block_reads(bool refuse);
    bool refuses_block_reads() const;

    struct State;  // the library's own
    explicit Slave(std::unique_ptr<State> state);

  private:
    friend class Meter;
    std::unique_ptr<State> state_;
};

class Meter {
  public:
    explicit Meter(Options options = {});
    ~Meter();  // stops serving, removes the link
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    // The meters on the line, in the order of Options::slaves (one unless several were
    // asked for). slave(address) is the one answering at `address` now; it throws
    // std::out_of_range when none does.
    std::vector<int> slave_addresses() const;
    Slave& slave(int address);
    Slave& first_slave();
    // The speed the meter listens at (0: every speed).
    int baud() const;

    // Path of the slave side of the pseudo-terminal (what a master opens); on TCP the
    // address listened at, "127.0.0.1:5020".
    std::string port() const;
    Transport transport() const;
    // The link path if one was asked for, else port().
    std::string path() const;

    // The members below act on the first meter, except the request log and the port, which
    // belong to the line (clear_logs empties the request log and every meter's write log).
    //
    // Registers by reference number. 32-bit values are two registers, high word first.
    // A live register set here is pinned: it keeps the value and no longer moves.
    void set(int reference, std::uint16_t value);
    void set32(int reference, std::uint32_t value);
    void set_float(int reference, float value);
    std::uint16_t get(int reference) const;
    std::uint32_t get32(int reference) const;

    // Device name answered to Report Server ID (UTF-8 here; sent in code page 1251,
    // padded with blanks or cut to 18 characters).
    void set_device_name(const std::string& utf8);

    // Archive records as the archive function returns them (without the two leading bytes).
    // Records of the by-date archives (0 to 3) are found by their date; others by entry.
    MeterModel& model();

    std::vector<WriteEntry> write_log() const;
    std::vector<RequestEntry> request_log() const;
    void clear_logs();

    // The next `count` requests addressed to this meter get `fault`.
    void inject_fault(Fault fault, int count = 1);
    // The next `count` requests that read or write the register `reference` get `fault`;
    // others pass. Fault::none (or a count of 0) takes the fault aimed at that register away.
    void inject_fault(Fault fault, int count, int reference);
    // Freeze live values (tests pin what they read); unfreeze lets them move again.
    void freeze(bool frozen);
    // Moves the meter's own time on by `seconds`, frozen or not: live values, procedures,
    // doses and the clock, in steps of at most 0.1 s, the same way every time for a seed.
    void advance(double seconds);
    // The scenario the channels follow from now on; the values show it at once, frozen or
    // not (weak_signal then develops over 40 s of the meter's own time). Any scenario but
    // standard also puts the last scan's optimal frequency at each channel's probe frequency.
    void set_scenario(Scenario scenario);
    Scenario scenario() const;
    // Refuse reads of more than kLongestValue registers (functions 3 and 4) with exception 2,
    // as a meter that cannot read in blocks does; false serves them again.
    void refuse_block_reads(bool refuse);
    bool refuses_block_reads() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gelt::sim
