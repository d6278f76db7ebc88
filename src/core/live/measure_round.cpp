#include "measure_round.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "registers.h"

namespace measure {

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
    double value = std::nan("");
    const char* first = text.data();
    if (!text.empty() && text.front() == '+') ++first;
    std::from_chars(first, text.data() + text.size(), value);
    return value;
}

}  // namespace

std::string volume_text(const std::string& read) {
    const double value = number_of(read);
    if (!std::isfinite(value)) return read;
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string volume_sum_text(const std::string& vplus, const std::string& vminus) {
    return registers::format_fixed(number_of(vplus) + number_of(vminus), 4);
}

bool read_channel(int channel, ChannelValues& out) {
    using namespace registers;
    const ChannelRegisters& r = channel_registers.at(static_cast<std::size_t>(channel - 1));
    std::optional<Value> vplus_read, vminus_read;
    auto read_text = [&](Row row, const Value& v) {
        if (v.is_error()) return false;
        out.texts[row] = QString::fromStdString(v.text());
        return true;
    };
    auto read_volumes = [&] {
        vplus_read = read_entry4_input(r.vplus, format_float4);
        if (vplus_read->is_error()) return false;
        vminus_read = read_entry4_input(r.vminus, format_float4);
        return !vminus_read->is_error();
    };
    auto read_rates = [&] {
        return read_text(consumption, read_entry_input(r.consumption, format_float5)) &&
               read_text(rate_stream, read_entry_input(r.rate_stream, format_float4));
    };
    // Channel 1 starts with its rates, the others with their volumes.
    const bool first_reads =
        channel == 1 ? read_rates() && read_volumes() : read_volumes() && read_rates();
    if (!first_reads) return false;
    if (!read_text(rate_uzs, read_entry_input(r.rate_uzs, r.rate_uzs_format)) ||
        !read_text(time_difference, read_entry_input(r.time_difference, format_float5)) ||
        !read_text(half_sum, read_entry_input(r.half_sum, format_float5)))
        return false;
    const Value state = read_16_input(r.text_channel);
    if (state.is_error()) return false;

    const std::string vplus_text = vplus_read->text(), vminus_text = vminus_read->text();
    out.texts[vplus] = QString::fromStdString(volume_text(vplus_text));
    out.texts[vminus] = QString::fromStdString(volume_text(vminus_text));
    out.texts[vsum] = QString::fromStdString(volume_sum_text(vplus_text, vminus_text));
    out.state = static_cast<std::uint16_t>(state.number());
    out.abnormal = state.number() != 0;
    return true;
}

std::vector<int> shown_channels(const meter_shape::Shape& shape) {
    std::vector<int> channels{1};
    if (shape.multichannel())
        for (int channel = 2; channel <= shape.channels && channel <= 4; ++channel)
            channels.push_back(channel);
    return channels;
}

bool read_round(std::span<const int> channels,
                const std::function<void(int channel, const ChannelValues& values)>& read) {
    for (const int channel : channels) {
        ChannelValues values;
        if (!read_channel(channel, values)) return false;
        read(channel, values);
    }
    return true;
}

}  // namespace measure
