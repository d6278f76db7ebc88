// Tables of texts whose columns are as wide as what they hold: each shown column at least as
// wide as its title and its widest text (as the view draws them, in its font), up to a cap so
// that one long value does not push the rest off the screen; the last column takes what is
// left. A text cut by the cap shows whole in its tool tip.
#pragma once

#include <QString>

class QModelIndex;
class QTableView;

namespace text_columns {

// The widest a column is made, in the view's average character widths.
inline constexpr int cap_chars = 48;
// How many rows are measured beyond those on screen: a log of tens of thousands of rows is
// sized by its first ones (a text cut further down still shows whole in its tool tip).
inline constexpr int measured_rows = 1000;

// Sizes every shown column of `table` to its title and texts, as above. Call it whenever the
// rows change (a reset of the model, a filter); the first call also makes the table show a cut
// text whole in its tool tip where the model gives the cell no tool tip of its own.
void fit(QTableView* table);

// Whether the cell's text fits its column as the table draws it.
bool fits(const QTableView& table, const QModelIndex& index);

// The tool tip the table shows over the cell: the model's own, else the text when it is cut,
// else nothing.
QString tip(const QTableView& table, const QModelIndex& index);

}  // namespace text_columns
