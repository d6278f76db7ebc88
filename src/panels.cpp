#include "panels.h"

#include <QLayout>
#include <QTabWidget>
#include <QWidget>
#include <algorithm>

namespace panels {

void replace(QWidget*& current, QWidget* fresh, QLayout* layout) {
    if (current != nullptr) {
        current->hide();
        layout->removeWidget(current);
        current->setParent(nullptr);
        current->deleteLater();
    }
    current = fresh;
    layout->addWidget(fresh);
}

void show_first(QTabWidget* notebook, int count) {
    const int size = notebook->count();
    count = std::clamp(count, 0, size);
    if (count > 0 && notebook->currentIndex() >= count) notebook->setCurrentIndex(0);
    for (int i = 0; i < count; ++i) notebook->setTabVisible(i, true);
    for (int i = size - 1; i >= count; --i) notebook->setTabVisible(i, false);
}

}  // namespace panels
