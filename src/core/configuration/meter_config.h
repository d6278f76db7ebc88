// The meter's configuration as one set of values: every setting of the tabs that the engineer
// writes (system settings and the clock's switching, each shown channel's parameters in its
// own layout, calibration values, scan ranges and weights, the expansion slots by their type,
// the current output and HART, the dosers), read through the tabs' own register maps and
// conversions, and compared value by value as the registers hold them; config_write.h writes
// them back. Nothing here needs a widget: the window and gelt-cli share it.
//
// Every value is one field of a tab: its section (the tab, and the channel, slot or doser),
// its label as the tab shows it, its first register and how the words of its registers read
// and go back (the codec). The raw words are what counts: "1.50" and "1.5" are one value.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meter_shape.h"
#include "registers.h"

namespace option_list {
class OptionList;
}

namespace meter_config {

// How a field's register words read as the tab's text and go back to the meter.
enum class Codec : std::uint8_t {
    whole8,           // one register, written as 8 bits (write_discrete)
    whole16,          // one register, 16 bits (write_discrete_16)
    whole32,          // two registers, signed 32 bits, high word first
    number,           // two registers, single precision, shown with the field's decimals
    choice,           // one register holding a position in the field's list
    choice_reversed,  // one register of two options: 1 is the list's first, 0 its second
    date,             // two registers, seconds of the meter's clock, 0 to 2147483647
};

// Number of registers a codec spans.
int word_count(Codec codec);
// The codec's name in a configuration file ("whole8", "number", ...), and back.
std::string_view codec_name(Codec codec);
std::optional<Codec> codec_named(std::string_view name);

// What a field is besides its value.
enum Flag : unsigned {
    communication = 1u,  // the meter's own address or speed: written last, and only when ticked
    calibration = 2u,    // a calibration value of this meter: written to a meter of another
                         // name only when ticked
    pause_after = 4u,    // the tab waits after writing it before the next field of its section
    record_only = 8u,    // what the meter reports (an absent slot module), never written
};

struct Field {
    std::string section;  // "Сист. настр.", "Параметры, канал 2", "Универс. вых. №1", ...
    std::string label;  // the field's label as its tab shows it
    int ref = 0;        // reference of its first holding register (4xxxxx)
    Codec codec = Codec::whole8;
    registers::Format format = registers::format_int4;  // decimals of a number
    const option_list::OptionList* list = nullptr;      // options of a choice
    unsigned flags = 0;

    int words() const { return word_count(codec); }
    std::vector<int> refs() const;  // every register it spans
    // What identifies the field among all of a configuration: its section and register.
    std::string key() const;
    bool has(Flag flag) const { return (flags & flag) != 0; }
};

using Words = std::vector<std::uint16_t>;

// The tab's text of a field's words: the number with the field's decimals, the option, the
// date text. A code outside its list, or a negative date, shows as "код N" / "недопустима".
std::string text_of(const Field& field, const Words& words);

// A value the meter gave, or failed to give (no words).
struct Value {
    Field field;
    std::optional<Words> words;
    bool failed() const { return !words.has_value(); }
    std::string text() const;  // text_of, or "error" for a failed read
};

// Who the values belong to.
struct Identity {
    std::string device_name;       // function 17's name; empty when unknown
    int address = 0;               // slave address the meter answered at
    int channels = 0;              // channel count (300027)
    int configuration_device = 0;  // 0 multichannel, 1 multibeam (400079)
    int configuration = 0;         // detailed configuration 0 to 7 (300028)
    std::string meter_clock;       // the meter's clock as a date text; empty when not read
    std::string pc_clock;          // the computer's local time, ISO 8601 with its offset
    std::string program;           // "gelt-monitor 1.3.0": the program's own version
    // The connection it was read over (meter_connection::connected_line): the port as typed,
    // "/dev/ttyUSB0" or "mbtcp://10.0.0.5:502", and the line speed, 0 for a network port (it
    // has none); empty and 0 when not known.
    std::string port;
    int baud = 0;
    // Whether the meter gave the three values above. One it did not give holds what the
    // fields were read by (the connect's value, or the widest shape), and is never shown or
    // stored as the meter's: "не прочитано", null in a file.
    bool channels_read = true;
    bool configuration_device_read = true;
    bool configuration_read = true;
    // The meter's numbers: "Вторичного вычислителя" (332771) and "Первичного вычислителя"
    // (332773); nothing when not read.
    std::optional<std::int64_t> second_computer;
    std::optional<std::int64_t> primary_computer;
};

struct Configuration {
    Identity identity;
    std::vector<Value> values;  // in the order they are written
};

// The fields a meter of this shape has, in write order: sections in the order of the tabs'
// writes, the communication settings last; within a section, the tab's own write order
// (the sensor type and scheme before a layout's fields, a slot's type before its rows).
// The meter's shape (channels, configurations, slot types), and what the values add to it.
struct Shape : meter_shape::Shape {
    Shape() : meter_shape::Shape{.channels = 4} {}
    // Sensor type and scheme of channels 1 to 4 (parameters::Pair); nothing when not read.
    std::array<std::optional<std::array<int, 2>>, 4> pairs{};
    std::optional<int> time_mode;  // daylight-saving mode code
};
std::vector<Field> fields_of(const Shape& shape);
// The shape a configuration's own values describe.
Shape shape_of(const Configuration& configuration);
// Whether a field is one of those that decide which others a meter has (the daylight-saving
// mode, a channel's sensor type and scheme, a slot's type).
bool decides_shape(const Field& field);

// Reading. `progress` is told before each transaction group: values done, values in all (known
// once the shape is read) and the label of the field being read. A value whose read fails is
// recorded as failed and the reading goes on; wire::Cancelled (Esc) passes through.
using Progress = std::function<void(int done, int total, const std::string& label)>;
Configuration read(std::string device_name, const Progress& progress = {});
// The identity alone, as read() reads it: the connect's name, the slave address, the channel
// count, both configurations, the meter's numbers and its clock; what the meter does not give
// is marked as not read. Line work.
Identity read_identity(std::string device_name);
// The computer's time now, ISO 8601 with its UTC offset.
std::string now_iso();

// ---------------------------------------------------------------------------------------
// Compare

enum class State { equal, differs, only_first, only_second, failed };
std::string_view state_text(State state);  // "равно", "различается", ...

struct Row {
    std::string section;
    std::string label;
    std::optional<Value> first;   // the meter, or the first file
    std::optional<Value> second;  // the file, or the second file
    State state = State::equal;
};

struct Comparison {
    std::vector<Row> rows;  // in the first's order, then what only the second has
    int differences = 0;    // rows that are not equal
};

Comparison compare(const Configuration& first, const Configuration& second);

// ---------------------------------------------------------------------------------------
// Who a meter is (meter_identity.cpp)

// A device name without the blanks (and NULs) the meter pads it with.
std::string trimmed_name(std::string_view name);

// Reads the meter's two numbers as the system settings tab does; nothing for a read that
// fails. Line work.
struct Numbers {
    std::optional<std::int64_t> second_computer;
    std::optional<std::int64_t> primary_computer;
};
Numbers read_numbers();
// "90412/31876", "—" for a number not read; empty when neither was read.
std::string numbers_text(const Numbers& numbers);
std::string numbers_text(const Identity& identity);

// Whether two identities are one meter: their numbers agree wherever both sides have one,
// and their device names (padding trimmed) are equal, or, when a side gave no name, at least
// one number is on both sides. Two meters of one name are two when a number differs; a name
// that is not known names no meter unless the numbers tell.
bool same_meter(const Identity& a, const Identity& b);

}  // namespace meter_config
