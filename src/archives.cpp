#include "archives.h"

namespace archives {

Tab4::Tab4(QWidget* notebook) : QFrame(notebook) {}

void Tab4::change_tab_archives() {}

}  // namespace archives
