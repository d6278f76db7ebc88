#include "commands.h"

#include "change_log.h"
#include "common.h"

namespace cli {

int run(const Arguments& a) {
    // Every write goes to the change log, as the window's do; a log that cannot be written is
    // told once and stops nothing.
    change_log::start();
    change_log::on_failure(
        [](const std::string& why) { note("журнал изменений не записан: " + why); });
    if (a.command == Command::none) throw Failure("не указана команда");
    return command_entry(a.command).run(a);
}

}  // namespace cli
