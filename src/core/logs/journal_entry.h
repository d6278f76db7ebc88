// One transaction of the line as the journal keeps it, the texts of its cells, and the
// counters of a run of them.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

#include "meter_connection.h"

namespace journal {

// Transactions kept, in the window and in the batch it has not taken yet.
constexpr std::size_t kCapacity = 10000;
// One transaction as the journal keeps it. Results are the link's gelt_journal_result codes.
struct Entry {
    std::int64_t time_ms = 0;  // wall-clock time of the request, ms since 1970 (UTC)
    int slave = 0;
    int function = 0;
    int reference = 0;  // 4xxxxx / 3xxxxx; the archive number for the archive function
    int count = 0;
    std::int64_t duration_us = 0;
    int result = 0;
    int exception_code = 0;
    QByteArray request;
    QByteArray answer;
    // The kind of port it went over (the link's line as last opened): a network port's rows
    // show its frames as the RTU frames they stand for, and the saved journal says which.
    meter_connection::PortKind port = meter_connection::PortKind::serial;
};

// Texts of one entry's cells.
QString time_text(const Entry& e);  // hh:mm:ss.zzz, local time
// The register and the count: blank for a function that names neither (the device name's
// request, function 17, asks for the meter's identity alone).
QString reference_text(const Entry& e);
QString count_text(const Entry& e);
QString duration_text(const Entry& e);  // milliseconds, one decimal
QString result_text(int result, int exception_code);
QString hex_text(const QByteArray& bytes);  // "01 03 00 C8"
// The kind of port: "последовательный порт", "RTU поверх TCP", "Modbus TCP".
QString port_text(const Entry& e);
// What the journal window says of the line: "Порт: mbtcp://10.0.0.5:502 (Modbus TCP)", the port
// as typed and its kind; "Порт: —" before the link was first opened.
QString line_text(const meter_connection::Line& line);

// The link's gelt_journal_result codes this monitor knows: 0 to kResults - 1.
constexpr std::size_t kResults = 13;

// What the counters above the table show: every row taken since the last clear, also those
// the ring has dropped since. A late answer is a row, not a transaction of its own.
struct Counters {
    std::int64_t transactions = 0;
    std::array<std::int64_t, kResults> by_result{};  // indexed by gelt_journal_result
    std::int64_t other_results = 0;                  // codes this monitor does not know
    std::int64_t answered_us = 0;                    // summed answer times of answered ones
    std::int64_t worst_us = 0;
    // Counts one row: its result code and, for an answer, its time.
    void add(int result, std::int64_t duration_us);
    std::int64_t failures() const { return transactions - by_result[0]; }
    double mean_ms() const;
};
QString counters_text(const Counters& c);

}  // namespace journal
