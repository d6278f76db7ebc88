// Register access: every register transaction of the tabs, by reference number, with the
// attempt loop and the value formats; and the text helpers several tabs share.
//
// A reference number is six digits: the first names the table (3 input, 4 holding; the
// caller picks the function that reaches it), the other five the one-based register
// number. 400079 is wire address 78.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace registers {

// A text or number that cannot become what a write or a reference needs.
class ConversionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A register reference number, given as a number or as its decimal text.
class Ref {
  public:
    Ref(int reference);               // NOLINT(google-explicit-constructor): 400079 reads best
    Ref(std::string_view reference);  // NOLINT(google-explicit-constructor)
    Ref(const char* reference) : Ref(std::string_view(reference)) {}  // NOLINT
    int address() const { return address_; }                          // zero-based wire address

  private:
    int address_;
};

// What a read gives: a number, a text in a value format, or the failure result "error".
class Value {
  public:
    static Value error() { return Value(Failure{}); }
    static Value of(std::int64_t number) { return Value(number); }
    static Value of(std::string text) { return Value(std::move(text)); }

    bool is_error() const { return std::holds_alternative<Failure>(v_); }
    bool is_number() const { return std::holds_alternative<std::int64_t>(v_); }
    // The number read; only for a number (throws std::bad_variant_access otherwise).
    std::int64_t number() const { return std::get<std::int64_t>(v_); }
    // What a field shows: the number's decimal text, the formatted text, or "error".
    std::string text() const;

    bool operator==(std::string_view t) const { return text() == t; }
    bool operator==(std::int64_t n) const { return is_number() && number() == n; }

  private:
    struct Failure {};
    template <class T>
    explicit Value(T v) : v_(std::move(v)) {}
    std::variant<Failure, std::int64_t, std::string> v_;
};

inline constexpr std::string_view error_text = "error";

// Value formats of two-register reads.
enum class Format {
    format_int4,
    format_float1,
    format_float2,
    format_float3,
    format_float4,
    format_float5,
    format_float6,
    format_float7
};
using enum Format;

// Reads. All but read_discrete_connect make up to config::number_of_retries attempts.
Value read_discrete(Ref ref);                     // 1 holding, unsigned 16
Value read_16(Ref ref);                           // same
Value read_discrete16(Ref ref);                   // same
Value read_discrete_connect(Ref ref);             // same, exactly one attempt
Value read_16_input(Ref ref);                     // 1 input, unsigned 16
Value read_discrete_input(Ref ref);               // 1 input, low 8 bits
Value read_discrete32(Ref ref);                   // 2 holding, signed 32
Value read_discrete32_input(Ref ref);             // 2 input, signed 32
Value read_entry(Ref ref, Format format);         // 2 holding, text
Value read_entry_input(Ref ref, Format format);   // 2 input, text
Value read_entry4_input(Ref ref, Format format);  // 4 holding: whole part and fraction
// The words of one or two holding registers as the meter holds them (a whole configuration
// keeps and compares these); nothing when every attempt failed.
std::optional<std::vector<std::uint16_t>> read_words(Ref ref, int count);

// A write the meter never took: every attempt failed. What was written before it stays
// written; the handler stops here and reports it.
class WriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Whether a write needs the meter's answer. A meter may answer a change of its own address or
// speed already at the new one, so those writes go out without counting on the echo.
enum class Echo { required, may_be_lost };

// Conversions a write handler makes for every text before its first transaction: the value
// exactly as the register takes it, or ConversionError (a text that is no whole number or
// number, or one that does not fit: 300 for 8 bits, -1 for unsigned, 70000 for 16 bits).
std::uint8_t to_discrete(std::string_view text);      // 0 to 255
std::uint16_t to_discrete_16(std::string_view text);  // 0 to 65535
std::int32_t to_discrete_32(std::string_view text);   // -2147483648 to 2147483647
float to_entry(std::string_view text);                // finite in single precision
float to_entry(double value);

// Writes: the value first, then the reference. A value that does not fit its register throws
// ConversionError before anything is sent; a write the meter never took (every attempt failed)
// throws WriteError, unless `Echo::may_be_lost` says the answer may not come.
void write_discrete(std::int64_t value, Ref ref, Echo echo = Echo::required);  // 8 bits
void write_discrete(std::string_view value, Ref ref, Echo echo = Echo::required);
void write_discrete_once(std::int64_t value, Ref ref);  // the same, exactly one attempt
void write_discrete_16(std::int64_t value, Ref ref);    // 16 bits
void write_discrete_16(std::string_view value, Ref ref);
void write_discrete_32(std::int64_t value, Ref ref);  // signed 32 bits, high word first
void write_discrete_32(std::string_view value, Ref ref);
void write_entry(double value, Ref ref);  // single precision, high word first
void write_entry(std::string_view value, Ref ref);

// Listeners of what the holding registers are seen to hold: every read that succeeded, and
// every write with whether the meter took it (the change log). They run on the thread of the
// transaction; nullptr: none. Writes and reads made beside these functions (the clock's link
// operations) are told with tell_write and tell_read.
using ReadListener = void (*)(int reference, const std::uint16_t* words, int count);
using WriteListener = void (*)(int reference, const std::uint16_t* words, int count, bool taken);
void set_listeners(ReadListener read, WriteListener write);
void tell_read(int reference, const std::uint16_t* words, int count);
void tell_write(int reference, const std::uint16_t* words, int count, bool taken);

// Value formats on their own (the decoding of the reads above).
std::string format_value(std::uint32_t bits, Format format);
std::string format_fixed(double value, int decimals);  // exact, ties to even; nan, inf, -inf
std::string format_whole_and_fraction(std::int32_t whole, std::uint32_t fraction_bits,
                                      Format format);

// Text helpers.
bool pattern_check(std::string_view date_text);
std::string convert_to_hours(std::int64_t seconds);
bool is_int(std::string_view text);
bool is_float(std::string_view text);
// Whole number / number from text as is_int / is_float accept it; ConversionError otherwise.
std::int64_t to_int(std::string_view text);
double to_float(std::string_view text);

// Date texts ("dd/mm/yy HH:MM:SS", years 69-99 are 1969-1999, 00-68 are 2000-2068) and
// seconds since 01/01/70 00:00:00 in UTC, with no zone or daylight-saving shift.
inline constexpr const char* date_format = "%d/%m/%y %H:%M:%S";
std::string date_text(std::int64_t seconds);  // ConversionError outside 1969 to 2068
// The same text for any time, the year by its last two digits even where the text no longer
// reads back as that time.
std::string calendar_text(std::int64_t seconds);
std::int64_t date_seconds(std::string_view date_text);  // ConversionError unless pattern_check

}  // namespace registers
