// config diff FILE [FILE2]: a configuration file against the meter, or against another file.
#include "common.h"

namespace cli {

int config_diff(const Arguments& a) {
    meter_config::Configuration first;
    meter_config::Configuration second;
    if (a.files.size() == 2) {
        first = load(a.files[0]);
        second = load(a.files[1]);
    } else {
        const meter_connection::Settings settings = settings_of(a);
        second = load(a.files[0]);
        Progress progress;
        Connection connection;
        connection.open(settings, progress);
        first =
            meter_config::read(connection.device_name(), progress.share_of("Чтение конфигурации"));
    }
    const meter_config::Comparison comparison = meter_config::compare(first, second);
    for (const meter_config::Row& row : comparison.rows) {
        if (row.state == meter_config::State::equal) continue;
        out(row_of(row) + "\t" + text_or_dash(row.first) + "\t" + text_or_dash(row.second) + "\t" +
            std::string(meter_config::state_text(row.state)));
    }
    out("Различий: " + std::to_string(comparison.differences));
    return comparison.differences == 0 ? done : differences;
}

}  // namespace cli
