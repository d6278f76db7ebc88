#include "doser.h"

namespace doser {

Tab3::Tab3(QWidget* notebook) : QFrame(notebook) {}

void Tab3::change_tab_doser() {}

void Tab3::change_choice_dose() {}

}  // namespace doser
