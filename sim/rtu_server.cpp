#include "rtu_server.h"

#include <algorithm>

#include "gelt_protocol.h"
#include "meter_model.h"

namespace gelt::sim::rtu {

namespace proto = gelt::proto;

namespace {

std::uint16_t word_at(ByteSpan bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

void push_word(Bytes& out, std::uint16_t word) {
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word));
}

// Address, function, byte count, the data, CRC.
template <typename Data>
Bytes data_reply(std::uint8_t slave, std::uint8_t function, const Data& data) {
    Bytes reply;
    reply.reserve(3 + data.size() + 2);
    reply.push_back(slave);
    reply.push_back(function);
    reply.push_back(static_cast<std::uint8_t>(data.size()));
    for (auto byte : data) reply.push_back(static_cast<std::uint8_t>(byte));
    append_crc(reply);
    return reply;
}

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(int year, unsigned month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

Bytes read_registers(MeterModel& model, Table table, ByteSpan frame) {
    const std::uint8_t slave = frame[0];
    const std::uint8_t function = frame[1];
    const int address = word_at(frame, 2);
    const int count = word_at(frame, 4);
    if (count < 1 || count > kMaxReadCount)
        return exception_reply(slave, function, kIllegalDataValue);
    if (address + count > kRegisterCount)
        return exception_reply(slave, function, kIllegalDataAddress);
    Bytes data;
    for (std::uint16_t word : model.read(table, address, count)) push_word(data, word);
    return data_reply(slave, function, data);
}

Bytes write_single(MeterModel& model, ByteSpan frame, std::vector<WriteEntry>& writes) {
    const int address = word_at(frame, 2);
    const std::uint16_t value = word_at(frame, 4);
    model.write(Table::holding, address, value);
    writes.push_back({Table::holding, reference_of(Table::holding, address), {value}});
    Bytes reply(frame.begin(), frame.begin() + 6);  // the echo of the request
    append_crc(reply);
    return reply;
}

Bytes write_multiple(MeterModel& model, ByteSpan frame, std::vector<WriteEntry>& writes) {
    const std::uint8_t slave = frame[0];
    const std::uint8_t function = frame[1];
    const int address = word_at(frame, 2);
    const int count = word_at(frame, 4);
    const int byte_count = frame[6];
    if (count < 1 || count > kMaxWriteCount || byte_count != 2 * count)
        return exception_reply(slave, function, kIllegalDataValue);
    if (address + count > kRegisterCount)
        return exception_reply(slave, function, kIllegalDataAddress);
    std::vector<std::uint16_t> words;
    for (int k = 0; k < count; ++k) words.push_back(word_at(frame, 7 + 2 * std::size_t(k)));
    model.write(Table::holding, address, words);
    writes.push_back({Table::holding, reference_of(Table::holding, address), words});
    Bytes reply(frame.begin(), frame.begin() + 6);
    append_crc(reply);
    return reply;
}

Bytes report_server_id(const MeterModel& model, std::uint8_t slave) {
    const auto name = model.device_name();
    Bytes data(name.begin(), name.end());
    data.push_back(proto::kRunIndicatorOn);
    return data_reply(slave, proto::kReportServerId, data);
}

Bytes read_archive(const MeterModel& model, ByteSpan frame) {
    const std::uint8_t slave = frame[0];
    const std::uint8_t function = frame[1];
    const int archive = word_at(frame, 2);
    const int count = word_at(frame, 4);
    const int mode = frame[6];
    const ByteSpan position =
        frame.subspan(proto::kArchiveRequestHeader, proto::archive_position_length(mode));
    if (archive >= proto::kArchiveCount)
        return exception_reply(slave, function, kIllegalDataAddress);
    if (count != 1) return exception_reply(slave, function, kIllegalDataValue);

    Bytes record;
    if (mode == proto::kArchiveModeByEntry) {
        record = model.record_by_entry(archive, word_at(position, 0));
    } else if (mode == proto::kArchiveModeByDate && archive::by_date(archive)) {
        const auto seconds = position_seconds(position);
        if (!seconds) return exception_reply(slave, function, kIllegalDataValue);
        // A date before 1970 or past 2106 names no record the meter can hold.
        record = *seconds >= 0 && *seconds <= 0xFFFFFFFF
                     ? model.record_by_date(archive, static_cast<std::uint32_t>(*seconds))
                     : archive::empty_record(archive);
    } else {
        return exception_reply(slave, function, kIllegalDataValue);
    }
    return data_reply(slave, function, record);
}

}  // namespace

FrameLength frame_length(ByteSpan bytes) {
    if (bytes.size() < 2) return {Need::more};
    std::size_t length = 0;
    switch (bytes[1]) {
        case proto::kReadHolding:
        case proto::kReadInput:
        case proto::kWriteSingle:
            length = 8;
            break;
        case proto::kWriteMultiple:
            if (bytes.size() < 7) return {Need::more};
            length = 9 + std::size_t{bytes[6]};
            break;
        case proto::kReportServerId:
            length = 4;
            break;
        case proto::kArchiveFunction:
            if (bytes.size() < proto::kArchiveRequestHeader) return {Need::more};
            length = proto::archive_request_length(bytes[proto::kArchiveRequestHeader - 1]);
            break;
        default:
            return {Need::unknown};
    }
    if (length > proto::kRtuMaxFrame) return {Need::invalid, length};
    return {bytes.size() >= length ? Need::complete : Need::more, length};
}

bool crc_ok(ByteSpan frame) {
    if (frame.size() < 3) return false;
    const std::size_t n = frame.size() - 2;
    const std::uint16_t crc = proto::crc16(frame.data(), n);
    return frame[n] == (crc & 0xFF) && frame[n + 1] == (crc >> 8);
}

void append_crc(Bytes& frame) {
    const std::uint16_t crc = proto::crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

RequestEntry describe(ByteSpan frame) {
    RequestEntry entry;
    entry.frame.assign(frame.begin(), frame.end());
    entry.crc_ok = crc_ok(frame);
    if (frame.size() >= 1) entry.slave = frame[0];
    if (frame.size() >= 2) entry.function = frame[1];
    const bool registers =
        entry.function == proto::kReadHolding || entry.function == proto::kReadInput ||
        entry.function == proto::kWriteSingle || entry.function == proto::kWriteMultiple;
    if (registers && frame.size() >= 8) {
        entry.address = word_at(frame, 2);
        entry.count = entry.function == proto::kWriteSingle ? 1 : word_at(frame, 4);
    }
    return entry;
}

Bytes exception_reply(std::uint8_t slave, std::uint8_t function, std::uint8_t code) {
    Bytes reply{slave, static_cast<std::uint8_t>(function | proto::kExceptionBit), code};
    append_crc(reply);
    return reply;
}

Bytes execute(MeterModel& model, ByteSpan frame, std::vector<WriteEntry>& writes) {
    const std::uint8_t slave = frame[0];
    const std::uint8_t function = frame[1];
    switch (function) {
        case proto::kReadHolding:
            return read_registers(model, Table::holding, frame);
        case proto::kReadInput:
            return read_registers(model, Table::input, frame);
        case proto::kWriteSingle:
            return write_single(model, frame, writes);
        case proto::kWriteMultiple:
            return write_multiple(model, frame, writes);
        case proto::kReportServerId:
            return report_server_id(model, slave);
        case proto::kArchiveFunction:
            return read_archive(model, frame);
        default:
            return exception_reply(slave, function, kIllegalFunction);
    }
}

std::optional<std::int64_t> position_seconds(ByteSpan position) {
    if (position.size() < proto::kArchivePositionByDate) return std::nullopt;
    const unsigned second = position[0], minute = position[1], hour = position[2];
    const unsigned day = position[3], month = position[4], year2 = position[5];
    if (year2 > 99 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const int year = static_cast<int>(year2) + (year2 >= 69 ? 1900 : 2000);
    if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace gelt::sim::rtu
