#include "parameters.h"

namespace parameters {

Tab8::Tab8(QWidget* notebook) : QFrame(notebook) {}

void Tab8::change_tab_parameters() {}

}  // namespace parameters
