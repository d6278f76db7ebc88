// Block reads: the values of one round read as runs of consecutive registers, one transaction
// a run (the link's read_block), instead of one transaction a value.
//
// A round is a list of items, each a reference and how it reads (the kind, named after the
// registers function that reads it alone). The plan groups the items of one table into runs:
// items whose registers follow one another or overlap, with no register between them that no
// item needs, at most 125 registers a run (one Modbus RTU answer). Each value comes back
// decoded exactly as its single read decodes it (registers.h), and the holding registers read
// are told to the read listener as the single reads tell them.
//
// A run that fails is read again value by value, each value with the single read's attempts,
// so a value the meter does not give is the single read's error, as before. A meter that
// answers a block with an exception is read value by value from then on, until the next
// connect (forget_refusal); so is every meter when the link library has no read_block.
// Line work: call it where registers' reads are called (wire::call; Esc passes through).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "registers.h"

namespace block_read {

enum class Kind {
    discrete,          // read_discrete: 1 holding register, unsigned 16
    input16,           // read_16_input: 1 input register, unsigned 16
    input8,            // read_discrete_input: 1 input register, its low 8 bits
    discrete32,        // read_discrete32: 2 holding, signed 32, high word first
    discrete32_input,  // read_discrete32_input: 2 input, signed 32
    entry,             // read_entry: 2 holding, the text of `format`
    entry_input,       // read_entry_input: 2 input, the text of `format`
    entry4,            // read_entry4_input: 4 holding, whole part and fraction in `format`
    words1,            // read_words(ref, 1): 1 holding register as the meter holds it
    words2,            // read_words(ref, 2): 2 holding registers
};

// Registers a kind spans, and whether it reads the input registers (function 4).
int register_count(Kind kind);
bool reads_input(Kind kind);

struct Item {
    int reference = 0;  // its first register, 3xxxxx or 4xxxxx (the kind picks the table)
    Kind kind = Kind::discrete;
    registers::Format format = registers::format_int4;  // entry, entry_input, entry4
};

struct Result {
    // What the single read gives: the number or text, or the error. For words1 and words2
    // the unsigned number of the words (high word first), or the error.
    registers::Value value = registers::Value::error();
    // The words read, as the meter holds them; nothing when the value was not read. A value
    // read alone (the fallback) has the words its single read gives: those of a number (the
    // low 8 bits of input8), none of a text (an empty list).
    std::optional<std::vector<std::uint16_t>> words;
    bool failed() const { return !words.has_value(); }
};

// One transaction of a plan: `count` registers from wire address `address`, and the items it
// answers (indices into the round), in address order.
struct Run {
    bool input = false;
    int address = 0;
    int count = 0;
    std::vector<std::size_t> items;
};

// The runs of a round: holding registers first, then input registers, each by address.
std::vector<Run> plan(const std::vector<Item>& items);

// Told before each run goes out: the items it answers.
using RunStarted = std::function<void(const Run& run)>;

// Reads a round; the results are in the order of the items.
std::vector<Result> read(const std::vector<Item>& items, const RunStarted& started = {});

// The same for a poll's round, which ends where a read fails, as a round of single reads
// does: a run is tried as often as a single read (config::number_of_retries); one not answered
// leaves its items and those of the runs after it failed and unread. Runs the meter refuses go
// value by value as above, up to the first value not read.
std::vector<Result> read_to_failure(const std::vector<Item>& items);

// Decodes the words of one item as its single read does (`words` holds its registers).
registers::Value decode(const Item& item, const std::vector<std::uint16_t>& words);

// The meter of this connection refused a block: reads go value by value. forget_refusal is
// called at each connect.
bool refused();
void forget_refusal();

}  // namespace block_read
