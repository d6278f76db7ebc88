// config read -o FILE: the meter's whole configuration into a configuration file.
#include "common.h"
#include "config_file.h"

namespace cli {

int config_read(const Arguments& a) {
    const meter_connection::Settings settings = settings_of(a);
    Progress progress;
    Connection connection;
    connection.open(settings, progress);
    const meter_config::Configuration c =
        meter_config::read(connection.device_name(), progress.share_of("Чтение конфигурации"));
    // The progress display is cleared before the notes and the total are printed.
    progress.clear();
    try {
        config_file::save(a.output, c);
    } catch (const std::exception& e) {
        throw Failure("Ошибка сохранения файла: " + std::string(e.what()));
    }
    // Counted after the save, so the file is kept even when some values failed. With 120 values
    // and 3 failed, three notes are printed, then the total, and the command returns differences.
    int failed = 0;
    for (const meter_config::Value& v : c.values) {
        if (!v.failed()) continue;
        ++failed;
        note("не прочитано: " + where(v.field));
    }
    out("Значений: " + std::to_string(c.values.size()) +
        ", не прочитано: " + std::to_string(failed));
    return failed == 0 ? done : differences;
}

}  // namespace cli
