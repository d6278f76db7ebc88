#include "registers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

// GCC 12 reports a false -Wmaybe-uninitialized inside <regex> at -O2 with the sanitizers on.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "config.h"
#include "wire.h"
#include "write_progress.h"

namespace registers {

// ---------------------------------------------------------------------------------------------
// References and results

namespace {

constexpr int max_address = 65535;  // a Modbus register address is 16 bits

}  // namespace

Ref::Ref(int reference) : Ref(std::string_view(std::to_string(reference))) {}

Ref::Ref(std::string_view reference) : address_(0) {
    const std::string text(reference);
    // The first digit names the table and is the caller's business; the rest is the one-based
    // register number. More than six digits is not a reference at all.
    if (reference.size() < 2 || reference.size() > 6 ||
        !std::all_of(reference.begin(), reference.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        throw ConversionError("not a register reference: \"" + text + "\"");
    int number = 0;
    std::from_chars(reference.data() + 1, reference.data() + reference.size(), number);
    if (number < 1 || number - 1 > max_address)
        throw ConversionError("register reference out of range: " + text);
    address_ = number - 1;
}

std::string Value::text() const {
    if (is_error()) return std::string(error_text);
    if (is_number()) return std::to_string(number());
    return std::get<std::string>(v_);
}

// ---------------------------------------------------------------------------------------------
// Value formats

namespace {

int decimals_of(Format format) {
    switch (format) {
        case format_int4:
            return 0;
        case format_float1:
            return 1;
        case format_float2:
            return 2;
        case format_float3:
            return 3;
        case format_float4:
            return 4;
        case format_float5:
            return 5;
        case format_float6:
            return 6;
        case format_float7:
            return 7;
    }
    return 0;
}

std::int32_t to_int32(std::uint32_t bits) {
    return static_cast<std::int32_t>(bits);
}

std::uint32_t join(std::uint16_t high, std::uint16_t low) {
    return (static_cast<std::uint32_t>(high) << 16) | low;
}

// Sum of two non-negative decimal digit strings.
std::string add_decimal(const std::string& a, const std::string& b) {
    std::string sum;
    int carry = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
        int d = carry;
        if (i < a.size()) d += a[a.size() - 1 - i] - '0';
        if (i < b.size()) d += b[b.size() - 1 - i] - '0';
        sum.push_back(static_cast<char>('0' + d % 10));
        carry = d / 10;
    }
    while (sum.size() > 1 && sum.back() == '0') sum.pop_back();
    std::reverse(sum.begin(), sum.end());
    return sum;
}

}  // namespace

std::string format_fixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";  // whatever its sign bit: a nan has no sign to show
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Every double is a finite binary fraction, so with enough digits its decimal text is
    // exact; 1100 places are more than the smallest subnormal needs.
    decimals = std::clamp(decimals, 0, 1100);
    // to_chars rounds the exact binary value, ties to even, and keeps the sign of -0.0.
    std::string text(static_cast<std::size_t>(decimals) + 320, '\0');
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::fixed, decimals);
    text.resize(static_cast<std::size_t>(result.ptr - text.data()));
    return text;
}

std::string format_value(std::uint32_t bits, Format format) {
    if (format == format_int4) return std::to_string(to_int32(bits));
    return format_fixed(static_cast<double>(std::bit_cast<float>(bits)), decimals_of(format));
}

// The meter keeps a total as a whole part and a fraction that carry the same sign (a total
// between -1 and 0 has whole part 0 and a negative fraction). The total is
// sign * (|whole| + |fraction|): the fraction is rounded to the format's decimals first and a
// fraction that rounds up to 1 carries into the whole part (5 and 0.99996 is 6.0000, not
// 5.0000). A fraction that is nan or infinite makes the total no number: the result is the
// fraction's own text ("nan", "inf", "-inf"), the same text a single value read shows, so
// that the engineer sees the meter's state instead of a made-up number or a read failure.
std::string format_whole_and_fraction(std::int32_t whole, std::uint32_t fraction_bits,
                                      Format format) {
    const float fraction = std::bit_cast<float>(fraction_bits);
    if (!std::isfinite(fraction)) return format_fixed(fraction, 1);

    const int decimals = decimals_of(format);
    std::string t = format_fixed(static_cast<double>(fraction), decimals);
    const bool negative = whole < 0 || t.front() == '-';
    if (t.front() == '-') t.erase(0, 1);
    const std::size_t point = t.find('.');
    const std::string fraction_whole = t.substr(0, point);
    const std::string digits = point == std::string::npos ? "" : t.substr(point);

    const std::int64_t whole_magnitude = std::abs(static_cast<std::int64_t>(whole));
    std::string total = negative ? "-" : "";
    total += add_decimal(std::to_string(whole_magnitude), fraction_whole);
    total += digits;
    return total;
}

// ---------------------------------------------------------------------------------------------
// Transactions

namespace {
std::atomic<ReadListener> read_listener{nullptr};
std::atomic<WriteListener> write_listener{nullptr};
}  // namespace

void set_listeners(ReadListener read, WriteListener write) {
    read_listener = read;
    write_listener = write;
}

void tell_read(int reference, const std::uint16_t* words, int count) {
    if (const ReadListener listener = read_listener.load()) listener(reference, words, count);
}

void tell_write(int reference, const std::uint16_t* words, int count, bool taken) {
    if (const WriteListener listener = write_listener.load())
        listener(reference, words, count, taken);
}

namespace {

template <class Fn>
using LinkOp = Fn device_link::LinkTable::*;

int attempts_per_call() {
    // A count below one is no configuration anyone meant; one attempt is the least a call
    // can make and still mean something.
    return std::max(1, config::number_of_retries.load());
}

enum class Kind { holding_read, input_read, write };

// Calls the link operation up to `attempts` times with the same buffer; true at the first 0.
// Without a loaded link every call fails, as with a link that has no connection.
// A write counts for the handler's run of writes (write_progress) when the meter takes it.
// What the holding registers held and what was written is told to the listeners.
template <class Fn, std::size_t N>
bool transact(LinkOp<Fn> op, std::array<std::uint16_t, N>& words, const Ref& ref,
              int attempts = attempts_per_call(), Kind kind = Kind::holding_read) {
    const device_link::LinkTable* link = config::c_program.load();
    if (link == nullptr || link->*op == nullptr) return false;
    const Fn fn = link->*op;
    const int address = ref.address();
    std::uint16_t* buffer = words.data();
    wire::Transaction transaction = [fn, buffer, address] { return fn(buffer, address); };
    if (kind == Kind::write) transaction = write_progress::counted(std::move(transaction));
    bool done = false;
    for (int i = 0; i < attempts && !done; ++i) done = wire::call(transaction) == 0;
    constexpr int holding_base = 400001;
    if (kind == Kind::write)
        tell_write(holding_base + address, words.data(), static_cast<int>(N), done);
    else if (kind == Kind::holding_read && done)
        tell_read(holding_base + address, words.data(), static_cast<int>(N));
    return done;
}

using device_link::LinkTable;

Value read_one(LinkOp<decltype(&::read_discrete_output_type)> op, const Ref& ref,
               int attempts = attempts_per_call(), Kind kind = Kind::holding_read) {
    std::array<std::uint16_t, 1> w{};
    if (!transact(op, w, ref, attempts, kind)) return Value::error();
    return Value::of(std::int64_t{w[0]});
}

Value read_two(LinkOp<decltype(&::read_discrete_output_type32)> op, const Ref& ref,
               std::optional<Format> format, Kind kind = Kind::holding_read) {
    std::array<std::uint16_t, 2> w{};
    if (!transact(op, w, ref, attempts_per_call(), kind)) return Value::error();
    const std::uint32_t bits = join(w[0], w[1]);
    if (!format) return Value::of(std::int64_t{to_int32(bits)});
    return Value::of(format_value(bits, *format));
}

}  // namespace

Value read_discrete(Ref ref) {
    return read_one(&LinkTable::read_discrete_output_type, ref);
}
Value read_16(Ref ref) {
    return read_discrete(ref);
}
Value read_discrete16(Ref ref) {
    return read_discrete(ref);
}

Value read_discrete_connect(Ref ref) {
    // The connection tab repeats the probe within its own connect attempts.
    return read_one(&LinkTable::read_discrete_output_type, ref, 1);
}

Value read_16_input(Ref ref) {
    return read_one(&LinkTable::read_discrete_input, ref, attempts_per_call(), Kind::input_read);
}

Value read_discrete_input(Ref ref) {
    const Value v = read_16_input(ref);
    if (v.is_error()) return v;
    return Value::of(v.number() & 0xFF);
}

Value read_discrete32(Ref ref) {
    return read_two(&LinkTable::read_discrete_output_type32, ref, std::nullopt);
}
Value read_discrete32_input(Ref ref) {
    return read_two(&LinkTable::read_discrete_input32, ref, std::nullopt, Kind::input_read);
}
Value read_entry(Ref ref, Format format) {
    return read_two(&LinkTable::read_reg_entry, ref, format);
}
Value read_entry_input(Ref ref, Format format) {
    return read_two(&LinkTable::read_reg_entry_input, ref, format, Kind::input_read);
}

Value read_entry4_input(Ref ref, Format format) {
    std::array<std::uint16_t, 4> w{};
    if (!transact(&LinkTable::read_discrete_64, w, ref)) return Value::error();
    return Value::of(
        format_whole_and_fraction(to_int32(join(w[0], w[1])), join(w[2], w[3]), format));
}

std::optional<std::vector<std::uint16_t>> read_words(Ref ref, int count) {
    if (count == 1) {
        std::array<std::uint16_t, 1> w{};
        if (!transact(&LinkTable::read_discrete_output_type, w, ref)) return std::nullopt;
        return std::vector<std::uint16_t>(w.begin(), w.end());
    }
    if (count == 2) {
        std::array<std::uint16_t, 2> w{};
        if (!transact(&LinkTable::read_discrete_output_type32, w, ref)) return std::nullopt;
        return std::vector<std::uint16_t>(w.begin(), w.end());
    }
    throw std::invalid_argument("read_words takes one or two registers");
}

// ---------------------------------------------------------------------------------------------
// Writes

namespace {

template <class Fn, std::size_t N>
void write_words(LinkOp<Fn> op, std::array<std::uint16_t, N> words, const Ref& ref, Echo echo,
                 int attempts = attempts_per_call()) {
    if (!transact(op, words, ref, attempts, Kind::write) && echo == Echo::required)
        throw WriteError("register " + std::to_string(ref.address() + 1) + " was not written");
}

std::array<std::uint16_t, 2> split(std::uint32_t bits) {
    return {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits & 0xFFFF)};
}

std::int64_t in_range(std::int64_t value, std::int64_t low, std::int64_t high) {
    if (value < low || value > high)
        throw ConversionError(std::to_string(value) + " does not fit " + std::to_string(low) +
                              " to " + std::to_string(high));
    return value;
}

}  // namespace

std::uint8_t to_discrete(std::string_view text) {
    return static_cast<std::uint8_t>(in_range(to_int(text), 0, 0xFF));
}
std::uint16_t to_discrete_16(std::string_view text) {
    return static_cast<std::uint16_t>(in_range(to_int(text), 0, 0xFFFF));
}
std::int32_t to_discrete_32(std::string_view text) {
    return static_cast<std::int32_t>(in_range(to_int(text),
                                              std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max()));
}
float to_entry(double value) {
    // Values from 2^128 - 2^103 on round to infinity in single precision; nan and the
    // infinities are never a setting anyone meant.
    constexpr double float_limit = 0x1p128 - 0x1p103;
    if (!std::isfinite(value) || std::fabs(value) >= float_limit)
        throw ConversionError(format_fixed(value, 1) + " is beyond single precision");
    return static_cast<float>(value);
}
float to_entry(std::string_view text) {
    return to_entry(to_float(text));
}

void write_discrete(std::int64_t value, Ref ref, Echo echo) {
    write_words(&LinkTable::write_discrete_output_type,
                std::array{static_cast<std::uint16_t>(in_range(value, 0, 0xFF))}, ref, echo);
}
void write_discrete(std::string_view value, Ref ref, Echo echo) {
    write_discrete(to_discrete(value), ref, echo);
}
void write_discrete_once(std::int64_t value, Ref ref) {
    write_words(&LinkTable::write_discrete_output_type,
                std::array{static_cast<std::uint16_t>(in_range(value, 0, 0xFF))}, ref,
                Echo::required, 1);
}

void write_discrete_16(std::int64_t value, Ref ref) {
    write_words(&LinkTable::write_discrete_output_type,
                std::array{static_cast<std::uint16_t>(in_range(value, 0, 0xFFFF))}, ref,
                Echo::required);
}
void write_discrete_16(std::string_view value, Ref ref) {
    write_discrete_16(to_discrete_16(value), ref);
}

void write_discrete_32(std::int64_t value, Ref ref) {
    const auto checked = in_range(value, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
    write_words(&LinkTable::write_discrete_output_type32,
                split(static_cast<std::uint32_t>(checked)), ref, Echo::required);
}
void write_discrete_32(std::string_view value, Ref ref) {
    write_discrete_32(to_discrete_32(value), ref);
}

void write_entry(double value, Ref ref) {
    const auto bits = std::bit_cast<std::uint32_t>(to_entry(value));
    write_words(&LinkTable::write_reg_entry, split(bits), ref, Echo::required);
}
void write_entry(std::string_view value, Ref ref) {
    write_entry(to_float(value), ref);
}

// ---------------------------------------------------------------------------------------------
// Number texts

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

ConversionError not_a(const char* what, std::string_view text) {
    return ConversionError("not " + std::string(what) + ": \"" + std::string(text) + "\"");
}

// Decimal number syntax: sign, digits with an optional point (a digit on at least one side),
// optional exponent. Fills the decimal exponent of the leading nonzero digit (saturated) so
// that an out-of-range result can be told to be an overflow or an underflow.
bool scan_float(std::string_view s, long& leading_exponent, bool& all_zero) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    long int_digits = 0, first_nonzero = -1, position = 0;
    bool any_digit = false;
    for (; i < s.size() && is_digit(s[i]); ++i, ++int_digits, ++position) {
        any_digit = true;
        if (s[i] != '0' && first_nonzero < 0) first_nonzero = position;
    }
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && is_digit(s[i]); ++i, ++position) {
            any_digit = true;
            if (s[i] != '0' && first_nonzero < 0) first_nonzero = position;
        }
    }
    if (!any_digit) return false;
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool minus = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) minus = s[i++] == '-';
        if (i == s.size() || !is_digit(s[i])) return false;
        for (; i < s.size() && is_digit(s[i]); ++i)
            exponent = std::min(exponent * 10 + (s[i] - '0'), 100'000'000L);
        if (minus) exponent = -exponent;
    }
    if (i != s.size()) return false;
    all_zero = first_nonzero < 0;
    leading_exponent = all_zero ? 0 : int_digits - 1 - first_nonzero + exponent;
    return true;
}

}  // namespace

std::int64_t to_int(std::string_view text) {
    std::string_view s = trim(text);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') throw not_a("a whole number", text);
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) throw not_a("a whole number in range", text);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        throw not_a("a whole number", text);
    return value;
}

double to_float(std::string_view text) {
    std::string_view s = trim(text);
    long leading_exponent = 0;
    bool all_zero = false;
    if (!scan_float(s, leading_exponent, all_zero)) throw not_a("a number", text);
    const bool minus = s.front() == '-';
    if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too small for a double is zero; too large is no number the meter could take.
        if (leading_exponent >= 0) throw not_a("a number in range", text);
        value = 0;
    } else if (ec != std::errc() || end != s.data() + s.size()) {
        throw not_a("a number", text);
    }
    return minus ? -value : value;
}

bool is_int(std::string_view text) {
    try {
        to_int(text);
        return true;
    } catch (const ConversionError&) {
        return false;
    }
}

bool is_float(std::string_view text) {
    try {
        to_float(text);
        return true;
    } catch (const ConversionError&) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Date texts

namespace {

struct DateFields {
    int day, month, year, hour, minute, second;  // year in full
};

int two_digits(std::string_view s, std::size_t at) {
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// The fields of a text that matches the date pattern ("dd/mm/yy HH:MM:SS").
DateFields fields_of(std::string_view s) {
    const int yy = two_digits(s, 6);
    return {two_digits(s, 0), two_digits(s, 3),  yy >= 69 ? 1900 + yy : 2000 + yy,
            two_digits(s, 9), two_digits(s, 12), two_digits(s, 15)};
}

std::chrono::year_month_day civil(const DateFields& f) {
    return std::chrono::year{f.year} / std::chrono::month{static_cast<unsigned>(f.month)} /
           std::chrono::day{static_cast<unsigned>(f.day)};
}

const std::regex& date_regex() {
    static const std::regex compiled(config::regex_pattern);
    return compiled;
}

constexpr std::int64_t seconds_per_day = 86400;

}  // namespace

bool pattern_check(std::string_view date_text) {
    if (date_text.size() > 17) return false;
    if (!std::regex_match(date_text.begin(), date_text.end(), date_regex())) return false;
    return civil(fields_of(date_text)).ok();
}

std::int64_t date_seconds(std::string_view date_text) {
    if (!pattern_check(date_text))
        throw ConversionError("not a date text: \"" + std::string(date_text) + "\"");
    const DateFields f = fields_of(date_text);
    const std::int64_t days = std::chrono::sys_days(civil(f)).time_since_epoch().count();
    return days * seconds_per_day + f.hour * 3600 + f.minute * 60 + f.second;
}

std::string date_text(std::int64_t seconds) {
    // A two-digit year names 1969 to 2068 only; a time outside has no date text that would
    // read back as itself.
    using namespace std::chrono;
    constexpr std::int64_t first =
        sys_days(year{1969} / January / 1).time_since_epoch().count() * seconds_per_day;
    constexpr std::int64_t last =
        sys_days(year{2069} / January / 1).time_since_epoch().count() * seconds_per_day - 1;
    if (seconds < first || seconds > last)
        throw ConversionError(std::to_string(seconds) + " s is outside 1969 to 2068");
    return calendar_text(seconds);
}

std::string calendar_text(std::int64_t seconds) {
    std::int64_t days = seconds / seconds_per_day;
    std::int64_t rest = seconds % seconds_per_day;
    if (rest < 0) {
        rest += seconds_per_day;
        --days;
    }
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
    char text[32];
    std::snprintf(text, sizeof text, "%02u/%02u/%02d %02d:%02d:%02d",
                  static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                  static_cast<int>(ymd.year()) % 100, static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

std::string convert_to_hours(std::int64_t seconds) {
    // A negative duration is shown with its sign rather than as nonsense digits.
    const bool negative = seconds < 0;
    const std::uint64_t s =
        negative ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%s%02llu:%02llu:%02llu", negative ? "-" : "",
                  static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s % 3600 / 60),
                  static_cast<unsigned long long>(s % 60));
    return text;
}

}  // namespace registers
