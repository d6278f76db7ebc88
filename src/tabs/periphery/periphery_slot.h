// One expansion slot of the periphery tab: its universal output, switched off or working as a
// logic, pulse or frequency output. The frame shows the rows of the output type chosen and is
// rebuilt whenever the type text is written; the values behind the rows live as long as the
// slot, so a value read in one layout shows again in another that has the same row.
//
// The rows and what each output type reads and writes are data (periphery_fields.h, in core);
// both slots are this one class with their own registers.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <variant>
#include <vector>

#include "option_list.h"
#include "periphery_fields.h"
#include "periphery_map.h"
#include "setting_lists.h"
#include "text_value.h"

class QGridLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace periphery {

// A write whose text is converted and checked, ready to go out. A handler converts every
// text it sends before the first write, so a text that does not convert or fit sends nothing.
// `field`, the label of its row, names the write when Esc stops a run of several partway.
struct PendingWrite {
    int reference;
    std::variant<std::uint8_t, float> value;  // a code or whole number of 8 bits; a number
    QString field;
};
PendingWrite code_write(const option_list::OptionList& list, const text_value::TextValue& text,
                        int reference, const QString& field = {});
PendingWrite whole_write(const text_value::TextValue& text, int reference,
                         const QString& field = {});  // 0 to 255
PendingWrite number_write(const text_value::TextValue& text, int reference,
                          const QString& field = {});  // single precision
// The write of a field of the tab's tables: its option's code, a number or a whole number.
PendingWrite row_write(const field_table::Row& row, const text_value::TextValue& text,
                       const QString& field = {});
// Sends in order, as one run of writes (write_progress::Sequence); a write the meter never
// took stops it there (registers::WriteError).
void send(const std::vector<PendingWrite>& writes);

// Widgets of the tab's frames: a row of buttons above a titled box, laid out on `frame`
// (returns the box's grid for the rows); an entry bound to its value.
QGridLayout* titled_frame(QWidget* frame, const QString& title,
                          std::initializer_list<QPushButton*> buttons);
QLineEdit* entry(text_value::TextValue& value);

class Slot : public QObject {
    Q_OBJECT
  public:
    // `type` is the tab's text value of the output type (the main window reacts to it);
    // frames go into `holder`; `built` is set to 1 once the first frame stands.
    Slot(QString title, const SlotRegisters& registers, text_value::TextValue& type,
         QVBoxLayout* holder, std::atomic<int>& built, QObject* parent = nullptr);

    // Puts a new frame for the type shown in place of the old one, which goes only after the
    // signal that asked for the rebuild (the type list, "Прочитать") has returned. The new
    // type list takes the keyboard when the old one had it.
    void rebuild();

    // "Прочитать": the type, then what the type shown has.
    void read();
    // "Записать": the type code, then the settings of the type shown; "Отсутствует" sends
    // nothing.
    void write();
    // "Ввод" beside a row: that row's register alone.
    void write_alone(SlotRow row);

    // The frame now shown: buttons and the rows of its type.
    QWidget* frame() const { return frame_; }
    text_value::TextValue& value(SlotRow row) { return *values_[static_cast<std::size_t>(row)]; }

  private:
    QString title_;
    SlotRegisters registers_;
    std::array<text_value::TextValue*, slot_row_count> values_{};
    QVBoxLayout* holder_;
    std::atomic<int>& built_;
    QWidget* frame_ = nullptr;
    QPointer<QWidget> type_field_;  // the type list of the frame shown
};

}  // namespace periphery
