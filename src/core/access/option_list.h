// A read-only choice list whose options stand for register codes by their position, counted
// from 0: "Многоканальный" is code 0 of a list that begins with it.
//
// A code that names no option, and the failure result "error", leave a shown choice as it
// was: `show` then writes nothing (and runs no reaction). Texts that name no option have no
// code: `code_of` gives nothing, `code` throws the conversion error that stops a write.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "registers.h"

namespace text_value {
class TextValue;
}

namespace option_list {

class OptionList {
  public:
    OptionList(std::initializer_list<const char*> texts);  // UTF-8 literals, position = code
    explicit OptionList(QStringList texts);

    int size() const { return static_cast<int>(texts_.size()); }
    const QStringList& texts() const { return texts_; }

    // The option of a code; nothing for a code outside the list.
    std::optional<QString> text_of(std::int64_t code) const;
    // The option of what a register read gave; nothing for "error" or a code outside the list.
    std::optional<QString> text_of(const registers::Value& read) const;
    // The code of an option text; nothing for a text that names no option.
    std::optional<int> code_of(const QString& text) const;
    // The same for a write: a text that names no option throws registers::ConversionError.
    int code(const QString& text) const;

    // Shows a read in a choice: writes the option text to `value` when the read names an
    // option (its reactions run, also when the text is the same); otherwise leaves it as it
    // was. Returns whether it wrote.
    bool show(text_value::TextValue& value, const registers::Value& read) const;
    bool show(text_value::TextValue& value, std::int64_t code) const;

  private:
    QStringList texts_;
};

}  // namespace option_list
