#include "device_clock.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <ctime>
#include <stdexcept>
#include <string>

#include "config.h"
#include "dialogs.h"
#include "form.h"
#include "main_state.h"
#include "registers.h"
#include "value_binders.h"
#include "wire.h"
#include "write_progress.h"

namespace system_settings {

namespace {

using Words = std::array<std::uint16_t, 2>;

void warn(const char* text) {
    dialogs::warning(QStringLiteral("Предупреждение"), QString::fromUtf8(text));
}

const device_link::LinkTable& link() {
    const device_link::LinkTable* table = config::c_program.load();
    if (table == nullptr) throw std::runtime_error("no device link loaded");
    return *table;
}

bool connected() {
    return main_state::return_code == 0;
}

// Seconds of a date text that passed pattern_check. A date before 01/01/70 00:00:00 has no
// place on the meter: it fails like any other text that cannot be written.
std::int64_t seconds_of(const QString& text) {
    const std::int64_t seconds = registers::date_seconds(text.toStdString());
    if (seconds < 0)
        throw registers::ConversionError(text.toStdString() + " lies before 01/01/70 00:00:00");
    return seconds;
}

bool is_date_text(const QString& text) {
    return registers::pattern_check(text.toStdString());
}

Words words_of(std::int64_t seconds) {
    return {static_cast<std::uint16_t>(seconds >> 16), static_cast<std::uint16_t>(seconds)};
}

// The meter's dates are signed: the top bit set means no valid date.
std::int32_t seconds_read(const Words& words) {
    return static_cast<std::int32_t>(std::uint32_t{words[0]} << 16 | words[1]);
}

// The link's clock and mode operations, one transaction each, through the line hook.
// The clock's registers are settings like any other: reads and writes are told to the
// registers' listeners (the change log) as theirs are.
int date_reference(int slot) {
    return date_time_reg + 2 * slot;
}

int read_date_of(int slot, Words& words) {
    const device_link::LinkTable& l = link();
    const int result = wire::call([&] { return l.read_date(words.data(), slot); });
    if (result == 0) registers::tell_read(date_reference(slot), words.data(), 2);
    return result;
}

int read_mode(std::uint16_t& word) {
    const device_link::LinkTable& l = link();
    const int result = wire::call([&] { return l.read_time_mode(&word); });
    if (result == 0) registers::tell_read(translation_mode_reg, &word, 1);
    return result;
}

// A write the meter never took ends the handler with the write error.
void write_date_of(int slot, std::int64_t seconds) {
    const Words words = words_of(seconds);
    const device_link::LinkTable& l = link();
    const bool taken =
        wire::call(write_progress::counted([&] { return l.write_date(words.data(), slot); })) == 0;
    registers::tell_write(date_reference(slot), words.data(), 2, taken);
    if (!taken)
        throw registers::WriteError("date slot " + std::to_string(slot) + " was not written");
}

void write_mode(int code) {
    const auto word = static_cast<std::uint16_t>(code);
    const device_link::LinkTable& l = link();
    const bool taken =
        wire::call(write_progress::counted([&] { return l.write_time_mode(&word); })) == 0;
    registers::tell_write(translation_mode_reg, &word, 1, taken);
    if (!taken) throw registers::WriteError("the daylight-saving mode was not written");
}

QString date_text_of(std::int32_t seconds) {
    return QString::fromStdString(registers::date_text(seconds));
}

}  // namespace

QString local_date_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, registers::date_format, &local);
    return QString::fromLatin1(text);
}

DeviceClock::DeviceClock(QWidget* parent)
    : QGroupBox(QStringLiteral("Установка часов"), parent),
      user_time_winter(QString::fromUtf8(config::unix_starting_date)),
      user_time_summer(QString::fromUtf8(config::unix_starting_date)),
      textvariable_date_time(QString::fromUtf8(config::unix_starting_date)) {
    auto* grid = new QGridLayout(this);
    form::Form f(grid);
    date_time = f.add(label(F::date_time), new QLineEdit);
    text_value::bind(textvariable_date_time, date_time);
    translation_mode = f.add(label(F::translation_mode), new QComboBox);
    option_list::fill(translation_mode_list, translation_mode);
    translation_mode->setCurrentIndex(no_switching);
    winter_time = f.add(label(F::winter_time), new QLineEdit);
    summer_time = f.add(label(F::summer_time), new QLineEdit);
    write_time = f.add_wide(new QPushButton(QStringLiteral("Записать")));
    write_system_time = f.add_wide(new QPushButton(QStringLiteral("Записать системное время")));

    // Only the engineer's choice fills the date fields; a mode read from the meter does not.
    connect(translation_mode, &QComboBox::activated, this, [this] { time_mode_selected(); });
    connect(write_time, &QPushButton::clicked, this, [this] { writetime(); });
    connect(write_system_time, &QPushButton::clicked, this, [this] { writesystemtime(); });
}

void DeviceClock::writetime() {
    dialogs::write_action([this] {
        write_time_mode();
        read_time_mode();
    });
}

void DeviceClock::writesystemtime() {
    dialogs::write_action([this] {
        textvariable_date_time.set(system_time());
        write_date(no_switching, false);
        write_date(no_switching, true);
    });
}

void DeviceClock::show_dates(int code, const QString& winter, const QString& summer) {
    const bool none = code == no_switching;
    winter_time->setText(none ? QString() : winter);
    summer_time->setText(none ? QString() : summer);
    winter_time->setReadOnly(code != user_switching);
    summer_time->setReadOnly(code != user_switching);
}

void DeviceClock::time_mode_selected() {
    const auto code = translation_mode_list.code_of(translation_mode->currentText());
    if (!code) return;
    show_dates(*code, user_time_winter, user_time_summer);
}

void DeviceClock::write_time_mode() {
    if (!connected()) {
        warn("Нет соединения");
        return;
    }
    const int code = translation_mode_list.code(translation_mode->currentText());
    // Every date text converted before the mode goes out.
    QStringList fields = write_date(code, false);
    fields.prepend(form::label_of(translation_mode));
    const write_progress::Sequence sequence(fields);
    write_mode(code);
    write_date(code, true);
}

void DeviceClock::read_back(int code) {
    read_date(code, true);
}

QStringList DeviceClock::write_date(int code, bool send) {
    QStringList fields;
    // Without `send` this only converts what would be sent, so a text that cannot be sent
    // stops the handler before its first write; the checks below decide the same both times.
    //
    // The clock. A text that is no date is left out without a word; a date the meter cannot
    // hold is not sent and ends the write.
    const QString clock = textvariable_date_time.text();
    if (is_date_text(clock)) {
        const std::int64_t seconds = seconds_of(clock);
        if (seconds > max_date_seconds || !connected()) return fields;
        if (send) write_date_of(clock_slot, seconds);
        fields.push_back(form::label_of(date_time));
    }
    if (code != user_switching) return fields;

    // The switch dates go to the meter as a pair, and only a pair that makes sense: both are
    // checked before either is written, so a refused pair leaves the meter's dates as they
    // were instead of half replaced.
    const QString winter = winter_time->text();
    if (!is_date_text(winter)) {
        if (send) read_back(code);
        return fields;
    }
    if (send) user_time_winter = winter;
    const std::int64_t winter_seconds = seconds_of(winter);
    if (!connected()) return fields;
    if (winter_seconds > max_date_seconds) {
        if (send) read_back(code);
        return fields;
    }

    const QString summer = summer_time->text();
    if (!is_date_text(summer)) {
        if (send) {
            warn("Неверно введена\n дата перевода 2");
            read_back(code);
        }
        return fields;
    }
    if (send) user_time_summer = summer;
    const std::int64_t summer_seconds = seconds_of(summer);
    if (summer_seconds > max_date_seconds || winter_seconds - summer_seconds < min_switch_gap) {
        if (send) warn("Считанная дата\n недопустима");
        return fields;
    }
    fields << form::label_of(winter_time) << form::label_of(summer_time);
    if (!send) return fields;
    write_date_of(winter_slot, winter_seconds);
    write_date_of(summer_slot, summer_seconds);
    return fields;
}

void DeviceClock::read_time_mode() {
    dialogs::read_action([this] {
        if (!connected()) {
            warn("Нет соединения");
            return;
        }
        std::uint16_t word = 0;
        const int result = read_mode(word);
        if (result == 0) {
            const auto text = translation_mode_list.text_of(word);
            if (!text) {
                warn("Считанный режим\nнедопустим");
                return;
            }
            translation_mode->setCurrentIndex(translation_mode->findText(*text));
            read_date(word, false);
        } else if (result == -1) {
            warn("Ошибка чтения");
        }
    });
}

void DeviceClock::read_date(int code, bool written) {
    const auto warning = [written](const char* text) {
        if (!written) warn(text);
    };
    if (!connected()) {
        warning("Нет соединения");
        return;
    }

    Words words{};
    const int result = read_date_of(clock_slot, words);
    if (result == 0) {
        if (seconds_read(words) < 0)
            warning("Считанная дата\n недопустима");
        else
            textvariable_date_time.set(date_text_of(seconds_read(words)));
    } else if (result == -1) {
        warning("Ошибка чтения времени");
    }

    if (code == no_switching) {
        show_dates(no_switching, {}, {});
        return;
    }
    // The fields follow the mode read even where a date could not be read.
    winter_time->setReadOnly(code != user_switching);
    summer_time->setReadOnly(code != user_switching);

    const auto read_switch = [&](int slot, QLineEdit* field, QString& kept,
                                 const char* read_failed) {
        Words switch_words{};
        const int switch_result = read_date_of(slot, switch_words);
        if (switch_result == 0) {
            if (seconds_read(switch_words) < 0) {
                warning("Считанная дата\n недопустима");
                return;
            }
            kept = date_text_of(seconds_read(switch_words));
            field->setText(kept);
        } else if (switch_result == -1) {
            warning(read_failed);
        }
    };
    read_switch(winter_slot, winter_time, user_time_winter, "Ошибка чтения\nвремени перевода 1");
    read_switch(summer_slot, summer_time, user_time_summer, "Ошибка чтения\nвремени перевода 2");
}

}  // namespace system_settings
