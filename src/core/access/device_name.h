// The meter's device name, asked with a Modbus Report Server ID request (function 17) sent
// over the serial port directly, beside the link.
//
// The port is opened on its own with POSIX calls at the chosen speed, 8N1, and never in
// exclusive mode, so the link keeps its own descriptor and can reopen the port at will.
// The answer is 24 bytes: address, 17, byte count, the 18-byte name in code page 1251, run
// indicator, CRC. Only the name is looked at.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gelt_link.h"

namespace device_name {

// The four request bytes for `slave`: address, 17, CRC low, CRC high (01 11 C0 2C for 1).
std::vector<std::uint8_t> request(std::uint8_t slave);

// The name in an answer: the bytes between the first three and the last three, decoded from
// code page 1251 to UTF-8. A byte that has no character in that code page (0x98) becomes
// U+FFFD. An answer of fewer than 7 bytes gives an empty text.
std::string parse_answer(const std::vector<std::uint8_t>& answer);

struct Result {
    enum class Status {
        ok,            // 24 bytes arrived; `name` holds the name
        open_failed,   // the port could not be opened or set up; `detail` says why
        short_answer,  // fewer than 24 bytes arrived within the wait, or 24 that are not
                       // this request's answer (another address or function, another byte
                       // count); `received` holds them
    };
    Status status = Status::short_answer;
    std::string name;  // UTF-8
    std::vector<std::uint8_t> received;
    std::string detail;
};

// Opens `port` at `baud` (8N1), sends the request for `slave` and reads the 24 answer bytes,
// waiting no longer than `wait` in all. Closes the port before it returns. Holds the line of
// the link (config::c_program) meanwhile, when the link offers that: the exchange starts
// after the link's transaction in progress and none starts before it ends. Once the link has
// been told to abort its waits, nothing is sent and the result is a short answer.
Result read(const std::string& port, int baud, std::uint8_t slave, std::chrono::microseconds wait);

// The same request to `slave` (the connection's) as a transaction of the link itself (its
// read_server_id), for a network port, whose one connection is the link's: the link journals it,
// with its own checks and waits. A library without that operation gives open_failed. A whole answer
// of another length than the name's, or an exception answer (a gateway that does not pass function
// 17), is a short answer holding what came.
Result read_through_link(std::uint8_t slave);

// Hands every exchange of read() from now on to `listener`, as the link hands its own
// transactions to its journal (gelt_link.h): function 17, no reference or count, the request
// and answer bytes, and as result "answered" (its 24 bytes), "no answer", "short frame",
// "unexpected" (24 bytes that are not its answer) or, when the port could not be opened,
// "port error" with nothing sent. The duration counts from the
// port's opening. Called on the thread of read(), while the line is still held, so the record
// falls in its place among the link's. NULL stops. Not while a read() is under way.
void set_journal(gelt_journal_listener listener, void* user);

// Ends a wait of read() under way at once, from any thread, and every later one until resume()
// (the window is closing).
void abort_waits();
void resume();

}  // namespace device_name
