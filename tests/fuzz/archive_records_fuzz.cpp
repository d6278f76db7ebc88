// Fuzz target: any response buffer for any archive decodes to a full row whose export, when
// there is one, writes what the table shows; volume texts read back to the rounded value and
// are the shortest that do; by-date positions and requests agree with their date texts.
//
// Input: byte 0 picks the archive (modulo 15), the rest is the response buffer. The same
// bytes also feed the volume text check (as a double) and the position check (as a date).
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "archive_records.h"
#include "fuzz_check.h"
#include "registers.h"

namespace {

void check_record(int archive, std::span<const std::uint8_t> response) {
    const archives::DecodedRecord record = archives::decode_record(archive, response, 42);
    FUZZ_CHECK(record.cells.size() == archives::cell_count(archive));
    using Kind = archives::DecodedRecord::Kind;
    switch (record.kind) {
        case Kind::real:
            FUZZ_CHECK(record.exported);
            FUZZ_CHECK(record.cells[0] == "42");
            break;
        case Kind::empty:
            FUZZ_CHECK(record.exported == (archive == 3));
            for (const std::string& cell : record.cells) {
                FUZZ_CHECK(cell == archives::no_archive_entry);
            }
            break;
        case Kind::bad_code:
            FUZZ_CHECK(archive == 13 && !record.exported);
            for (const std::string& cell : record.cells) {
                FUZZ_CHECK(cell == archives::bad_response_length);
            }
            break;
    }
    if (record.exported) {
        FUZZ_CHECK(record.export_row.size() == record.cells.size());
        for (std::size_t i = 0; i < record.cells.size(); ++i) {
            FUZZ_CHECK(archives::export_text(record.export_row[i]) == record.cells[i]);
        }
    } else {
        FUZZ_CHECK(record.export_row.empty());
    }
}

// Significant digits of a decimal text: no sign, point, exponent, leading or trailing zeros.
std::size_t significant_digits(std::string_view text) {
    std::string digits;
    for (const char c : text.substr(0, text.find('e'))) {
        if (c >= '0' && c <= '9') digits += c;
    }
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 1;
    return digits.find_last_not_of('0') - first + 1;
}

bool same(double a, double b) {
    return a == b && std::signbit(a) == std::signbit(b);
}

void check_volume_text(double value) {
    const std::string text = archives::short_decimal(value);
    if (!std::isfinite(value)) {
        FUZZ_CHECK(text == (std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf"));
        return;
    }
    // The C library's correctly rounded printf as a second opinion on the rounding.
    std::array<char, 400> fixed{};
    std::snprintf(fixed.data(), fixed.size(), "%.6f", value);
    const double rounded = std::strtod(fixed.data(), nullptr);
    FUZZ_CHECK(same(archives::round_volume(value), rounded));

    double back = 0.0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), back);
    FUZZ_CHECK(parsed.ec == std::errc{} && parsed.ptr == text.data() + text.size());
    FUZZ_CHECK(same(back, rounded));
    FUZZ_CHECK(archives::short_decimal(rounded) == text);

    // Shortest: no decimal with one significant digit fewer reads back to the same number.
    // The nearest such decimal and its two neighbours are the only candidates.
    const std::size_t digits = significant_digits(text);
    FUZZ_CHECK(digits <= 17);
    if (digits > 1) {
        std::array<char, 64> nearest{};
        std::snprintf(nearest.data(), nearest.size(), "%.*e", static_cast<int>(digits) - 2,
                      std::fabs(rounded));
        long long mantissa = 0;
        for (const char* c = nearest.data(); *c != 'e'; ++c) {
            if (*c != '.') mantissa = mantissa * 10 + (*c - '0');
        }
        const int exponent = std::atoi(std::strchr(nearest.data(), 'e') + 1);
        for (long long neighbour = mantissa - 1; neighbour <= mantissa + 1; ++neighbour) {
            std::array<char, 64> candidate{};
            std::snprintf(candidate.data(), candidate.size(), "%s%llde%d", rounded < 0 ? "-" : "",
                          neighbour, exponent - (static_cast<int>(digits) - 2));
            FUZZ_CHECK(std::strtod(candidate.data(), nullptr) != rounded);
        }
    }

    // Exponent form exactly when the decimal exponent is below -4 or 16 and above.
    const std::size_t e = text.find('e');
    const double magnitude = std::fabs(rounded);
    const bool exponent_form = magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16);
    FUZZ_CHECK((e != std::string::npos) == exponent_form);
    if (exponent_form) {
        FUZZ_CHECK(text[e + 1] == '+' || text[e + 1] == '-');
        FUZZ_CHECK(text.size() - (e + 2) >= 2);
    } else {
        const std::size_t point = text.find('.');
        FUZZ_CHECK(point != std::string::npos && point + 1 < text.size());
    }
}

void check_positions(int archive, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 17) return;
    const std::string_view date(reinterpret_cast<const char*>(bytes.data()), 17);
    if (!registers::pattern_check(date)) return;
    archives::DatePositions positions(archive, date);
    // The period from up to eight more bytes: zero, negative and far too long ones included.
    std::uint64_t bits = 0;
    for (std::size_t i = 17; i < bytes.size() && i < 17 + 8; ++i) bits = bits << 8 | bytes[i];
    const auto period = static_cast<std::int64_t>(bits);
    for (int step = 0; step < 4; ++step) {
        const archives::ArchiveRequest request = positions.request();
        const std::string& text = positions.text();
        FUZZ_CHECK(registers::pattern_check(text));
        FUZZ_CHECK(registers::date_seconds(text) == positions.seconds());
        const auto field = [&](std::size_t at) {
            return (text[at] - '0') * 10 + (text[at + 1] - '0');
        };
        const auto position = request.position_bytes();
        FUZZ_CHECK(position.size() == 6 && position[0] == field(15) && position[1] == field(12) &&
                   position[2] == field(9) && position[3] == field(0) && position[4] == field(3) &&
                   position[5] == field(6));
        const std::int64_t before = positions.seconds();
        try {
            positions.advance(period);
        } catch (const std::out_of_range&) {
            FUZZ_CHECK(positions.seconds() == before);
            return;
        } catch (const std::invalid_argument&) {
            FUZZ_CHECK(archive == 3 && period <= 0);
            return;
        }
        FUZZ_CHECK(positions.seconds() > before);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int archive = data[0] % archives::archive_count;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    check_record(archive, rest);
    if (rest.size() >= 8) {
        double value = 0.0;
        std::memcpy(&value, rest.data(), sizeof value);
        check_volume_text(value);
        float single = 0.0f;
        std::memcpy(&single, rest.data(), sizeof single);
        check_volume_text(static_cast<double>(single));
    }
    check_positions(archive % 4, rest);
    return 0;
}
