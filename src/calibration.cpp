#include "calibration.h"

namespace calibration {

Tab7::Tab7(QWidget* notebook) : QFrame(notebook) {}

void Tab7::change_tab_calibration() {}

}  // namespace calibration
