/*
 * Reads a fixed set of figures for each asked channel from the meter, judges a window of such
 * rounds and compares the result with a saved reference. The path is read_round, then judge over
 * the rounds the caller has gathered, then, if there is a reference, compare, which fills the
 * drift fields of the same verdict; judge and compare both end in settle, which derives the
 * overall state from the rows. zero_check is a separate judgement of the same kind of window,
 * taken at stopped flow. Limits come from and go to the caller's QSettings, references travel as
 * JSON text, and no round or verdict is kept here between calls. A figure that could not be read
 * stays an empty optional all the way, so that a failed read is reported and not judged as zero.
 */
#include "diagnostics.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

#include "block_read.h"
#include "calibration_map.h"
#include "config.h"
#include "config_file.h"
#include "frequency_list.h"
#include "input_file.h"
#include "measure_map.h"
#include "parameters_map.h"
#include "program_params_map.h"
#include "status_map.h"
#include "status_round.h"

namespace diagnostics {

// The text shown for a state. The switch has no default, so a compiler that checks enum switches
// can point out a state added without its text.
QString state_text(State state) {
    switch (state) {
        case State::normal:
            return QStringLiteral("Норма");
        case State::maintenance:
            return QStringLiteral("Требуется обслуживание");
        case State::out_of_spec:
            return QStringLiteral("Вне спецификации");
        case State::function_check:
            return QStringLiteral("Проверка функции");
        case State::failure:
            return QStringLiteral("Отказ");
    }
    // Reached only by a value that is none of the enumerators, such as a bad cast; it gives an
    // empty string.
    return {};
}

// The one-letter mark of a state, the same letters the limit texts of the rows use. A normal state
// has no letter, so the result may be empty.
QString state_letter(State state) {
    switch (state) {
        case State::normal:
            return {};
        case State::maintenance:
            return QStringLiteral("M");
        case State::out_of_spec:
            return QStringLiteral("S");
        case State::function_check:
            return QStringLiteral("C");
        case State::failure:
            return QStringLiteral("F");
    }
    return {};
}

// The order of the State enumerators is the order of gravity: raise, worse, failed_reads and
// settle compare these numbers, and state_names is indexed by them. Moving an enumerator therefore
// changes verdicts and the state words written to reference files.
int severity(State state) {
    return static_cast<int>(state);
}

// The graver of two states. With equal gravity both are the same state, so which one is returned
// does not matter.
State worse(State a, State b) {
    return severity(a) >= severity(b) ? a : b;
}

// ---------------------------------------------------------------------------------------
// Reading

namespace {

using field_table::Access;
using registers::Format;

// One format for all four channels. Figures whose format differs by channel give their own array
// in its place, as the speed of sound does.
constexpr std::array<Format, 4> all(Format f) {
    return {f, f, f, f};
}

// What a round reads, in order: the live values first, then the settings they are judged by.
const std::array<RoundRead, 22> reads{{
    {Figure::flow, measure::consumption_label_regs, Access::number_input,
     all(registers::format_float5)},
    {Figure::velocity, measure::rate_stream_label_regs, Access::number_input,
     all(registers::format_float4)},
    {Figure::sound_speed, measure::rate_uzs_label_regs, Access::number_input,
     measure::rate_uzs_label_formats},
    {Figure::dt, measure::time_difference_label_regs, Access::number_input,
     all(registers::format_float5)},
    {Figure::half_sum, measure::half_sum_label_regs, Access::number_input,
     all(registers::format_float5)},
    {Figure::state_word, status::f_max_regs, Access::whole16_input, all(registers::format_int4)},
    {Figure::gain, parameters::k_channel_regs, Access::whole8_input, all(registers::format_int4)},
    {Figure::power, parameters::power_signal_channel_regs, Access::whole32_input,
     all(registers::format_int4)},
    {Figure::amplitude, parameters::amplitude_signal_channel_regs, Access::whole16_input,
     all(registers::format_int4)},
    {Figure::dt_max, parameters::dt_regs, Access::number_input, all(registers::format_float6)},
    {Figure::optimal_frequency, calibration::optimal_frequency_channel_regs, Access::whole8_input,
     all(registers::format_int4)},
    {Figure::measuring, parameters::measurements_channel_regs, Access::whole8,
     all(registers::format_int4)},
    {Figure::agc_on, parameters::ARU_channel_regs, Access::whole8, all(registers::format_int4)},
    {Figure::gain_max, parameters::ku_max_regs, Access::whole8, all(registers::format_int4)},
    {Figure::power_min, parameters::R_min_regs, Access::whole16, all(registers::format_int4)},
    {Figure::power_max, parameters::R_max_regs, Access::whole16, all(registers::format_int4)},
    {Figure::power_threshold, parameters::power_limit_channel_regs, Access::whole32,
     all(registers::format_int4)},
    {Figure::probe_frequency, parameters::probe_frequency_channel_regs, Access::whole8,
     all(registers::format_int4)},
    {Figure::cutoff, parameters::cutoff_channel_regs, Access::number,
     all(registers::format_float3)},
    {Figure::max_velocity, parameters::max_rate_channel_regs, Access::number,
     all(registers::format_float4)},
    {Figure::sound_speed_table, calibration::rate_uzs_tabl_channel_regs, Access::number,
     all(registers::format_float5)},
    {Figure::zero_offset, calibration::zero_offset_channel_regs, Access::number,
     all(registers::format_float5)},
}};

// Splits the access kinds by how the value arrives: the number kinds carry text that still has to
// be converted, the whole kinds carry an integer.
bool is_text(Access access) {
    return access == Access::number || access == Access::number_input;
}

// Turns a read value into a figure, or into nothing when the read failed, when a whole access
// brought no number, or when the text is not a finite number. Keeping infinities and NaN out here
// lets the means and comparisons of the checks go without such tests.
std::optional<double> number_of(const registers::Value& value, Access access) {
    if (value.is_error()) return std::nullopt;
    if (!is_text(access)) {
        if (!value.is_number()) return std::nullopt;
        return static_cast<double>(value.number());
    }
    try {
        const double d = registers::to_float(value.text());
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    } catch (const registers::ConversionError&) {
        return std::nullopt;  // "nan", "inf": no figure to judge
    }
}

// Looks the figure up in the table of reads. A Figure added to the enum but not to the table ends
// in the logic_error, which is a mistake in the program and not a fault of the meter.
const RoundRead& read_of(Figure figure) {
    for (const RoundRead& r : reads)
        if (r.figure == figure) return r;
    throw std::logic_error("a figure without its read");
}

}  // namespace

// The span looks at the constant table above, so it stays valid for the whole run of the program.
std::span<const RoundRead> round_reads() {
    return reads;
}

// Channels count from 1 and the table from 0. Channel 0 becomes a huge index after the cast, so
// at() throws for it just as for a channel past the end.
int register_of(const RoundRead& read, int channel) {
    return read.refs.at(static_cast<std::size_t>(channel - 1));
}

// Stores one read value in its field of the sample. An unusable value overwrites the field with an
// empty optional, so nothing older remains there. A new Figure needs three things together: a row
// in the table of reads, a field in ChannelSample and a case here.
void take(ChannelSample& s, Figure figure, const registers::Value& value) {
    const std::optional<double> n = number_of(value, read_of(figure).access);
    // For the frequency codes, which are kept as int; an empty figure stays empty and does not
    // become code 0.
    const auto whole = [&]() -> std::optional<int> {
        if (!n) return std::nullopt;
        return static_cast<int>(*n);
    };
    switch (figure) {
        case Figure::flow:
            s.flow = n;
            return;
        case Figure::velocity:
            s.velocity = n;
            return;
        case Figure::sound_speed:
            s.sound_speed = n;
            return;
        case Figure::sound_speed_table:
            s.sound_speed_table = n;
            return;
        case Figure::dt:
            s.dt = n;
            return;
        case Figure::half_sum:
            s.half_sum = n;
            return;
        case Figure::dt_max:
            s.dt_max = n;
            return;
        case Figure::max_velocity:
            s.max_velocity = n;
            return;
        case Figure::gain:
            s.gain = n;
            return;
        case Figure::gain_max:
            s.gain_max = n;
            return;
        // Three outcomes are kept apart: on, off and not read. Folding the last into off would
        // make the gain and power rows claim that AGC is off when nothing is known.
        case Figure::agc_on:
            s.agc_on = n ? std::optional<bool>(*n != 0) : std::nullopt;
            return;
        case Figure::power:
            s.power = n;
            return;
        case Figure::power_threshold:
            s.power_threshold = n;
            return;
        case Figure::power_min:
            s.power_min = n;
            return;
        case Figure::power_max:
            s.power_max = n;
            return;
        case Figure::amplitude:
            s.amplitude = n;
            return;
        case Figure::zero_offset:
            s.zero_offset = n;
            return;
        case Figure::cutoff:
            s.cutoff = n;
            return;
        case Figure::probe_frequency:
            s.probe_frequency = whole();
            return;
        case Figure::optimal_frequency:
            s.optimal_frequency = whole();
            return;
        case Figure::state_word:
            s.state_word =
                n ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*n)) : std::nullopt;
            return;
        case Figure::measuring:
            s.measuring = n ? std::optional<bool>(*n != 0) : std::nullopt;
            return;
    }
}

// Asks the meter for its device configuration first, so this needs a working connection and costs
// one exchange per call. The shape together with whether that word reads 0 decides the channels.
std::vector<int> shown_channels(const meter_shape::Shape& shape) {
    const registers::Value device = registers::read_discrete(status::configuration_device_reg);
    return status::shown_channels(shape, device == std::int64_t{0});
}

// Reads all figures of the given channels in one block request and sorts the answers back into
// samples. The time stamp is taken before the reading starts, so it marks the beginning of the
// round and not its end.
Round read_round(std::span<const int> channels) {
    Round round;
    round.ms = QDateTime::currentMSecsSinceEpoch();
    // Every figure of every channel as one block read: runs of consecutive registers, or value
    // by value where the meter refuses blocks (block_read.h).
    struct Wanted {
        // Says where the result with the same index belongs: the channel's index from 0 and the
        // figure.
        std::size_t channel;
        Figure figure;
    };
    std::vector<Wanted> wanted;
    std::vector<block_read::Item> items;
    for (const int k : channels) {
        // A channel out of range is left out quietly; going on with it would fail in the at()
        // calls below.
        if (k < 1 || k > register_map::channel_count) continue;
        // Index 0 is channel 1: a gap is a channel of nothing read.
        round.channels.resize(std::max(round.channels.size(), static_cast<std::size_t>(k)));
        for (const RoundRead& r : reads) {
            const field_table::Row row{"", register_of(r, k), r.access,
                                       r.formats.at(static_cast<std::size_t>(k - 1))};
            // The two lists must grow in step, because the loop after the read pairs result i with
            // entry i of the other list.
            items.push_back(field_table::block_item(row, row.ref));
            wanted.push_back({static_cast<std::size_t>(k - 1), r.figure});
        }
    }
    const std::vector<block_read::Result> results = block_read::read(items);
    for (std::size_t i = 0; i < wanted.size(); ++i)
        take(round.channels[wanted[i].channel], wanted[i].figure, results[i].value);
    return round;
}

// Works out the channels afresh for every round, so a change of the device configuration takes
// effect with the next one.
Round read_round(const meter_shape::Shape& shape) {
    const std::vector<int> channels = shown_channels(shape);
    return read_round(channels);
}

// ---------------------------------------------------------------------------------------
// The checks

namespace {

// The figures of one quantity of one channel over the window: what was read, and how many
// reads failed (a round without the channel counts as failed).
struct Series {
    // Holds the good reads only, so values.size() + failed == total. mean, min and max need at
    // least one value: on an empty series the mean divides by zero and min and max dereference
    // end(). Callers test empty() first.
    std::vector<double> values;
    int failed = 0;
    int total = 0;

    bool empty() const { return values.empty(); }
    double mean() const {
        double sum = 0;
        for (const double v : values) sum += v;
        return sum / static_cast<double>(values.size());
    }
    // The sample deviation, with n - 1 in the divisor: for 1, 2, 3 the mean is 2, the squares add
    // up to 2, and 2 / 2 gives a sigma of 1. One value has no spread to estimate and gives 0,
    // which also avoids dividing by zero.
    double sigma() const {
        if (values.size() < 2) return 0;
        const double m = mean();
        double sum = 0;
        for (const double v : values) sum += (v - m) * (v - m);
        return std::sqrt(sum / static_cast<double>(values.size() - 1));
    }
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
    // The sign is dropped so that reverse flow counts against a range like forward flow: -3 and 2
    // give 3.
    double max_abs() const {
        double m = 0;
        for (const double v : values) m = std::max(m, std::abs(v));
        return m;
    }
};

// Picks one field of channel index i out of each round, the field being named by a member pointer.
// Flags become 0 or 1 and the state word a double, which holds 16 bits exactly. Three rounds of
// which one lacks the channel give total 3, failed 1 and two values.
template <typename T>
Series series(const std::vector<Round>& window, std::size_t i, std::optional<T> ChannelSample::*m) {
    Series s;
    for (const Round& round : window) {
        ++s.total;
        const std::optional<T>* v = i < round.channels.size() ? &(round.channels[i].*m) : nullptr;
        if (v == nullptr || !v->has_value()) {
            ++s.failed;
            continue;
        }
        s.values.push_back(static_cast<double>(**v));
    }
    return s;
}

// Fixed decimals without an exponent, so figures of one row line up from round to round.
QString num(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

QString pct(double v, int decimals = 2) {
    return num(v, decimals) + QStringLiteral(" %");
}

// A negative number brings its own minus sign, so only the plus has to be added; zero shows as
// +0.00 %.
QString signed_pct(double v) {
    return (v >= 0 ? QStringLiteral("+") : QString()) + pct(v);
}

// "опроса" after 1, 21, 31, ...; "опросов" otherwise (after "из").
QString of_rounds(int n) {
    // The test on 100 keeps 11 and 111 out, which end in 1 but take the plural: 21 and 101 give
    // "опроса", 11 and 111 give "опросов".
    const bool one = n % 10 == 1 && n % 100 != 11;
    return QString::number(n) + (one ? QStringLiteral(" опроса") : QStringLiteral(" опросов"));
}

QString in_rounds(int count, int total) {
    return QStringLiteral("в ") + QString::number(count) + QStringLiteral(" из ") +
           of_rounds(total);
}

// Starts a row of a check. Channel 0 marks a row that belongs to no single channel, such as the
// spread between channels or the missing data row.
Row row_of(int channel, const char* check) {
    Row r;
    r.channel = channel;
    r.check = check;
    return r;
}

// Only makes a row worse. A state that is equal or milder leaves both state and reason as they
// are, so the first reason of a given gravity stays, and a caller may pass State::normal without
// testing for it.
void raise(Row& r, State state, const QString& why) {
    if (severity(state) <= severity(r.state)) return;
    r.state = state;
    r.why = why;
}

// A row whose reads failed says so and is a function check, whatever its figure says.
void failed_reads(Row& r, std::initializer_list<const Series*> needed) {
    // Takes the largest count and not the sum, because reads of several figures may fail in the
    // same round. The totals may differ too: a signal series over 8 heard rounds with 1 failure
    // and a setting over 10 rounds with 2 failures give "в 2 из 10 опросов".
    int failed = 0, total = 0;
    for (const Series* s : needed) {
        failed = std::max(failed, s->failed);
        total = std::max(total, s->total);
    }
    if (failed == 0) return;
    const QString why = QStringLiteral("не прочитано ") + in_rounds(failed, total);
    // A maintenance or out-of-spec finding based on partial reads gives way to function check,
    // reason included. A row already at function check or failure keeps its reason and gets the
    // failed reads added. This is why every row calls this after its own judgement.
    if (severity(r.state) < severity(State::function_check)) {
        r.state = State::function_check;
        r.why = why;
    } else {
        r.why += QStringLiteral("; ") + why;
    }
}

// Only the text of the limits; the judgement is made by m_s. Callers must hand the same pair to
// both, or the row would show limits it was not judged by.
QString m_s_limit(double m, double s, const QString& unit = QStringLiteral(" %")) {
    return QStringLiteral("M > ") + QString::number(m) + unit + QStringLiteral(", S > ") +
           QString::number(s) + unit;
}

// Rows of the state word's bits: how many rounds lit each group.
void state_rows(std::vector<Row>& rows, int channel, const std::vector<Round>& window,
                std::size_t i) {
    // One alarm group of the state word. A word may light several groups: 0x0104 has bit 2 and bit
    // 8, so it counts for the missing signal and for the exceeded maximum.
    struct Group {
        const char* check;
        std::uint16_t mask;
        State state;
        const char* limit;
    };
    static constexpr std::array<Group, 4> groups{{
        {checks::no_signal, 0x000F, State::failure, "биты 0-3: F"},
        {checks::operator_error, 0x00F0, State::function_check, "биты 4-7: C"},
        {checks::over_max, 0x0100, State::out_of_spec, "бит 8: S"},
        {checks::inertia, 0x0800, State::function_check, "бит 11: C"},
    }};
    // Takes the full window and not the rounds with a signal, since the missing signal itself is
    // one of the findings here.
    const Series words = series(window, i, &ChannelSample::state_word);
    for (const Group& g : groups) {
        Row r = row_of(channel, g.check);
        // Counts rounds, not bits: two bits of the same group lit in one word count once. One lit
        // round in the window is enough to raise the state.
        int lit = 0;
        for (const double w : words.values)
            if ((static_cast<unsigned>(w) & g.mask) != 0) ++lit;
        r.value = lit;
        // The dash for nothing read comes first, since with no words the count is 0 as well and
        // would otherwise read as "none lit".
        r.figure = words.empty() ? QStringLiteral("—")
                   : lit == 0    ? QStringLiteral("нет")
                                 : in_rounds(lit, words.total);
        r.limit = QString::fromUtf8(g.limit);
        if (lit > 0) raise(r, g.state, QStringLiteral("есть ") + in_rounds(lit, words.total));
        failed_reads(r, {&words});
        rows.push_back(r);
    }
    // The set points are the process, not the meter: shown, never judged.
    Row r = row_of(channel, checks::set_points);
    // Marked as information, the row keeps the normal state and is left out of a reference. It
    // also skips failed_reads; the group rows above already report the unread words.
    r.information = true;
    r.limit = QStringLiteral("биты 9, 10: информация");
    int upper = 0, lower = 0;
    for (const double w : words.values) {
        if ((static_cast<unsigned>(w) & 0x0200U) != 0) ++upper;
        if ((static_cast<unsigned>(w) & 0x0400U) != 0) ++lower;
    }
    QStringList parts;
    if (upper > 0)
        parts << status::indicator_texts[9] + QStringLiteral(" ") + in_rounds(upper, words.total);
    if (lower > 0)
        parts << status::indicator_texts[10] + QStringLiteral(" ") + in_rounds(lower, words.total);
    r.figure = parts.isEmpty() ? QStringLiteral("нет") : parts.join(QStringLiteral("; "));
    rows.push_back(r);
}

// Any round with measuring switched off raises a function check, even if it was on again later in
// the window. The row sets no value, so it does not enter a reference.
void measuring_row(std::vector<Row>& rows, int channel, const Series& on) {
    Row r = row_of(channel, checks::measuring);
    int off = 0;
    for (const double v : on.values)
        if (v == 0) ++off;
    r.figure =
        off == 0 ? QStringLiteral("вкл") : QStringLiteral("откл ") + in_rounds(off, on.total);
    r.limit = QStringLiteral("откл: C");
    if (off > 0) raise(r, State::function_check, QStringLiteral("измерения отключены"));
    failed_reads(r, {&on});
    rows.push_back(r);
}

// M above m, S above s, of a figure that is worse the larger it is.
State m_s(double figure, double m, double s) {
    // The larger limit is tested first, as a figure above S is above M too. Both tests are strict:
    // with M 2 and S 5, a figure of 2 is normal, 2.1 is maintenance, 5 is still maintenance and
    // 5.1 is out of specification.
    if (figure > s) return State::out_of_spec;
    if (figure > m) return State::maintenance;
    return State::normal;
}

void sound_row(std::vector<Row>& rows, int channel, const Series& c, const Series& table,
               const Limits& limits) {
    Row r = row_of(channel, checks::sound_speed);
    r.limit = m_s_limit(limits.sound_speed_m_pct, limits.sound_speed_s_pct);
    if (!c.empty()) {
        r.value = c.mean();
        r.figure = num(c.mean(), 4) + QStringLiteral(" км/с (σ ") + num(c.sigma(), 4) +
                   QStringLiteral(")");
        if (!table.empty()) {
            const double t = table.mean();
            r.figure += QStringLiteral(", табл. ") + num(t, 4);
            // A table value of zero or less cannot serve as a divisor and is reported as a setting
            // that was not made.
            if (t > 0) {
                const double deviation = (c.mean() - t) / t * 100;
                r.figure += QStringLiteral(": ") + signed_pct(deviation);
                const State s =
                    m_s(std::abs(deviation), limits.sound_speed_m_pct, limits.sound_speed_s_pct);
                raise(r, s,
                      QStringLiteral("отклонение от табличной ") + signed_pct(deviation) +
                          QStringLiteral(": значение таблицы, среда или геометрия"));
            } else {
                raise(r, State::maintenance, QStringLiteral("табличная скорость не задана"));
            }
        }
    } else {
        r.figure = QStringLiteral("—");
    }
    failed_reads(r, {&c, &table});
    rows.push_back(r);
}

// Compares the channels with one another, so it gets all the speed series at once and its row has
// channel 0. Channels without a value are left out, and with fewer than two means there is nothing
// to compare.
void spread_row(std::vector<Row>& rows, const std::vector<Series>& speeds, const Limits& limits) {
    Row r = row_of(0, checks::sound_spread);
    r.limit = m_s_limit(limits.sound_spread_m_pct, limits.sound_spread_s_pct);
    std::vector<double> means;
    for (const Series& s : speeds)
        if (!s.empty()) means.push_back(s.mean());
    if (means.size() >= 2) {
        const auto [lo, hi] = std::minmax_element(means.begin(), means.end());
        double sum = 0;
        for (const double m : means) sum += m;
        const double mean = sum / static_cast<double>(means.size());
        // The distance between extremes in percent of the mean of the channel means: 1.48 and 1.50
        // give 0.02 / 1.49, about 1.34 %. The test on the mean guards the division.
        const double spread = mean > 0 ? (*hi - *lo) / mean * 100 : 0;
        r.value = spread;
        r.figure = pct(spread) + QStringLiteral(" (") + num(*lo, 4) + QStringLiteral(" … ") +
                   num(*hi, 4) + QStringLiteral(" км/с)");
        raise(r, m_s(spread, limits.sound_spread_m_pct, limits.sound_spread_s_pct),
              QStringLiteral("скорость УЗС расходится между каналами одной трубы"));
    } else {
        r.figure = QStringLiteral("—");
    }
    // Called once per channel, so the reason can name failed reads several times, one entry for
    // each channel that had some.
    for (const Series& s : speeds) failed_reads(r, {&s});
    rows.push_back(r);
}

// Whether AGC was on in every round it was read; nothing when it was never read.
std::optional<bool> agc_of(const Series& agc) {
    // A single round with AGC off makes the answer false, so a window in which it was switched is
    // treated as off and the gain is not judged against the maximum.
    if (agc.empty()) return std::nullopt;
    return std::all_of(agc.values.begin(), agc.values.end(), [](double v) { return v != 0; });
}

// A high gain says something about the signal only while AGC sets it, so the row is judged only
// with AGC on in all rounds read and a known maximum above 0. Without these the figures are still
// shown.
void gain_row(std::vector<Row>& rows, int channel, const Series& gain, const Series& gain_max,
              const Series& agc, const Limits& limits) {
    Row r = row_of(channel, checks::gain);
    r.limit = QStringLiteral("с АРУ: M ≥ ") + QString::number(limits.gain_m_fraction * 100) +
              QStringLiteral(" % КУ макс., S = КУ макс.");
    if (!gain.empty()) {
        r.value = gain.mean();
        r.figure = QStringLiteral("КУ ") + num(gain.mean(), 1) + QStringLiteral(" (") +
                   num(gain.min(), 0) + QStringLiteral(" … ") + num(gain.max(), 0) +
                   QStringLiteral(")");
        if (!gain_max.empty()) r.figure += QStringLiteral(", макс. ") + num(gain_max.mean(), 0);
        const std::optional<bool> on = agc_of(agc);
        // Comparing an optional with a bool is false for an empty one, so an unread AGC takes
        // neither this branch nor the next: it is not reported as off and nothing is judged.
        if (on == false) {
            r.figure += QStringLiteral(", АРУ откл.");
        } else if (on == true && !gain_max.empty() && gain_max.mean() > 0) {
            // The mean gain as a share of the maximum: 45 of 50 is 0.9, which raises maintenance
            // when the limit fraction is 0.9, as that limit is inclusive. At 1 or more the row is
            // out of specification, and that limit is fixed by the meter's own maximum.
            const double fraction = gain.mean() / gain_max.mean();
            if (fraction >= 1)
                raise(r, State::out_of_spec, QStringLiteral("усиление на максимуме: сигнал слаб"));
            else if (fraction >= limits.gain_m_fraction)
                raise(r, State::maintenance,
                      QStringLiteral("усиление у максимума: ") + pct(fraction * 100, 0));
        }
    } else {
        r.figure = QStringLiteral("—");
    }
    failed_reads(r, {&gain, &gain_max, &agc});
    rows.push_back(r);
}

// Makes two rows from the same power series: the first against the threshold, whatever AGC does,
// the second against the window AGC works in.
void power_rows(std::vector<Row>& rows, int channel, const Series& power, const Series& threshold,
                const Series& p_min, const Series& p_max, const Series& agc, const Limits& limits) {
    Row r = row_of(channel, checks::power);
    r.limit = QStringLiteral("S < порога, M < ") + QString::number(limits.power_m_factor) +
              QStringLiteral(" × порог");
    if (!power.empty()) {
        r.value = power.mean();
        r.figure = num(power.mean(), 0) + QStringLiteral(" (") + num(power.min(), 0) +
                   QStringLiteral(" … ") + num(power.max(), 0) + QStringLiteral(")");
        if (!threshold.empty()) {
            const double t = threshold.mean();
            r.figure += QStringLiteral(", порог ") + num(t, 0);
            // The order matters, since a power below the threshold is also below the multiple of
            // it. With a threshold of 1000 and a factor of 2, a mean of 900 is out of
            // specification, 1500 is maintenance and 2000 is normal.
            if (power.mean() < t)
                raise(r, State::out_of_spec, QStringLiteral("мощность ниже порога"));
            else if (power.mean() < t * limits.power_m_factor)
                raise(r, State::maintenance, QStringLiteral("мощность близка к порогу"));
        }
    } else {
        r.figure = QStringLiteral("—");
    }
    failed_reads(r, {&power, &threshold});
    rows.push_back(r);

    Row w = row_of(channel, checks::power_window);
    w.limit = QStringLiteral("с АРУ: Р сигн. мин. … макс., вне: M");
    const std::optional<bool> on = agc_of(agc);
    if (!power.empty() && !p_min.empty() && !p_max.empty()) {
        w.figure = num(power.mean(), 0) + QStringLiteral(", окно ") + num(p_min.mean(), 0) +
                   QStringLiteral(" … ") + num(p_max.mean(), 0);
        if (on == false) {
            w.figure += QStringLiteral(", АРУ откл.");
        } else if (on == true && (power.mean() < p_min.mean() || power.mean() > p_max.mean())) {
            raise(w, State::maintenance, QStringLiteral("мощность вне окна АРУ"));
        }
    } else {
        w.figure = QStringLiteral("—");
    }
    // AGC is among the needed reads here but not in the threshold row, whose judgement does not
    // depend on it.
    failed_reads(w, {&power, &p_min, &p_max, &agc});
    rows.push_back(w);
}

// Judges how steady the amplitude is, not how high: a mean of 200 with a sigma of 10 is a
// variation of 5 %. The mean is what the row keeps as its value, so a comparison with a reference
// sees the level.
void amplitude_row(std::vector<Row>& rows, int channel, const Series& a, const Limits& limits) {
    Row r = row_of(channel, checks::amplitude);
    r.limit = QStringLiteral("σ / среднее: M > ") +
              QString::number(limits.amplitude_variation_m_pct) + QStringLiteral(" %");
    if (!a.empty()) {
        r.value = a.mean();
        // A mean of zero has no relative spread; the variation is set to 0 and raises nothing.
        const double variation = a.mean() != 0 ? a.sigma() / std::abs(a.mean()) * 100 : 0;
        r.figure = num(a.mean(), 0) + QStringLiteral(" (σ ") + num(a.sigma(), 1) +
                   QStringLiteral(", ") + pct(variation, 1) + QStringLiteral(")");
        if (variation > limits.amplitude_variation_m_pct)
            raise(r, State::maintenance, QStringLiteral("амплитуда неустойчива"));
    } else {
        r.figure = QStringLiteral("—");
    }
    failed_reads(r, {&a});
    rows.push_back(r);
}

// A figure's largest magnitude against its range: M and S in % of it.
void range_row(std::vector<Row>& rows, int channel, const char* check, const Series& figure,
               const Series& range, double m, double s, const char* unit, int decimals,
               const QString& why) {
    // The row's value is the mean, but the judgement uses the largest magnitude, so one peak in
    // the window counts. Values of 0.2 and -0.9 against a range of 1 use 90 % of it, though their
    // mean is small.
    Row r = row_of(channel, check);
    r.limit = m_s_limit(m, s, QStringLiteral(" % макс."));
    if (!figure.empty()) {
        r.value = figure.mean();
        r.figure = num(figure.mean(), decimals) + QString::fromUtf8(unit) +
                   QStringLiteral(", |макс.| ") + num(figure.max_abs(), decimals);
        if (!range.empty()) {
            const double top = range.mean();
            r.figure += QStringLiteral(" из ") + num(top, decimals);
            // Without a positive range no percentage is formed, and the row shows the figures
            // without a judgement.
            if (top > 0) {
                const double used = figure.max_abs() / top * 100;
                r.figure += QStringLiteral(" (") + pct(used, 1) + QStringLiteral(")");
                raise(r, m_s(used, m, s), why + QStringLiteral(": ") + pct(used, 1));
            }
        }
    } else {
        r.figure = QStringLiteral("—");
    }
    failed_reads(r, {&figure, &range});
    rows.push_back(r);
}

// The relative spread of the velocity, as a measure of unsteady flow: a mean of 2 m/s with a sigma
// of 0.1 gives 5 %. Near standstill the quotient would grow without meaning, so below the least
// velocity the row says it is not judged and has no value.
void stability_row(std::vector<Row>& rows, int channel, const Series& v, const Limits& limits) {
    Row r = row_of(channel, checks::stability);
    r.limit = QStringLiteral("σ(v) / |v| при |v| ≥ ") +
              QString::number(limits.stability_min_velocity) + QStringLiteral(" м/с: ") +
              m_s_limit(limits.stability_m_pct, limits.stability_s_pct);
    if (!v.empty()) {
        const double mean = v.mean();
        // The second test is needed because the limit may be set to 0, and then a mean of exactly
        // 0 would pass the first and be divided by.
        if (std::abs(mean) >= limits.stability_min_velocity && mean != 0) {
            const double turbulence = v.sigma() / std::abs(mean) * 100;
            r.value = turbulence;
            r.figure = pct(turbulence, 1) + QStringLiteral(" (v ") + num(mean, 3) +
                       QStringLiteral(" м/с, σ ") + num(v.sigma(), 3) + QStringLiteral(")");
            raise(r, m_s(turbulence, limits.stability_m_pct, limits.stability_s_pct),
                  QStringLiteral("поток неустойчив"));
        } else {
            r.figure = QStringLiteral("не оценивается: |v| ") + num(std::abs(mean), 3) +
                       QStringLiteral(" м/с");
        }
    } else {
        r.figure = QStringLiteral("—");
    }
    failed_reads(r, {&v});
    rows.push_back(r);
}

// The list's text for a frequency code, or the bare number for a code that is not in the list, so
// an unknown code still shows.
QString frequency_text(double code) {
    const std::optional<QString> t =
        frequency::frequency_list().text_of(static_cast<std::int64_t>(code));
    return t ? *t : QString::number(code);
}

void frequency_row(std::vector<Row>& rows, int channel, const Series& probe,
                   const Series& optimal) {
    Row r = row_of(channel, checks::frequency);
    r.limit = QStringLiteral("различаются: M");
    if (!probe.empty() && !optimal.empty()) {
        // Codes have no meaningful mean, so the last value read of each series is taken; if a read
        // failed, the two may come from different rounds. Both are whole codes held exactly in a
        // double, so comparing them with != is sound.
        const double p = probe.values.back(), o = optimal.values.back();
        r.value = p;
        r.figure = QStringLiteral("зонд ") + frequency_text(p) + QStringLiteral(", оптим. ") +
                   frequency_text(o);
        if (p != o)
            raise(r, State::maintenance,
                  QStringLiteral("частота зонда не та, что нашло сканирование"));
    } else {
        r.figure = QStringLiteral("—");
    }
    failed_reads(r, {&probe, &optimal});
    rows.push_back(r);
}

// The same bits as the mask of the no_signal group in state_rows. Both must change together, or
// rounds would be left out of the judgement without the row that explains it.
constexpr std::uint16_t no_signal_bits = 0x000F;

// The rounds of the window in which channel i had its signal: its state word read without a
// bit 0-3 (a word not read says nothing against it; its rows say so). How many had none goes
// to `silent`.
std::vector<Round> heard_of(const std::vector<Round>& window, std::size_t i, int& silent) {
    std::vector<Round> heard;
    silent = 0;
    for (const Round& round : window) {
        // A round that lacks the channel goes to the heard ones, where series counts it as a
        // failed read; dropping it here would hide the gap. So the heard rounds and the silent
        // ones add up to the window.
        const ChannelSample* c = i < round.channels.size() ? &round.channels[i] : nullptr;
        if (c != nullptr && c->state_word && (*c->state_word & no_signal_bits) != 0) {
            ++silent;
            continue;
        }
        heard.push_back(round);
    }
    return heard;
}

// The rows judged from the signal (the speed of sound, the gain, the power, the amplitude, dT,
// the velocity) take the rounds with a signal only: a channel without one measures nothing,
// and its "Нет УЗС" row is the finding; judging the zeros and the gain at its maximum again
// would count one fault many times.
void mark_silent(std::span<Row> rows, int silent, int total) {
    // Runs after the rows are complete, as it rewrites or extends their figures.
    if (silent == 0) return;
    for (Row& r : rows) {
        // With no round heard, the signal series have total 0 and failed 0, so they raise nothing.
        // A row can then be above normal only through unread settings, and that reason is kept.
        if (silent == total) {
            r.figure = QStringLiteral("нет сигнала");
            r.value.reset();
            if (r.state == State::normal) r.why = QStringLiteral("не оценивается без сигнала");
        } else {
            r.figure += QStringLiteral("; без сигнала ") + in_rounds(silent, total) +
                        QStringLiteral(" — не в счёт");
        }
    }
}

// The largest channel number of any round, so a channel that appears in just one round still gets
// its rows, with the other rounds counted as failed.
std::size_t channel_count_of(const std::vector<Round>& window) {
    std::size_t n = 0;
    for (const Round& round : window) n = std::max(n, round.channels.size());
    return n;
}

}  // namespace

// Computes the overall state from scratch, so it can be called again after compare has changed the
// drift states. The state is the gravest of all rows, each taken with its drift, and the setting
// list names the rows that reach it by index. Rows must therefore not be inserted, removed or
// sorted after this call.
void settle(Verdict& verdict) {
    verdict.state = State::normal;
    verdict.setting.clear();
    const auto state_of = [](const Row& r) { return worse(r.state, r.drift_state); };
    for (const Row& r : verdict.rows) verdict.state = worse(verdict.state, state_of(r));
    // Without this return every row of a normal verdict would be listed as the cause.
    if (verdict.state == State::normal) return;
    for (std::size_t i = 0; i < verdict.rows.size(); ++i)
        if (state_of(verdict.rows[i]) == verdict.state)
            verdict.setting.push_back(static_cast<int>(i));
}

// Builds the table channel by channel, in a fixed order of rows, and settles it. The window should
// hold rounds of the same meter, as index i of each round is taken for the same channel. The
// result has no drift yet; compare adds that.
Verdict judge(const std::vector<Round>& window, const Limits& limits) {
    Verdict verdict;
    const std::size_t count = channel_count_of(window);
    // Covers both an empty window and rounds without any channel. One row with function check is
    // made, so that a lack of data does not pass for a normal state.
    if (count == 0) {
        Row r = row_of(0, checks::rounds);
        r.figure = QStringLiteral("нет данных");
        r.state = State::function_check;
        r.why = QStringLiteral("ни одного опроса за окно");
        verdict.rows.push_back(r);
        settle(verdict);
        return verdict;
    }
    std::vector<Row>& rows = verdict.rows;
    std::vector<Series> speeds;
    for (std::size_t i = 0; i < count; ++i) {
        const int k = static_cast<int>(i) + 1;
        // The settings from every round; what the signal gives from the rounds that had one.
        const auto s = [&](auto member) { return series(window, i, member); };
        int silent = 0;
        const std::vector<Round> heard = heard_of(window, i, silent);
        const auto live = [&](auto member) { return series(heard, i, member); };
        // AGC is a setting and comes from all rounds, while the gain and power it is judged with
        // come from the rounds with a signal.
        const Series agc = s(&ChannelSample::agc_on);
        const Series speed = live(&ChannelSample::sound_speed);
        const Series velocity = live(&ChannelSample::velocity);
        const Series power = live(&ChannelSample::power);
        speeds.push_back(speed);
        state_rows(rows, k, window, i);
        measuring_row(rows, k, s(&ChannelSample::measuring));
        // An index and not a pointer or reference to the row, since the calls below push into the
        // vector and may move its storage.
        const std::size_t first = rows.size();
        sound_row(rows, k, speed, s(&ChannelSample::sound_speed_table), limits);
        gain_row(rows, k, live(&ChannelSample::gain), s(&ChannelSample::gain_max), agc, limits);
        power_rows(rows, k, power, s(&ChannelSample::power_threshold), s(&ChannelSample::power_min),
                   s(&ChannelSample::power_max), agc, limits);
        amplitude_row(rows, k, live(&ChannelSample::amplitude), limits);
        range_row(rows, k, checks::dt_range, live(&ChannelSample::dt), s(&ChannelSample::dt_max),
                  limits.dt_m_pct, limits.dt_s_pct, " мкс", 5,
                  QStringLiteral("dT у края диапазона"));
        range_row(rows, k, checks::velocity_range, velocity, s(&ChannelSample::max_velocity),
                  limits.velocity_m_pct, limits.velocity_s_pct, " м/с", 3,
                  QStringLiteral("скорость у предела"));
        stability_row(rows, k, velocity, limits);
        // Covers the rows from the speed of sound to the stability. The state word and measuring
        // rows stand before `first`, and the frequency row is added after this call, as none of
        // them depends on a signal being there.
        mark_silent(std::span<Row>(rows).subspan(first), silent, static_cast<int>(window.size()));
        frequency_row(rows, k, s(&ChannelSample::probe_frequency),
                      s(&ChannelSample::optimal_frequency));
    }
    // Channels on separate pipes may rightly differ in their speed of sound, so the spread is
    // judged only when the limits say one pipe.
    if (limits.one_pipe && count >= 2) spread_row(rows, speeds, limits);
    settle(verdict);
    return verdict;
}

// Gives one row per channel for a meter whose flow is stopped; that the flow really is stopped is
// up to the caller, as nothing here can tell. No data gives an empty list. Findings of a channel
// are collected and joined, and none raises a state above maintenance.
std::vector<ZeroRow> zero_check(const std::vector<Round>& window, const Limits& limits) {
    std::vector<ZeroRow> out;
    const std::size_t count = channel_count_of(window);
    for (std::size_t i = 0; i < count; ++i) {
        ZeroRow z;
        z.channel = static_cast<int>(i) + 1;
        // A round without signal shows no dT or flow to judge the zero by.
        int silent = 0;
        const std::vector<Round> heard = heard_of(window, i, silent);
        const Series dt = series(heard, i, &ChannelSample::dt);
        const Series flow = series(heard, i, &ChannelSample::flow);
        const Series offset = series(window, i, &ChannelSample::zero_offset);
        const Series cutoff = series(window, i, &ChannelSample::cutoff);
        QStringList why;
        if (!dt.empty()) {
            z.dt_mean = dt.mean();
            z.dt_sigma = dt.sigma();
        }
        if (!flow.empty()) {
            z.flow_mean = flow.mean();
            z.flow_sigma = flow.sigma();
        }
        if (!offset.empty()) z.zero_offset = offset.mean();
        if (!cutoff.empty()) z.cutoff = cutoff.mean();
        // The dT the meter shows has "Смещение нуля" taken out already (the zero calibration
        // sets the offset so that the dT shown at stopped flow goes to 0): what remains at rest
        // is the zero's error. The offset is shown beside it.
        if (heard.empty()) why << QStringLiteral("нет сигнала: ноль не проверить");
        if (!dt.empty() && std::abs(dt.mean()) > limits.zero_dt_m_us)
            why << QStringLiteral("dT ") + num(dt.mean(), 5) +
                       QStringLiteral(" мкс при остановленном потоке: ноль ушёл больше чем на ") +
                       num(limits.zero_dt_m_us, 5) + QStringLiteral(" мкс");
        // The flow is compared by magnitude, so a negative flow at rest counts too, and a flow
        // equal to the cutoff passes. Both means must be there; an unread cutoff is not taken as
        // 0.
        if (!flow.empty() && !cutoff.empty() && std::abs(flow.mean()) > cutoff.mean())
            why << QStringLiteral("расход ") + num(flow.mean(), 3) +
                       QStringLiteral(" м3/ч выше отсечки ") + num(cutoff.mean(), 3);
        // The largest of the four counts, as one lost round may appear in several series. dt and
        // flow are counted over the heard rounds only, so silent rounds do not add to it.
        const int failed = std::max({dt.failed, flow.failed, offset.failed, cutoff.failed});
        if (failed > 0)
            why << QStringLiteral("не прочитано ") +
                       in_rounds(failed, static_cast<int>(window.size()));
        if (!why.isEmpty()) {
            z.state = State::maintenance;
            z.why = why.join(QStringLiteral("; "));
        }
        out.push_back(z);
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Limits kept between runs

namespace {

// One stored limit: its key, the member it fills and the closed range accepted. Both read_limits
// and write_limits walk this table, so a new limit needs just a row here, and one in limit_pairs
// if it has an M and an S.
struct LimitKey {
    const char* key;
    double Limits::*member;
    double low, high;
};

const std::array<LimitKey, 20> limit_keys{{
    {"window_s", &Limits::window_s, 1, 3600},
    {"sound_speed_m_pct", &Limits::sound_speed_m_pct, 0.01, 20},
    {"sound_speed_s_pct", &Limits::sound_speed_s_pct, 0.01, 20},
    {"sound_spread_m_pct", &Limits::sound_spread_m_pct, 0.01, 20},
    {"sound_spread_s_pct", &Limits::sound_spread_s_pct, 0.01, 20},
    {"gain_m_fraction", &Limits::gain_m_fraction, 0.1, 1},
    {"power_m_factor", &Limits::power_m_factor, 1, 100},
    {"dt_m_pct", &Limits::dt_m_pct, 1, 100},
    {"dt_s_pct", &Limits::dt_s_pct, 1, 100},
    {"stability_m_pct", &Limits::stability_m_pct, 0.1, 200},
    {"stability_s_pct", &Limits::stability_s_pct, 0.1, 200},
    {"stability_min_velocity", &Limits::stability_min_velocity, 0, 100},
    {"drift_m_pct", &Limits::drift_m_pct, 0.01, 1000},
    {"drift_s_pct", &Limits::drift_s_pct, 0.01, 1000},
    {"amplitude_variation_m_pct", &Limits::amplitude_variation_m_pct, 0.1, 1000},
    {"velocity_m_pct", &Limits::velocity_m_pct, 1, 100},
    {"velocity_s_pct", &Limits::velocity_s_pct, 1, 100},
    {"signal_drift_m_pct", &Limits::signal_drift_m_pct, 0.1, 1000},
    {"signal_drift_s_pct", &Limits::signal_drift_s_pct, 0.1, 1000},
    {"zero_dt_m_us", &Limits::zero_dt_m_us, 0, 1000},
}};

// The M and S limits that go in pairs, M below S.
const std::array<std::pair<double Limits::*, double Limits::*>, 7> limit_pairs{{
    {&Limits::sound_speed_m_pct, &Limits::sound_speed_s_pct},
    {&Limits::sound_spread_m_pct, &Limits::sound_spread_s_pct},
    {&Limits::dt_m_pct, &Limits::dt_s_pct},
    {&Limits::stability_m_pct, &Limits::stability_s_pct},
    {&Limits::drift_m_pct, &Limits::drift_s_pct},
    {&Limits::velocity_m_pct, &Limits::velocity_s_pct},
    {&Limits::signal_drift_m_pct, &Limits::signal_drift_s_pct},
}};

// Puts the keys into their own group of the settings, apart from what else the store holds.
QString key_of(const char* key) {
    return QStringLiteral("diagnostics/") + QLatin1String(key);
}

const char* one_pipe_key = "one_pipe";

}  // namespace

// Starts from the defaults and takes over stored values one by one, so a missing, unreadable or
// out-of-range entry costs only itself. The store is not changed.
Limits read_limits(const QSettings& store) {
    Limits limits;
    const Limits defaults;
    for (const LimitKey& k : limit_keys) {
        const QVariant v = store.value(key_of(k.key));
        if (!v.isValid()) continue;
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d) && d >= k.low && d <= k.high) limits.*k.member = d;
    }
    // Runs after all values are in, because either half may come from the store. If M is not below
    // S, both go back to their defaults: which of the two is wrong cannot be known, and mending
    // one alone could leave the pair out of order again. A stored M of 5 with an S of 3 resets
    // both.
    for (const auto& [m, s] : limit_pairs)
        if (!(limits.*m < limits.*s)) {
            limits.*m = defaults.*m;
            limits.*s = defaults.*s;
        }
    // Any text other than these two, a missing entry included, keeps the default.
    const QString pipe = store.value(key_of(one_pipe_key)).toString();
    if (pipe == QLatin1String("true")) limits.one_pipe = true;
    if (pipe == QLatin1String("false")) limits.one_pipe = false;
    return limits;
}

void write_limits(QSettings& store, const Limits& limits) {
    // A settings file that became a FIFO or a device meanwhile is left alone.
    const QString file = store.fileName();
    if (!file.isEmpty() && input_file::refusal(QFile::encodeName(file).toStdString(), true)) return;
    for (const LimitKey& k : limit_keys) {
        // A value outside its range is not written, so what the store held under that key before
        // stays. read_limits would refuse such a value anyway.
        const double d = limits.*k.member;
        if (std::isfinite(d) && d >= k.low && d <= k.high)
            store.setValue(key_of(k.key), QString::number(d, 'g', 15));
    }
    store.setValue(key_of(one_pipe_key),
                   limits.one_pipe ? QStringLiteral("true") : QStringLiteral("false"));
    // Writes to the file now instead of waiting for the event loop or the end of the store's life.
    store.sync();
}

// ---------------------------------------------------------------------------------------
// The reference

namespace {

std::string quoted(const QString& text) {
    return config_file::json_string(text.toStdString());
}
std::string quoted(const std::string& text) {
    return config_file::json_string(text);
}

// The shortest text that reads back as the same double.
std::string number_text(double d) {
    // The text is the range up to `end`: to_chars writes no terminating zero. It also ignores the
    // locale, so the decimal point stays a point, as JSON needs.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    if (ec != std::errc{}) return "null";
    return std::string(buffer, end);
}

// Indexed by the value of State when writing and searched when reading, so the order must follow
// the enum. The words stand in saved files: changing one makes files that hold the old word
// unreadable.
const std::array<const char*, 5> state_names{"normal", "maintenance", "out_of_spec",
                                             "function_check", "failure"};

// Ends the reading of a reference with one wording for all faults of its content. Being noreturn,
// it lets the checks below go on as if the tested condition held.
[[noreturn]] void damaged(const std::string& why) {
    throw std::runtime_error("Файл эталона повреждён: " + why);
}

// A required text field. The length is counted in UTF-8 bytes, in which a Cyrillic letter takes
// two, so the usual bound of 1000 holds about 500 such letters.
std::string text_at(const QJsonObject& o, const char* key, std::size_t most = 1000) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) damaged(std::string("нет поля \"") + key + "\"");
    std::string t = v.toString().toStdString();
    if (t.size() > most) damaged(std::string("поле \"") + key + "\" слишком длинное");
    return t;
}

// A whole number from `low` to `high`, checked as a double before it is converted.
std::optional<std::int64_t> whole_at(const QJsonObject& o, const char* key, double low, double high,
                                     bool may_be_null) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (may_be_null && (v.isNull() || v.isUndefined())) return std::nullopt;
    // Anything but a number becomes NaN, and NaN fails the range test below because that is
    // written as a negated "inside". So one condition catches a missing field, a wrong type, a
    // value out of range and, with trunc, a fraction.
    const double d = v.isDouble() ? v.toDouble() : std::numeric_limits<double>::quiet_NaN();
    if (!(d >= low && d <= high) || d != std::trunc(d))
        damaged(std::string("поле \"") + key + "\" не целое число от " + number_text(low) + " до " +
                number_text(high));
    return static_cast<std::int64_t>(d);
}

constexpr double value_bound = 1e12;
// Far above what a verdict has: judge makes 15 rows per channel, so four channels and the spread
// row give 61.
constexpr int most_rows = 10'000;

// How a row's drift is judged: the speed of sound by the drift limits, the signal's figures
// by their own wider ones; the others are shown, not judged.
enum class DriftKind { sound, signal, none };

// Compares the check's name as text, so it works alike for rows just judged and for rows read from
// a file.
DriftKind drift_kind(const std::string& check) {
    if (check == checks::sound_speed) return DriftKind::sound;
    if (check == checks::gain || check == checks::power || check == checks::amplitude)
        return DriftKind::signal;
    return DriftKind::none;
}

}  // namespace

// Keeps the rows that have a value and are not mere information, so rows such as measuring and the
// power window are left out. The time of making is the clock noted in the identity, or the present
// time when that is empty.
Reference reference_of(const Verdict& verdict, const meter_config::Identity& identity) {
    Reference r{identity, identity.pc_clock, {}};
    if (r.made.empty()) r.made = meter_config::now_iso();
    for (const Row& row : verdict.rows)
        if (row.value && !row.information) r.rows.push_back(row);
    return r;
}

// Writes the JSON by hand, field after field, and reference_from_text must accept all of it.
// Reasons and drift are not written: they belong to one judgement, while the reference holds
// values with their figure, limit and state.
std::string reference_text(const Reference& reference) {
    const meter_config::Identity& id = reference.identity;
    std::string out = "{\n";
    out += "  \"format\": " + quoted(std::string(reference_format)) + ",\n";
    out += "  \"version\": " + std::to_string(reference_version) + ",\n";
    out += "  \"program\": " + quoted(id.program) + ",\n";
    out += "  \"made\": " + quoted(reference.made) + ",\n";
    out += "  \"device\": " + config_file::device_text(id) + ",\n";
    out += "  \"rows\": [\n";
    for (std::size_t i = 0; i < reference.rows.size(); ++i) {
        const Row& r = reference.rows[i];
        // JSON has neither NaN nor infinity, so such a value is written as null, which the reader
        // takes as no value. The comma is left off after the last row, as JSON allows none there.
        out += "    {\"channel\": " + std::to_string(r.channel) +
               ", \"check\": " + quoted(r.check) + ", \"value\": " +
               (r.value && std::isfinite(*r.value) ? number_text(*r.value) : "null") +
               ", \"figure\": " + quoted(r.figure) + ", \"limit\": " + quoted(r.limit) +
               ", \"state\": " +
               quoted(std::string(state_names.at(static_cast<std::size_t>(r.state)))) + "}" +
               (i + 1 < reference.rows.size() ? ",\n" : "\n");
    }
    out += "  ]\n}\n";
    return out;
}

// Reads a reference back and throws runtime_error with a text for the user on the first fault, so
// a caller gets a complete reference or none. A foreign file, a newer version and damage are told
// apart.
Reference reference_from_text(const std::string& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    if (error.error != QJsonParseError::NoError) {
        // Text that does not parse is called damaged only if the format's name occurs in it;
        // otherwise it was most likely another kind of file.
        if (text.find(reference_format) == std::string::npos)
            throw std::runtime_error("Это не файл эталона");
        damaged(error.errorString().toStdString() + " (позиция " + std::to_string(error.offset) +
                ")");
    }
    const QJsonObject root = document.object();
    if (!document.isObject() ||
        root.value(QLatin1String("format")).toString() != QLatin1String(reference_format))
        throw std::runtime_error("Это не файл эталона");
    const QJsonValue version = root.value(QLatin1String("version"));
    // Tested before the exact check below, so that a file from a newer program gets this clearer
    // message and is not called damaged.
    if (version.isDouble() && version.toDouble() > reference_version)
        throw std::runtime_error(
            "Файл эталона версии " + version.toVariant().toString().toStdString() +
            " новее программы: она читает версии до " + std::to_string(reference_version));
    // Called for its check only: missing, fractional or older versions end here, since the one
    // accepted value is the present version.
    whole_at(root, "version", reference_version, reference_version, false);

    Reference r;
    meter_config::Identity& id = r.identity;
    id.program = text_at(root, "program");
    r.made = text_at(root, "made");
    // The file stores one time, so both fields get it, matching reference_of, which takes `made`
    // from this clock.
    id.pc_clock = r.made;
    const QJsonValue device_value = root.value(QLatin1String("device"));
    if (!device_value.isObject()) damaged("нет поля \"device\"");
    const QJsonObject device = device_value.toObject();
    // Turns the shared reader's own exception into the wording of this file, so callers need to
    // catch only runtime_error.
    try {
        config_file::read_device(device, id);
    } catch (const config_file::Damaged& e) {
        damaged(e.what());
    }

    const QJsonValue rows = root.value(QLatin1String("rows"));
    if (!rows.isArray()) damaged("нет списка \"rows\"");
    if (rows.toArray().size() > most_rows) damaged("строк больше " + std::to_string(most_rows));
    std::map<std::pair<int, std::string>, bool> seen;
    for (const QJsonValue item : rows.toArray()) {
        if (!item.isObject()) damaged("строка не объект");
        const QJsonObject o = item.toObject();
        Row row;
        // Channel 0 is allowed for the spread between channels. The dereference holds because the
        // call with false either returns a number or throws.
        row.channel = static_cast<int>(*whole_at(o, "channel", 0, 4, false));
        row.check = text_at(o, "check", 200);
        if (row.check.empty()) damaged("строка без проверки");
        const QJsonValue value = o.value(QLatin1String("value"));
        // A row without a value is accepted and kept, but compare passes over it.
        if (!value.isNull() && !value.isUndefined()) {
            const double d =
                value.isDouble() ? value.toDouble() : std::numeric_limits<double>::quiet_NaN();
            // Written as a negation so that NaN, which stands for a value of another type, is
            // refused as well.
            if (!(std::abs(d) <= value_bound))
                damaged("значение строки «" + row.check + "» не число до 1e12 по модулю");
            row.value = d;
        }
        // The texts and the state are optional, as compare needs only channel, check and value; a
        // row without them keeps its defaults.
        if (o.contains(QLatin1String("figure")))
            row.figure = QString::fromStdString(text_at(o, "figure"));
        if (o.contains(QLatin1String("limit")))
            row.limit = QString::fromStdString(text_at(o, "limit"));
        if (o.contains(QLatin1String("state"))) {
            const std::string state = text_at(o, "state");
            const auto at = std::find(state_names.begin(), state_names.end(), state);
            if (at == state_names.end())
                damaged("неизвестное состояние строки «" + row.check + "»");
            row.state = static_cast<State>(at - state_names.begin());
        }
        // compare finds a reference value by channel and check, so a second row with the same pair
        // would leave open which value counts.
        if (!seen.emplace(std::pair{row.channel, row.check}, true).second)
            damaged("строка «" + row.check + "» канала " + std::to_string(row.channel) + " дважды");
        r.rows.push_back(std::move(row));
    }
    return r;
}

// Puts the path in front of each message, both for a file that cannot be read and for one whose
// content is refused, so the caller can show the text as it is.
Reference load_reference(const std::string& path) {
    std::string bytes;
    try {
        bytes = input_file::read_input(path, 4 * 1024 * 1024);
    } catch (const input_file::Refused& e) {
        throw std::runtime_error(path + ": Не удалось открыть файл: " + e.reason());
    }
    try {
        return reference_from_text(bytes);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

// Adds the drift to a verdict made by judge and settles it again, since drift alone can make it
// worse. All drift fields are cleared first, so another reference can be compared with the same
// verdict. Rows the reference lacks stay without drift.
Compared compare(Verdict& verdict, const Reference& reference, const meter_config::Identity& meter,
                 const Limits& limits) {
    Compared c;
    c.other_meter = !meter_config::same_meter(reference.identity, meter);
    std::map<std::pair<int, std::string>, double> values;
    for (const Row& r : reference.rows)
        if (r.value) values.emplace(std::pair{r.channel, r.check}, *r.value);
    for (Row& row : verdict.rows) {
        row.reference.reset();
        row.drift_pct.reset();
        row.drift_state = State::normal;
        const auto it = values.find({row.channel, row.check});
        if (it == values.end()) continue;
        row.reference = it->second;
        // Counts rows that have a reference value, also those for which no percentage can be
        // formed below.
        ++c.compared;
        // A reference of zero has no percentage of change, so the row shows the reference without
        // a drift.
        if (!row.value || it->second == 0) continue;
        // Divided by the magnitude, so the sign tells the direction for negative references too:
        // from -0.5 to -0.4 is +20 %, a rise.
        const double drift = (*row.value - it->second) / std::abs(it->second) * 100;
        row.drift_pct = drift;
        // Another meter's figures are shown beside the warning, never judged against.
        if (c.other_meter) continue;
        switch (drift_kind(row.check)) {
            case DriftKind::sound:
                row.drift_state = m_s(std::abs(drift), limits.drift_m_pct, limits.drift_s_pct);
                break;
            case DriftKind::signal:
                row.drift_state =
                    m_s(std::abs(drift), limits.signal_drift_m_pct, limits.signal_drift_s_pct);
                break;
            case DriftKind::none:
                break;
        }
    }
    settle(verdict);
    return c;
}

}  // namespace diagnostics
