/*
 * Both directions rest on a text's index in texts_: text_of checks a code's range, code_of
 * searches, and code and show build on these two.
 */
#include "option_list.h"

#include "text_value.h"

namespace option_list {

OptionList::OptionList(std::initializer_list<const char*> texts) {
    for (const char* t : texts) texts_.push_back(QString::fromUtf8(t));
}

OptionList::OptionList(QStringList texts) : texts_(std::move(texts)) {}

std::optional<QString> OptionList::text_of(std::int64_t code) const {
    // Checked at 64 bits, before the cast, so a huge code cannot wrap into a valid index.
    if (code < 0 || code >= texts_.size()) return std::nullopt;
    return texts_[static_cast<qsizetype>(code)];
}

std::optional<QString> OptionList::text_of(const registers::Value& read) const {
    // A read formatted as text, such as "1.50", names no option either.
    if (!read.is_number()) return std::nullopt;
    return text_of(read.number());
}

std::optional<int> OptionList::code_of(const QString& text) const {
    // The match is exact and case-sensitive; of two equal texts the first gives the code.
    const qsizetype i = texts_.indexOf(text);
    if (i < 0) return std::nullopt;
    return static_cast<int>(i);
}

int OptionList::code(const QString& text) const {
    if (const auto c = code_of(text)) return *c;
    throw registers::ConversionError("no option \"" + text.toStdString() + "\"");
}

bool OptionList::show(text_value::TextValue& value, const registers::Value& read) const {
    const auto text = text_of(read);
    if (!text) return false;
    value.set(*text);
    return true;
}

bool OptionList::show(text_value::TextValue& value, std::int64_t code) const {
    const auto text = text_of(code);
    if (!text) return false;
    value.set(*text);
    return true;
}

}  // namespace option_list
