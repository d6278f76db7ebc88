// A text with change notification: the value behind a field, a label or a button text.
//
// Every write notifies, also when the text does not change: the bound widgets follow it and
// the reactions run, in the order they were added. Reading is thread-safe (a worker may read
// a value, e.g. a reading period); writing and reacting happen on the GUI thread only.
//
// Echo rule: while the reactions of a value run, further writes to that same value change
// the text and the widgets but run no reaction. Two values whose reactions write each other
// (the two connection buttons) therefore settle after one round: a write of A runs A's
// reactions once; their write of B runs B's reactions once, nested; B's write back into A
// runs nothing.
//
// Binders keep a widget and a value in step both ways: what the engineer types or chooses is
// written to the value (and runs its reactions), and every write of the value is shown.
// Labels and buttons show the text as plain text, never as rich text.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;

namespace text_value {

class TextValue : public QObject {
    Q_OBJECT
  public:
    using Reaction = std::function<void()>;

    explicit TextValue(const QString& initial = {}, QObject* parent = nullptr);

    // The current text; any thread.
    QString text() const;
    std::string utf8() const;

    // Writes the text (GUI thread): widgets follow, then the reactions run (echo rule above).
    void set(const QString& text);
    TextValue& operator=(const QString& text) {
        set(text);
        return *this;
    }

    // Adds a reaction to every write. With a context object the reaction is dropped when the
    // context is destroyed (a panel that is rebuilt takes its reactions with it).
    void react(Reaction reaction);
    void react(const QObject* context, Reaction reaction);

    // True while this value's reactions run.
    bool reacting() const { return reacting_; }

  signals:
    // Emitted on every write, before the reactions run; the binders listen to it.
    void written(const QString& text);

  private:
    struct Entry {
        bool has_context;
        QPointer<const QObject> context;
        Reaction reaction;
    };

    mutable std::mutex mutex_;  // guards text_ only: readers may be workers
    QString text_;
    std::vector<Entry> reactions_;
    bool reacting_ = false;
};

// Binders: the widget shows the value now and after every write; the engineer's edits write
// the value. Either may be destroyed first; the binding ends with whichever goes. Change a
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
