#include "periphery.h"

namespace periphery {

Tab1::Tab1(QWidget* notebook) : QFrame(notebook) {}

void Tab1::create_base_cont1() {}

void Tab1::create_base_cont2() {}

}  // namespace periphery
