// config diff FILE [FILE2] [--json]: a configuration file against the meter, or against another
// file.
#include <QJsonArray>

#include "common.h"

namespace cli {

namespace {

// The names of the states in the JSON output, stable.
const char* state_name(meter_config::State s) {
    using meter_config::State;
    switch (s) {
        case State::equal:
            return "equal";
        case State::differs:
            return "differs";
        case State::only_first:
            return "only_first";
        case State::only_second:
            return "only_second";
        case State::failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators above; without it the function would run off
    // its end, which is undefined for a non-void function.
    return "";
}

// A side without a value becomes JSON null rather than an empty string, so a script can tell a
// field missing there from one that has a text.
QJsonValue value_json(const std::optional<meter_config::Value>& v) {
    return v ? QJsonValue(QString::fromStdString(cell(v->text()))) : QJsonValue(QJsonValue::Null);
}

// Equal rows are left out of "differences", while "count" is the comparison's own figure and not
// the length of that array.
QJsonObject json_of(const Arguments& a, const meter_config::Comparison& comparison) {
    QJsonArray rows;
    for (const meter_config::Row& row : comparison.rows) {
        if (row.state == meter_config::State::equal) continue;
        // The register comes from whichever side holds the value, the first by preference. A row
        // must hold at least one: when the first is empty, the second is dereferenced without a
        // check.
        const meter_config::Value& either = row.first ? *row.first : *row.second;
        rows.append(
            QJsonObject{{"section", QString::fromStdString(cell(row.section))},
                        {"field", QString::fromStdString(cell(row.label))},
                        {"register", either.field.ref},
                        {"first", value_json(row.first)},
                        {"second", value_json(row.second)},
                        {"state", state_name(row.state)},
                        {"state_text", QString::fromUtf8(meter_config::state_text(row.state))}});
    }
    // With files A and B, "first" is A and "second" is B. With A alone, "first" is null, standing
    // for the meter, and back() gives A as "second".
    const bool two_files = a.files.size() == 2;
    return {{"format", "gelt-cli-config-diff"},
            {"version", 1},
            {"first", two_files ? QJsonValue(QString::fromStdString(a.files[0]))
                                : QJsonValue(QJsonValue::Null)},
            {"second", QString::fromStdString(a.files.back())},
            {"differences", rows},
            {"count", comparison.differences}};
}

}  // namespace

int config_diff(const Arguments& a) {
    meter_config::Configuration first;
    meter_config::Configuration second;
    if (a.files.size() == 2) {
        first = load(a.files[0]);
        second = load(a.files[1]);
    } else {
        const meter_connection::Settings settings = settings_of(a);
        // The file is loaded before the connection opens, so a load that throws ends the command
        // with the port untouched.
        second = load(a.files[0]);
        Progress progress;
        Connection connection;
        connection.open(settings, progress);
        // The meter takes the first side, so the columns and the JSON keep the order meter, then
        // file.
        first =
            meter_config::read(connection.device_name(), progress.share_of("Чтение конфигурации"));
    }
    const meter_config::Comparison comparison = meter_config::compare(first, second);
    if (a.json) {
        out_json(json_of(a, comparison));
    } else {
        for (const meter_config::Row& row : comparison.rows) {
            if (row.state == meter_config::State::equal) continue;
            out(row_of(row) + "\t" + text_or_dash(row.first) + "\t" + text_or_dash(row.second) +
                "\t" + std::string(meter_config::state_text(row.state)));
        }
        out("Различий: " + std::to_string(comparison.differences));
    }
    return comparison.differences == 0 ? done : differences;
}

}  // namespace cli
