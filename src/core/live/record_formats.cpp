/*
 * Turns one meter's poll record into text lines for CSV, JSON Lines or InfluxDB, and into bare key
 * and number pairs. lines() picks the formatter and calls it once per channel, or once with a null
 * channel when the meter did not answer; a null ChannelRecord means "no answer" throughout the
 * line functions. The tables value_fields and figures drive the formatters, the CSV header and
 * numbers(), so keys, columns and their order are set in one place. The formats differ in how they
 * treat a missing number: influx leaves the field out, JSON writes null, CSV keeps an empty cell.
 */
#include "record_formats.h"

#include <QDateTime>
#include <charconv>
#include <cmath>

#include "archive_export.h"
#include "config_file.h"
#include "measure_round.h"

namespace record_formats {

namespace {

using diagnostics::ChannelSample;
using site_poll::ChannelRecord;
using site_poll::Record;

// The values of a channel, each with its key and its column (the tab's row).
struct ValueField {
    const char* key;
    // Serves twice: as the index into a channel's texts and, in csv_header, into
    // measure::row_texts.
    measure::Row row;
};
// csv_header and csv_line both walk this table, so a new entry shifts the header and the cells
// together, along with every column after them.
constexpr ValueField value_fields[] = {
    {"flow", measure::consumption},   {"velocity", measure::rate_stream},
    {"volume_plus", measure::vplus},  {"volume_minus", measure::vminus},
    {"volume_sum", measure::vsum},    {"sound_speed", measure::rate_uzs},
    {"dt", measure::time_difference}, {"half_sum", measure::half_sum},
};

// The health's figures of a round, each with its key and its column.
struct Figure {
    const char* key;
    const char* column;
    // Yields nothing when the sample lacks the figure; callers still have to test for nan and inf.
    std::optional<double> (*of)(const ChannelSample& sample);
};
// With the member as a template argument, each instance is a plain function whose address fits
// Figure::of. The cast to double lets members of different number types share that one signature.
template <auto member>
std::optional<double> figure(const ChannelSample& s) {
    const auto& v = s.*member;
    if (!v) return std::nullopt;
    return static_cast<double>(*v);
}
constexpr Figure figures[] = {
    {"sound_speed_table", "Скорость УЗС табл., км/с", figure<&ChannelSample::sound_speed_table>},
    {"dt_max", "dT макс, мкс", figure<&ChannelSample::dt_max>},
    {"gain", "Коэф. усиления", figure<&ChannelSample::gain>},
    {"gain_max", "КУ макс.", figure<&ChannelSample::gain_max>},
    {"power", "Мощность сигнала", figure<&ChannelSample::power>},
    {"power_threshold", "Порог мощности", figure<&ChannelSample::power_threshold>},
    {"amplitude", "Амплитуда сигнала", figure<&ChannelSample::amplitude>},
    {"probe_frequency", "Частота зонда", figure<&ChannelSample::probe_frequency>},
    {"optimal_frequency", "Частота оптим.", figure<&ChannelSample::optimal_frequency>},
};

// The keys are part of the output, so they are spelled out rather than derived from the enum. A
// value outside the enumerators gives an empty string.
const char* state_name(diagnostics::State s) {
    switch (s) {
        case diagnostics::State::normal:
            return "normal";
        case diagnostics::State::maintenance:
            return "maintenance";
        case diagnostics::State::out_of_spec:
            return "out_of_spec";
        case diagnostics::State::function_check:
            return "function_check";
        case diagnostics::State::failure:
            return "failure";
    }
    return "";
}

// The number a value's text stands for (plain decimals, or nan and inf), independent of the
// C locale; nothing when it is none or not finite.
std::optional<double> number_of(const QString& text) {
    const std::string t = text.toStdString();
    const char* first = t.data();
    if (!t.empty() && *first == '+') ++first;
    double v = 0;
    const auto [end, ec] = std::from_chars(first, t.data() + t.size(), v);
    // The whole text must be used up: "12.5" passes, while "12.5 m" stops early at the blank and
    // yields nothing. Empty text fails in from_chars itself.
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The shortest form that reads back as the same double, which may carry an exponent; 64 characters
// are ample for it. Callers pass finite values only, because "nan" or "inf" is no number in JSON.
std::string number_text(double v) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, ec == std::errc() ? end : buffer);
}

// "check: why; ..." of the rows that are not normal.
std::string reasons(const ChannelRecord& c) {
    // No row is filtered here: each one in c.rows gives an entry. A check "gain" with the reason
    // "low" and a check "dt" without one make "gain: low; dt".
    std::string text;
    for (const diagnostics::Row& r : c.rows) {
        if (!text.empty()) text += "; ";
        text += r.check;
        if (!r.why.isEmpty()) text += ": " + r.why.toStdString();
    }
    return text;
}

// Replaces character by character, so the length stays the same and a CR LF pair becomes two
// blanks.
std::string blanked(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    return out;
}

std::string escaped(std::string_view text, std::string_view special) {
    std::string out;
    for (const char ch : blanked(text)) {
        if (special.find(ch) != std::string_view::npos) out += '\\';
        out += ch;
    }
    return out;
}

// ---- InfluxDB line protocol

std::string influx_tags(const Record& r, const ChannelRecord* c) {
    // In the order of their keys, as the server keeps them; an empty value is no tag.
    std::string tags = ",address=";
    // The tags start with a comma because they follow the measurement's name directly; a blank
    // would end the tag set.
    tags += std::to_string(r.meter->address);
    if (c != nullptr) {
        tags += ",channel=";
        tags += std::to_string(c->channel);
    }
    if (!r.meter->numbers.empty()) {
        tags += ",meter=";
        tags += influx_key(r.meter->numbers);
    }
    if (!r.meter->name.empty()) {
        tags += ",name=";
        tags += influx_key(r.meter->name);
    }
    return tags;
}

// Builds measurement and tags, a blank, the fields, a blank, the time. "answered" is added in both
// branches, so the field set is never empty, which line protocol would reject. A channel with a
// flow of 12.5 and state 0 has the fields answered=true,flow=12.5,state=0i.
std::string influx_line(const Record& r, const ChannelRecord* c, bool health) {
    std::string line = influx_measurement(measurement) + influx_tags(r, c) + " ";
    std::string fields;
    // Expects the value already in its field form: a bare number or boolean, an integer with its
    // "i", or a string through influx_string. Only the key is escaped here.
    const auto add = [&fields](std::string_view key, const std::string& value) {
        if (!fields.empty()) fields += ',';
        fields += influx_key(key) + "=" + value;
    };
    if (c == nullptr) {
        add("answered", "false");
        add("failure", influx_string(r.failure));
    } else {
        add("answered", "true");
        for (const ValueField& f : value_fields)
            if (const auto v = number_of(c->values.texts[f.row])) add(f.key, number_text(*v));
        // The "i" makes it an integer field; without it the server would take the number for a
        // float.
        add("state", std::to_string(c->values.state) + "i");
        if (health) {
            add("health", influx_string(state_name(c->state)));
            add("health_severity", std::to_string(diagnostics::severity(c->state)) + "i");
            add("health_reasons", influx_string(reasons(*c)));
            if (r.verdict) add("verdict", influx_string(state_name(r.verdict->state)));
            // The sample is optional even with the health on; then only the figures are left out
            // and the health's state and reasons remain.
            if (c->sample)
                for (const Figure& f : figures)
                    if (const auto v = f.of(*c->sample); v && std::isfinite(*v))
                        add(f.key, number_text(*v));
        }
    }
    // Milliseconds to nanoseconds, line protocol's default unit: 1700000000250 becomes
    // 1700000000250000000.
    return line + fields + " " + std::to_string(r.ms * 1'000'000);
}

// ---- JSON Lines

std::string json_number(const std::optional<double>& v) {
    return v ? number_text(*v) : std::string("null");
}

// Keys are written even when their number is missing, so answered lines with the same health
// setting have the same keys. The texts that come from outside go through json_string; the keys
// from the tables are inserted as they are and must need no escaping.
std::string json_line(const Record& r, const ChannelRecord* c, bool health) {
    std::string line = "{\"time\":" + json_string(iso_time(r.ms)) +
                       ",\"meter\":{\"numbers\":" + json_string(r.meter->numbers) +
                       ",\"name\":" + json_string(r.meter->name) +
                       ",\"address\":" + std::to_string(r.meter->address) + "}";
    // An unanswered line ends here, without channel, values or health, whatever the health
    // setting.
    if (c == nullptr)
        return line + ",\"answered\":false,\"failure\":" + json_string(r.failure) + "}";
    line += ",\"channel\":" + std::to_string(c->channel) + ",\"answered\":true";
    for (const ValueField& f : value_fields)
        line += ",\"" + std::string(f.key) + "\":" + json_number(number_of(c->values.texts[f.row]));
    line += ",\"state\":" + std::to_string(c->values.state);
    if (health) {
        line += ",\"health\":{\"state\":" + json_string(state_name(c->state)) +
                ",\"word\":" + json_string(diagnostics::state_text(c->state).toStdString()) +
                ",\"letter\":" + json_string(diagnostics::state_letter(c->state).toStdString()) +
                ",\"verdict\":" +
                (r.verdict ? json_string(state_name(r.verdict->state)) : std::string("null"));
        line += ",\"figures\":{";
        bool first = true;
        for (const Figure& f : figures) {
            std::optional<double> v;
            if (c->sample) v = f.of(*c->sample);
            // JSON has no nan or inf, so such a figure is written as null like a missing one.
            if (v && !std::isfinite(*v)) v.reset();
            line += (first ? "\"" : ",\"") + std::string(f.key) + "\":" + json_number(v);
            first = false;
        }
        line += "},\"rows\":[";
        // Set again for the rows, which need their own first element without a comma; with no rows
        // the array is simply empty.
        first = true;
        for (const diagnostics::Row& row : c->rows) {
            line += (first ? "{" : ",{") + std::string("\"channel\":") +
                    std::to_string(row.channel) + ",\"check\":" + json_string(row.check) +
                    ",\"state\":" + json_string(state_name(row.state)) +
                    ",\"figure\":" + json_string(row.figure.toStdString()) +
                    ",\"why\":" + json_string(row.why.toStdString()) + "}";
            first = false;
        }
        line += "]}";
    }
    return line + "}";
}

// ---- CSV

std::string csv_of(const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += ';';
        line += archive_export::csv_field(cells[i]);
    }
    return line;
}

// Must give as many cells as csv_header, in the same order: 15, or 26 with the health. That is why
// an unanswered record pushes empty cells instead of skipping them. The values go out as the texts
// shown, so "nan" or a trailing zero stays, unlike in the other two formats.
std::string csv_line(const Record& r, const ChannelRecord* c, bool health) {
    std::vector<std::string> cells{iso_time(r.ms), r.meter->numbers, r.meter->name,
                                   std::to_string(r.meter->address),
                                   c != nullptr ? std::to_string(c->channel) : std::string()};
    for (const ValueField& f : value_fields)
        cells.push_back(c != nullptr ? c->values.texts[f.row].toStdString() : std::string());
    cells.push_back(c != nullptr ? std::to_string(c->values.state) : std::string());
    // The link's cell, not the meter's state: an answered record has the fixed word and an
    // unanswered one its failure text.
    cells.push_back(c != nullptr ? std::string("Норма") : r.failure);
    if (health) {
        cells.push_back(c != nullptr ? diagnostics::state_text(c->state).toStdString()
                                     : std::string());
        cells.push_back(c != nullptr ? reasons(*c) : std::string());
        for (const Figure& f : figures) {
            std::optional<double> v;
            if (c != nullptr && c->sample) v = f.of(*c->sample);
            cells.push_back(v && std::isfinite(*v) ? number_text(*v) : std::string());
        }
    }
    return csv_of(cells);
}

}  // namespace

// The match is exact, case included: "CSV" gives nothing.
std::optional<Format> format_of(std::string_view name) {
    if (name == "csv") return Format::csv;
    if (name == "jsonl") return Format::jsonl;
    if (name == "influx") return Format::influx;
    return std::nullopt;
}

std::string iso_time(std::int64_t ms) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    // Qt writes no offset for a plain local time, so the time is first moved to a fixed offset.
    // That offset is the one valid at this very moment, which keeps times on both sides of a clock
    // change right.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
}

// Unlike influx_key, this leaves an equals sign alone, since it is not special in a measurement's
// name.
std::string influx_measurement(std::string_view text) {
    return escaped(text, ", ");
}

std::string influx_key(std::string_view text) {
    return escaped(text, ",= ");
}

std::string influx_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // Blanks and commas need no escape inside the quotes; a backslash does, or it would escape the
    // character after it.
    out += escaped(text, "\"\\");
    out += '"';
    return out;
}

std::string json_string(std::string_view text) {
    return config_file::json_string(std::string(text));
}

// Any column added here needs its cell at the same place in csv_line, in the health part as well
// as before it.
std::string csv_header(bool health) {
    std::vector<std::string> cells{"Дата и время", "Прибор", "Имя", "Адрес", "Канал"};
    for (const ValueField& f : value_fields)
        cells.push_back(measure::row_texts.at(static_cast<std::size_t>(f.row)).toStdString());
    // The entry after the last value row is the state row's name.
    cells.push_back(measure::row_texts.at(measure::value_rows).toStdString());
    cells.emplace_back("Связь");
    if (health) {
        cells.emplace_back("Диагностика");
        cells.emplace_back("Причины");
        for (const Figure& f : figures) cells.emplace_back(f.column);
    }
    return csv_of(cells);
}

// The keys are views of the literals in the two tables, so they stay valid after the record is
// gone.
std::vector<std::pair<std::string_view, double>> numbers(const ChannelRecord& c, bool health) {
    std::vector<std::pair<std::string_view, double>> out;
    for (const ValueField& f : value_fields)
        if (const auto v = number_of(c.values.texts[f.row])) out.emplace_back(f.key, *v);
    if (health && c.sample)
        for (const Figure& f : figures)
            if (const auto v = f.of(*c.sample); v && std::isfinite(*v)) out.emplace_back(f.key, *v);
    return out;
}

// The view points to a string literal and may be kept.
std::string_view state_key(diagnostics::State state) {
    return state_name(state);
}

// record.meter is dereferenced for every line and must be set, also when the meter did not answer.
// An answered record without channels gives no lines at all.
std::vector<std::string> lines(const Record& record, Format format, bool health) {
    const auto line = [&](const ChannelRecord* c) {
        switch (format) {
            case Format::csv:
                return csv_line(record, c, health);
            case Format::jsonl:
                return json_line(record, c, health);
            case Format::influx:
                // Leaves the switch for the return below it, so that the lambda returns a line on
                // every path.
                break;
        }
        return influx_line(record, c, health);
    };
    std::vector<std::string> out;
    if (!record.answered) {
        out.push_back(line(nullptr));
        return out;
    }
    for (const ChannelRecord& c : record.channels) out.push_back(line(&c));
    return out;
}

}  // namespace record_formats
