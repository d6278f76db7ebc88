/*
 * Reads a list of register items in blocks of neighbouring registers and gives each item its own
 * value. plan() sorts the items into runs, read_run() fetches a run in one transaction, and
 * take_run() cuts out each item's words for decode(). Where a block cannot be had, read_alone()
 * uses the item's single read. read() works through the whole list whatever fails, while
 * read_to_failure() stops at the first failure. Both share one flag, block_refused: once set, it
 * sends all items to read_alone() until forget_refusal() clears it.
 */
#include "block_read.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <stdexcept>

#include "config.h"
#include "wire.h"

namespace block_read {

namespace {

// The most registers one Modbus RTU answer holds.
constexpr int most_registers = 125;
// The reference of wire address 0, used to turn a wire address back into a reference: address 10
// is 400011.
constexpr int holding_base = 400001;
constexpr int read_holding = 3;
constexpr int read_input = 4;

std::atomic<bool> block_refused{false};

// The high word is widened before the shift; as a promoted int, 0x8000 shifted by 16 would not
// fit. Words 1 and 2 give 65538.
std::uint32_t join(std::uint16_t high, std::uint16_t low) {
    return (static_cast<std::uint32_t>(high) << 16) | low;
}

// Goes through int32 so that the top bit becomes the sign before widening: 0xFFFFFFFF gives -1.
std::int64_t signed32(std::uint32_t bits) {
    return static_cast<std::int32_t>(bits);
}

// The item read alone, by its single read.
Result read_alone(const Item& item) {
    using namespace registers;
    const Ref ref(item.reference);
    Result r;
    // Rebuilds the register words from the number, high word first: 65538 over two registers gives
    // 1 and 2, and -2 gives 0xFFFF and 0xFFFE. On an error the words stay unset, which is what
    // failed() tests.
    auto keep_number = [&r](Value v, int count) {
        r.value = std::move(v);
        if (r.value.is_error()) return;
        const auto n = static_cast<std::uint32_t>(r.value.number());
        if (count == 1)
            r.words = std::vector<std::uint16_t>{static_cast<std::uint16_t>(n)};
        else
            r.words = std::vector<std::uint16_t>{static_cast<std::uint16_t>(n >> 16),
                                                 static_cast<std::uint16_t>(n & 0xFFFF)};
    };
    // A text does not give its words back: only whether it was read.
    auto keep_text = [&r](Value v) {
        r.value = std::move(v);
        // An empty list still counts as set, so failed() is false for a text that was read.
        if (!r.value.is_error()) r.words = std::vector<std::uint16_t>{};
    };
    switch (item.kind) {
        case Kind::discrete:
            keep_number(read_discrete(ref), 1);
            break;
        case Kind::input16:
            keep_number(read_16_input(ref), 1);
            break;
        case Kind::input8:
            keep_number(read_discrete_input(ref), 1);
            break;
        case Kind::discrete32:
            keep_number(read_discrete32(ref), 2);
            break;
        case Kind::discrete32_input:
            keep_number(read_discrete32_input(ref), 2);
            break;
        case Kind::entry:
            keep_text(read_entry(ref, item.format));
            break;
        case Kind::entry_input:
            keep_text(read_entry_input(ref, item.format));
            break;
        case Kind::entry4:
            keep_text(read_entry4_input(ref, item.format));
            break;
        case Kind::words1:
        case Kind::words2:
            // When no words come back, r.value keeps the error it starts with.
            r.words = read_words(ref, register_count(item.kind));
            if (r.words) r.value = decode(item, *r.words);
            break;
    }
    return r;
}

// One transaction for the run: 0, GELT_LINK_REFUSED or -1.
int read_run(const Run& run, std::vector<std::uint16_t>& words) {
    const device_link::LinkTable* link = config::c_program.load();
    // Reported as -1 and not as a refusal, so a link without read_block does not set
    // block_refused.
    if (link == nullptr || link->read_block == nullptr) return -1;
    const auto fn = link->read_block;
    // Sized before data() is taken below, because assign may move the buffer. The link writes up
    // to run.count words into it.
    words.assign(static_cast<std::size_t>(run.count), 0);
    std::uint16_t* buffer = words.data();
    const int function = run.input ? read_input : read_holding;
    const int address = run.address;
    const int count = run.count;
    return wire::call(
        [fn, buffer, function, address, count] { return fn(buffer, function, address, count); });
}

}  // namespace

// plan() sizes the runs by this count and decode() insists on it, so a new kind must have the same
// width here as in its decoding.
int register_count(Kind kind) {
    switch (kind) {
        case Kind::discrete:
        case Kind::input16:
        case Kind::input8:
        case Kind::words1:
            return 1;
        case Kind::discrete32:
        case Kind::discrete32_input:
        case Kind::entry:
        case Kind::entry_input:
        case Kind::words2:
            return 2;
        case Kind::entry4:
            return 4;
    }
    return 1;
}

// Decides the table and so the Modbus function. entry4 counts as holding, although its single read
// is named read_entry4_input.
bool reads_input(Kind kind) {
    return kind == Kind::input16 || kind == Kind::input8 || kind == Kind::discrete32_input ||
           kind == Kind::entry_input;
}

registers::Value decode(const Item& item, const std::vector<std::uint16_t>& w) {
    using registers::Value;
    // The cases below index w without checks, so a wrong count is stopped here.
    if (static_cast<int>(w.size()) != register_count(item.kind))
        throw std::invalid_argument("block_read::decode: wrong word count");
    switch (item.kind) {
        case Kind::discrete:
        case Kind::input16:
        case Kind::words1:
            return Value::of(std::int64_t{w[0]});
        case Kind::input8:
            // Keeps the low byte: 0x1234 gives 0x34, which is 52.
            return Value::of(std::int64_t{w[0] & 0xFF});
        case Kind::discrete32:
        case Kind::discrete32_input:
            return Value::of(signed32(join(w[0], w[1])));
        case Kind::words2:
            // Unsigned, unlike discrete32: the words 0xFFFF and 0xFFFE give 4294967294 here and -2
            // there.
            return Value::of(std::int64_t{join(w[0], w[1])});
        case Kind::entry:
        case Kind::entry_input:
            return Value::of(registers::format_value(join(w[0], w[1]), item.format));
        case Kind::entry4:
            // The first two words are the signed whole part, the last two the unsigned fraction.
            return Value::of(registers::format_whole_and_fraction(
                static_cast<std::int32_t>(join(w[0], w[1])), join(w[2], w[3]), item.format));
    }
    return Value::error();
}

std::vector<Run> plan(const std::vector<Item>& items) {
    // Indices are sorted instead of the items, so each result can go back to its item's place in
    // the caller's list.
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto address = [&](std::size_t i) {
        return registers::Ref(items[i].reference).address();
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const bool ia = reads_input(items[a].kind);
        const bool ib = reads_input(items[b].kind);
        // True when a is a holding item and b an input one, which puts the holding registers
        // first.
        if (ia != ib) return !ia;
        return address(a) < address(b);
    });
    std::vector<Run> runs;
    for (const std::size_t i : order) {
        const bool input = reads_input(items[i].kind);
        const int first = address(i);
        const int end = first + register_count(items[i].kind);
        if (!runs.empty()) {
            Run& last = runs.back();
            const int last_end = last.address + last.count;
            // Joined when no register lies between them and the run stays within one answer.
            if (last.input == input && first <= last_end &&
                std::max(last_end, end) - last.address <= most_registers) {
                // Takes the farther end, as a short item may lie inside the run: with 4 registers
                // from 10, an item at 11 leaves the count at 4. Two registers at 10 and one at 12
                // join into a run of 3; an item at 14 would then start a new run. So does one that
                // would bring the count to 126.
                last.count = std::max(last_end, end) - last.address;
                last.items.push_back(i);
                continue;
            }
        }
        runs.push_back(Run{input, first, end - first, {i}});
    }
    return runs;
}

namespace {

// The items of a run read, from its words.
void take_run(const std::vector<Item>& items, const Run& run,
              const std::vector<std::uint16_t>& words, std::vector<Result>& results) {
    for (const std::size_t i : run.items) {
        const Item& item = items[i];
        // The item's place within the run: address 12 in a run from 10 starts at word 2.
        const int offset = registers::Ref(item.reference).address() - run.address;
        const auto from = words.begin() + offset;
        std::vector<std::uint16_t> own(from, from + register_count(item.kind));
        results[i].value = decode(item, own);
        // Only holding registers are told to the listener. It must happen before own is moved into
        // the result below.
        if (!run.input)
            registers::tell_read(holding_base + run.address + offset, own.data(),
                                 static_cast<int>(own.size()));
        results[i].words = std::move(own);
    }
}

}  // namespace

std::vector<Result> read(const std::vector<Item>& items, const RunStarted& started) {
    std::vector<Result> results(items.size());
    std::vector<std::uint16_t> words;
    for (const Run& run : plan(items)) {
        // Told even when the run is then read value by value.
        if (started) started(run);
        const int got = block_refused.load() ? -1 : read_run(run, words);
        // Only a refusal is remembered. After another failure this run falls back to single reads,
        // and the next run is tried as a block again.
        if (got == GELT_LINK_REFUSED) block_refused = true;
        if (got != 0) {
            for (const std::size_t i : run.items) results[i] = read_alone(items[i]);
            continue;
        }
        take_run(items, run, words, results);
    }
    return results;
}

std::vector<Result> read_to_failure(const std::vector<Item>& items) {
    // Results start out as failed, so an early return leaves the items not reached marked as
    // unread.
    std::vector<Result> results(items.size());
    std::vector<std::uint16_t> words;
    // At least one attempt, even when the setting is 0 or below.
    const int attempts = std::max(1, config::number_of_retries.load());
    const device_link::LinkTable* link = config::c_program.load();
    // A link library without read_block reads value by value, as a refusing meter is read.
    const bool blocks = link != nullptr && link->read_block != nullptr;
    for (const Run& run : plan(items)) {
        int got = -1;
        for (int a = 0; blocks && a < attempts && !block_refused.load(); ++a) {
            got = read_run(run, words);
            if (got == GELT_LINK_REFUSED) block_refused = true;
            // A refusal ends the attempts at once, as it is an answer and not a lost one.
            if (got == 0 || got == GELT_LINK_REFUSED) break;
        }
        if (got == 0) {
            take_run(items, run, words, results);
            continue;
        }
        // Reached only without a block. If blocks are available and not refused, the attempts ran
        // out; otherwise the run goes on value by value.
        if (blocks && !block_refused.load()) return results;  // not answered: the round ends
        for (const std::size_t i : run.items) {
            results[i] = read_alone(items[i]);
            if (results[i].failed()) return results;
        }
    }
    return results;
}

bool refused() {
    return block_refused.load();
}

// Without this call, one meter's refusal would keep the next one on single reads too.
void forget_refusal() {
    block_refused = false;
}

}  // namespace block_read
