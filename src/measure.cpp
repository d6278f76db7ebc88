#include "measure.h"

namespace measure {

Tab5::Tab5(QWidget* notebook) : QFrame(notebook) {}

void Tab5::change_tab_measure() {}

}  // namespace measure
