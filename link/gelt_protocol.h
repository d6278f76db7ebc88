// The frames that the monitor's link and the virtual meter must agree on beyond plain
// Modbus RTU: the archive function, Report Server ID, and where the clock lives.
// docs/protocol.md describes the same in words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gelt::proto {

// CRC-16/MODBUS: start 0xFFFF, reflected polynomial 0xA001; sent low byte first.
constexpr std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (crc & 1u) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (carry) crc = static_cast<std::uint16_t>(crc ^ 0xA001u);
        }
    }
    return crc;
}

constexpr std::size_t kRtuMaxFrame = 256;
constexpr std::uint8_t kExceptionBit = 0x80;

// Standard functions the meter answers.
constexpr std::uint8_t kReadHolding = 3;
constexpr std::uint8_t kReadInput = 4;
constexpr std::uint8_t kWriteSingle = 6;
constexpr std::uint8_t kWriteMultiple = 16;
constexpr std::uint8_t kReportServerId = 17;

// Report Server ID reply: address, 17, byte count 19, 18-byte device name (code page 1251),
// run indicator 0xFF, CRC. Bytes 3 to 20 are the name.
constexpr std::size_t kDeviceNameLength = 18;
constexpr std::size_t kServerIdReplyLength = 24;
constexpr std::uint8_t kRunIndicatorOn = 0xFF;

// The archive function (user-defined function code 65).
//
// Request:  address, 0x41, archive hi, archive lo, count hi, count lo, mode,
//           position (mode 1: 6 bytes second, minute, hour, day, month, year;
//                     mode 0: 2 bytes entry index hi, lo),
//           CRC lo, CRC hi.
// Reply:    address, 0x41, byte count N, N record bytes, CRC lo, CRC hi.
// Exception: address, 0xC1, exception code, CRC lo, CRC hi.
//
// The caller's response buffer receives the reply from the function code on:
// [0] function code, [1] byte count, [2 ...] the record.
constexpr std::uint8_t kArchiveFunction = 0x41;
constexpr std::uint8_t kArchiveModeByEntry = 0;
constexpr std::uint8_t kArchiveModeByDate = 1;
constexpr std::size_t kArchivePositionByDate = 6;
constexpr std::size_t kArchivePositionByEntry = 2;
constexpr std::size_t kArchiveRequestHeader = 7;  // address .. mode
constexpr int kFreeIntervalArchive = 3;
constexpr int kArchiveCount = 15;
constexpr std::size_t kResponseBufferSmall = 51;  // archive 3
constexpr std::size_t kResponseBufferLarge = 67;  // every other archive
constexpr std::size_t kRecordOffset = 2;

constexpr std::size_t archive_position_length(int mode) {
    return mode == kArchiveModeByDate ? kArchivePositionByDate : kArchivePositionByEntry;
}
constexpr std::size_t archive_request_length(int mode) {
    return kArchiveRequestHeader + archive_position_length(mode) + 2;
}
constexpr std::size_t archive_response_buffer(int archive) {
    return archive == kFreeIntervalArchive ? kResponseBufferSmall : kResponseBufferLarge;
}
constexpr std::size_t archive_record_length(int archive) {
    return archive_response_buffer(archive) - kRecordOffset;
}

// The clock and the daylight-saving switch dates: two holding registers each, high word
// first, seconds since 01/01/70 00:00:00 of the meter's own wall time (432769, 432771,
// 432773). The mode code is one holding register (400065).
constexpr int kClockAddress = 32768;
constexpr int kClockSlots = 3;
constexpr int date_address(int slot) {
    return kClockAddress + 2 * slot;
}
constexpr int kTimeModeAddress = 64;

}  // namespace gelt::proto
