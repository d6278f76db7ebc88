// "Установка часов": the meter's clock, its daylight-saving mode and the two switch dates of
// the user-defined mode. A frame of the system settings tab; it talks to the meter through
// the link's clock and mode operations, not through register access.
//
// Dates are date texts ("dd/mm/yy HH:MM:SS") in the meter's own wall time, converted to and
// from seconds since 01/01/70 00:00:00 in UTC with no zone shift. Written dates lie from 0 to
// 2147483647 s; a date read with its top bit set is invalid.
#pragma once

#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "device_clock_map.h"
#include "option_list.h"
#include "setting_lists.h"
#include "system_settings_fields.h"
#include "text_value.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace system_settings {

// Daylight-saving modes by code: no switching, standard switching, the two dates entered.
// The computer's local wall time as a date text.
QString local_date_text();

class DeviceClock : public QGroupBox {
    Q_OBJECT
  public:
    explicit DeviceClock(QWidget* parent = nullptr);

    // "Записать": the mode and the dates it needs, then everything read back with warnings.
    void writetime();
    // "Записать системное время": the computer's time as the clock, nothing else.
    void writesystemtime();
    // The engineer chose a mode: the date fields show the dates kept for it, locked or not.
    void time_mode_selected();

    // Writes the chosen mode, then the dates the mode needs; every date text is converted
    // before the mode goes out. A write the meter never took throws registers::WriteError.
    void write_time_mode();
    // Writes the clock and, for the user-defined mode, the two switch dates; without `send`
    // it only converts what it would send (registers::ConversionError), showing nothing.
    // Returns the labels of the fields it writes, or would write, in order.
    QStringList write_date(int code, bool send);
    // Reads the mode and, when it is known, the dates.
    void read_time_mode();
    // Reads the clock and the dates the mode has into the fields; `written` keeps it silent.
    void read_date(int code, bool written);

    // Where the system time comes from (tests pin it).
    std::function<QString()> system_time = local_date_text;

    // The winter and summer date texts last entered or read.
    QString user_time_winter;
    QString user_time_summer;

    text_value::TextValue textvariable_date_time;
    QLineEdit* date_time;
    QComboBox* translation_mode;
    QLineEdit* winter_time;
    QLineEdit* summer_time;
    QPushButton* write_time;
    QPushButton* write_system_time;

  private:
    void show_dates(int code, const QString& winter, const QString& summer);
    void read_back(int code);
};

}  // namespace system_settings
