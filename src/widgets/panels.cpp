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

void show_only(QTabWidget* notebook, const std::vector<bool>& shown) {
    const int size = notebook->count();
    const auto is_shown = [&](int i) {
        return static_cast<std::size_t>(i) < shown.size() && shown[static_cast<std::size_t>(i)];
    };
    const int current = notebook->currentIndex();
    if (current >= 0 && !is_shown(current)) {
        for (int i = 0; i < size; ++i) {
            if (!is_shown(i)) continue;
            notebook->setTabVisible(i, true);
            notebook->setCurrentIndex(i);
            break;
        }
    }
    for (int i = 0; i < size; ++i)
        if (is_shown(i)) notebook->setTabVisible(i, true);
    for (int i = size - 1; i >= 0; --i)
        if (!is_shown(i)) notebook->setTabVisible(i, false);
}

}  // namespace panels
