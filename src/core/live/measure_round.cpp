/*
 * Reads a meter's channels through its registers and turns what was read into texts for display.
 * read_round goes one of two ways: singly, it calls read_channel for one channel after another; in
 * blocks, it queues the items of all channels with add_items and reads them in one call. Both ways
 * fill a ChannelReads and end in made_values, so the texts, the sum and the state flag come from
 * the same code. A failed read travels as an error value until made_values or an early return
 * turns it into false.
 */
#include "measure_round.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "block_read.h"
#include "registers.h"

namespace measure {

std::atomic<bool> block_reads{false};

// The flag is loaded once and the result passed on, so a switch made while a round runs takes
// effect at the next round.
Reads chosen_reads() {
    return block_reads.load() ? Reads::blocks : Reads::singly;
}

// Indexed by Row, with the state row at value_rows; a row added to the enum needs its text at the
// same position here.
const std::array<QString, value_rows + 1> row_texts{
    QStringLiteral("Расход, м3/ч"),
    QStringLiteral("Скорость пот, м/с"),
    QStringLiteral("V+, м3"),
    QStringLiteral("V-, м3"),
    QStringLiteral("Vсум, м3"),
    QStringLiteral("Скорость УЗС, км/с"),
    QStringLiteral("Разн. вр. пролета, мкс"),
    QStringLiteral("Полусумма, мкс"),
    QStringLiteral("Состояние канала"),
};

namespace {

// The number a read text stands for; the texts come from the value formats, so they are
// plain decimals or nan, inf, -inf. Independent of the C locale, which Qt sets from the
// environment.
double number_of(const std::string& text) {
    // from_chars leaves value untouched when it cannot parse, so an empty or foreign text yields
    // this nan, and a sum with it is nan too.
    double value = std::nan("");
    const char* first = text.data();
    // from_chars takes a minus sign but no plus: without this step "+1.5" would come out as nan.
    if (!text.empty() && text.front() == '+') ++first;
    std::from_chars(first, text.data() + text.size(), value);
    return value;
}

}  // namespace

std::string volume_text(const std::string& read) {
    const double value = number_of(read);
    // nan and inf go back as read; further down they would be given a ".0" for lack of a point.
    if (!std::isfinite(value)) return read;
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // With no precision given, to_chars drops the trailing zeros and the point with them:
    // "100.0000" becomes "100" and then "100.0".
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// made_values passes the texts as read, not the shortened ones; "1.2500" and "2.5000" add up to
// 3.75 before formatting.
std::string volume_sum_text(const std::string& vplus, const std::string& vminus) {
    return registers::format_fixed(number_of(vplus) + number_of(vminus), 4);
}

namespace {

// The reads of one channel, before they are made texts.
struct ChannelReads {
    // Every field starts as an error, so one that was not read makes made_values refuse the
    // channel. read_round fills the struct by position: the fields must stay in the order in which
    // add_items queues them.
    registers::Value consumption = registers::Value::error();
    registers::Value rate_stream = registers::Value::error();
    registers::Value vplus = registers::Value::error();
    registers::Value vminus = registers::Value::error();
    registers::Value rate_uzs = registers::Value::error();
    registers::Value time_difference = registers::Value::error();
    registers::Value half_sum = registers::Value::error();
    registers::Value state = registers::Value::error();
};

// The texts of a channel's reads; false when one of them is "error".
bool made_values(const ChannelReads& r, ChannelValues& out) {
    const registers::Value* texts[] = {&r.consumption, &r.rate_stream,     &r.vplus,    &r.vminus,
                                       &r.rate_uzs,    &r.time_difference, &r.half_sum, &r.state};
    // All eight are checked before the first write, so out is untouched when false comes back.
    for (const registers::Value* v : texts)
        if (v->is_error()) return false;
    out.texts[consumption] = QString::fromStdString(r.consumption.text());
    out.texts[rate_stream] = QString::fromStdString(r.rate_stream.text());
    out.texts[rate_uzs] = QString::fromStdString(r.rate_uzs.text());
    out.texts[time_difference] = QString::fromStdString(r.time_difference.text());
    out.texts[half_sum] = QString::fromStdString(r.half_sum.text());
    const std::string vplus_text = r.vplus.text(), vminus_text = r.vminus.text();
    out.texts[vplus] = QString::fromStdString(volume_text(vplus_text));
    out.texts[vminus] = QString::fromStdString(volume_text(vminus_text));
    out.texts[vsum] = QString::fromStdString(volume_sum_text(vplus_text, vminus_text));
    out.state = static_cast<std::uint16_t>(r.state.number());
    out.abnormal = r.state.number() != 0;
    return true;
}

// Channels count from 1 and the table from 0: channel 3 is entry 2.
const ChannelRegisters& registers_of(int channel) {
    return channel_registers.at(static_cast<std::size_t>(channel - 1));
}

// A channel's items for a block read, in the order of ChannelReads.
constexpr int items_per_channel = 8;
// Must append exactly items_per_channel entries, since read_round finds a channel's results by
// position alone; a new item needs its field in ChannelReads and a higher count. The formats match
// those in read_channel, which keeps the texts alike both ways.
void add_items(int channel, std::vector<block_read::Item>& items) {
    using block_read::Kind;
    using namespace registers;
    const ChannelRegisters& r = registers_of(channel);
    items.push_back({r.consumption, Kind::entry_input, format_float5});
    items.push_back({r.rate_stream, Kind::entry_input, format_float4});
    items.push_back({r.vplus, Kind::entry4, format_float4});
    items.push_back({r.vminus, Kind::entry4, format_float4});
    items.push_back({r.rate_uzs, Kind::entry_input, r.rate_uzs_format});
    items.push_back({r.time_difference, Kind::entry_input, format_float5});
    items.push_back({r.half_sum, Kind::entry_input, format_float5});
    items.push_back({r.text_channel, Kind::input16, format_int4});
}

}  // namespace

bool read_channel(int channel, ChannelValues& out) {
    using namespace registers;
    const ChannelRegisters& r = registers_of(channel);
    ChannelReads v;
    // Each group stops at its first error, so no further reads are spent on a channel that is
    // refused anyway.
    auto read_volumes = [&] {
        v.vplus = read_entry4_input(r.vplus, format_float4);
        if (v.vplus.is_error()) return false;
        v.vminus = read_entry4_input(r.vminus, format_float4);
        return !v.vminus.is_error();
    };
    auto read_rates = [&] {
        v.consumption = read_entry_input(r.consumption, format_float5);
        if (v.consumption.is_error()) return false;
        v.rate_stream = read_entry_input(r.rate_stream, format_float4);
        return !v.rate_stream.is_error();
    };
    // Channel 1 starts with its rates, the others with their volumes.
    const bool first_reads =
        channel == 1 ? read_rates() && read_volumes() : read_volumes() && read_rates();
    if (!first_reads) return false;
    v.rate_uzs = read_entry_input(r.rate_uzs, r.rate_uzs_format);
    if (v.rate_uzs.is_error()) return false;
    v.time_difference = read_entry_input(r.time_difference, format_float5);
    if (v.time_difference.is_error()) return false;
    v.half_sum = read_entry_input(r.half_sum, format_float5);
    if (v.half_sum.is_error()) return false;
    // Needs no check of its own: it is the last read, and made_values refuses an error.
    v.state = read_16_input(r.text_channel);
    return made_values(v, out);
}

std::vector<int> shown_channels(const meter_shape::Shape& shape) {
    std::vector<int> channels{1};
    // A count above four is cut: a multichannel meter with 3 gives 1, 2, 3, and one with 6 gives
    // 1, 2, 3, 4.
    if (shape.multichannel())
        for (int channel = 2; channel <= shape.channels && channel <= 4; ++channel)
            channels.push_back(channel);
    return channels;
}

bool read_round(std::span<const int> channels, const ChannelRead& read) {
    return read_round(channels, read, chosen_reads());
}

bool read_round(std::span<const int> channels, const ChannelRead& read, Reads reads) {
    if (reads == Reads::singly) {
        for (const int channel : channels) {
            ChannelValues values;
            if (!read_channel(channel, values)) return false;
            read(channel, values);
        }
        return true;
    }
    std::vector<block_read::Item> items;
    for (const int channel : channels) add_items(channel, items);
    // The indexing below relies on one result per item, in the order of the items.
    const std::vector<block_read::Result> results = block_read::read_to_failure(items);
    for (std::size_t k = 0; k < channels.size(); ++k) {
        // The second channel, k = 1, owns results 8 to 15.
        const block_read::Result* r = &results[k * items_per_channel];
        const ChannelReads v{r[0].value, r[1].value, r[2].value, r[3].value,
                             r[4].value, r[5].value, r[6].value, r[7].value};
        ChannelValues values;
        // An error ends the round here even if later channels were read well; those are not handed
        // over.
        if (!made_values(v, values)) return false;
        read(channels[k], values);
    }
    return true;
}

}  // namespace measure
