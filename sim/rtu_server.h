// The meter's side of Modbus RTU without any I/O: how long a request is, what it asks
// for, and the reply the register model gives to it. The serving loop (gelt_sim.cpp) does
// the pty, the timing and the faults around these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gelt_sim.h"

namespace gelt::sim {

class MeterModel;

namespace rtu {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// Modbus exception codes the meter uses.
constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalDataAddress = 2;
constexpr std::uint8_t kIllegalDataValue = 3;
constexpr std::uint8_t kServerDeviceFailure = 4;

constexpr int kMaxReadCount = 125;
constexpr int kMaxWriteCount = 123;

// How many bytes the request at the start of `bytes` has, judged by its function code.
enum class Need {
    more,      // not enough bytes yet to tell, or the frame is not complete
    complete,  // `length` bytes make the frame
    unknown,   // a function without a known length: the frame ends at a silence
    invalid,   // cannot be a request (longer than an RTU frame may be)
};
struct FrameLength {
    Need need;
    std::size_t length = 0;
};
FrameLength frame_length(ByteSpan bytes);

bool crc_ok(ByteSpan frame);
void append_crc(Bytes& frame);

// The request as the request log shows it (answered left false).
RequestEntry describe(ByteSpan frame);

Bytes exception_reply(std::uint8_t slave, std::uint8_t function, std::uint8_t code);

// Carries out a whole request with a good CRC on the model and returns the reply (with its
// CRC) as if the request was addressed to the meter. Register writes that reached the model
// are appended to `writes` in order.
Bytes execute(MeterModel& model, ByteSpan frame, std::vector<WriteEntry>& writes);

// Seconds since 1970 of a by-date archive position: second, minute, hour, day, month,
// two-digit year (69 to 99 are 1969 to 1999, 00 to 68 are 2000 to 2068). Nothing for a
// date that does not exist.
std::optional<std::int64_t> position_seconds(ByteSpan position);

}  // namespace rtu
}  // namespace gelt::sim
