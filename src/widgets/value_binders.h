// Binders keep a widget and a text value in step both ways: what the engineer types or
// chooses is written to the value (and runs its reactions), and every write of the value is
// shown. Labels and buttons show the text as plain text, never as rich text.
#pragma once

#include <QStringList>

#include "option_list.h"
#include "text_value.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;

namespace text_value {

// The widget shows the value now and after every write; the engineer's edits write the
// value. Either may be destroyed first; the binding ends with whichever goes. Change a
// bound widget through its value, not directly.
void bind(TextValue& value, QLineEdit* edit);
// Editable combobox: the edit text is the value; typing or choosing writes it when it changes.
// Choice-only combobox: the value selects the item with that text (a text that names no item
// shows no selection and stays the value); every choice of the engineer, by mouse, keys or
// wheel, writes the value, also when the same item is chosen again.
void bind(TextValue& value, QComboBox* combo);
void bind(TextValue& value, QLabel* label);
void bind(TextValue& value, QAbstractButton* button);

// Replaces the items of a combobox and keeps the text it shows (an editable combobox keeps
// its edit text; a choice-only one keeps its selection if the text is still an item). The
// replacement itself writes no bound value and runs no reaction.
void set_items(QComboBox* combo, const QStringList& items);

}  // namespace text_value

namespace option_list {

// Puts the options into a choice-only combobox, replacing its items; the text it shows stays
// chosen if it is among them (text_value::set_items).
void fill(const OptionList& options, QComboBox* combo);

}  // namespace option_list
