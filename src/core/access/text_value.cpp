#include "text_value.h"

#include <QThread>
#include <algorithm>

namespace text_value {

TextValue::TextValue(const QString& initial, QObject* parent) : QObject(parent), text_(initial) {}

QString TextValue::text() const {
    std::lock_guard lock(mutex_);
    // A deep copy: the reader owns its buffer outright, so no reference count is shared
    // across threads (Qt's atomics are invisible to ThreadSanitizer).
    return QString(text_.constData(), text_.size());
}

std::string TextValue::utf8() const {
    return text().toStdString();
}

void TextValue::set(const QString& text) {
    Q_ASSERT(QThread::currentThread() == thread());
    {
        std::lock_guard lock(mutex_);
        text_ = text;
    }
    emit written(text);
    if (reacting_) return;  // the echo of our own reaction

    std::erase_if(reactions_, [](const Entry& e) { return e.has_context && e.context.isNull(); });
    // A reaction may add reactions (a panel rebuilt on this very write): run the ones present
    // at the write.
    const auto snapshot = reactions_;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{reacting_};
    reacting_ = true;
    for (const Entry& e : snapshot) {
        if (e.has_context && e.context.isNull()) continue;
        e.reaction();
    }
}

void TextValue::react(Reaction reaction) {
    reactions_.push_back({false, nullptr, std::move(reaction)});
}

void TextValue::react(const QObject* context, Reaction reaction) {
    reactions_.push_back({true, context, std::move(reaction)});
}

}  // namespace text_value
