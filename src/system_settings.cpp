#include "system_settings.h"

namespace system_settings {

Tab10::Tab10(QWidget* notebook) : QFrame(notebook) {}

void Tab10::change_settings_tab() {}

}  // namespace system_settings
