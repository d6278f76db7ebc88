// Panels that a tab rebuilds (a channel's fields, an output slot's rows) and the channel
// sub-tabs that a tab shows by channel count.
#pragma once

#include <vector>

class QLayout;
class QTabWidget;
class QWidget;

namespace panels {

// Puts `fresh` into `layout` in place of `current` and makes it current. The old panel is
// hidden, detached and deleted later, never at once: the rebuild may run inside the signal
// of one of its own widgets (its "Прочитать" button, its type list).
void replace(QWidget*& current, QWidget* fresh, QLayout* layout);

// Shows the first `count` sub-tabs of `notebook` (clamped to 0..its size) and hides the rest.
// The selection moves at most once: to the first sub-tab, before any is hidden, when the
// selected one is about to go; each selection change would read a whole channel.
void show_first(QTabWidget* notebook, int count);

// Shows the sub-tabs of `notebook` whose entry in `shown` is true and hides the others (entries
// past the end of `shown` hide), with the same single selection change as show_first: to the
// first shown sub-tab, before any is hidden, when the selected one is about to go.
void show_only(QTabWidget* notebook, const std::vector<bool>& shown);

}  // namespace panels
