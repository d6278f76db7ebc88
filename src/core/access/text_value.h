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
// The widgets that show a value are bound to it by the binders of widgets/binders.h.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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

}  // namespace text_value
