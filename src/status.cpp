#include "status.h"

namespace status {

Tab6::Tab6(QWidget* notebook) : QFrame(notebook) {}

void Tab6::change_tab_status() {}

}  // namespace status
