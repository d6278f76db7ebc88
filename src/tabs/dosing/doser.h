// "Дозатор": the dosing tab. Four doser sub-tabs (one per measuring channel) choose the dose a
// doser uses, set its own dose value, read its state, time and volume, send it "ОТМЕНА",
// "СТАРТ" or "СТОП", and follow a running dose with a poll worker; "Список доз" edits the four
// preset doses and "Вход управления" the dosing control input.
//
// Only the selected sub-tab has a panel: it is built when the sub-tab is selected and goes
// when another is. The panels share one set of shown values (the text values below), which
// outlive them.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "doser_fields.h"
#include "doser_map.h"
#include "option_list.h"
#include "registers.h"
#include "setting_lists.h"
#include "text_value.h"
#include "worker.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace doser {

// Sub-tab positions, hidden ones included: 0 to 3 the dosers (doser_count of them), then the
// dose list and the control input.
inline constexpr int dose_list_position = 4;
inline constexpr int control_position = 5;
inline constexpr int sub_tab_count = 6;

// Option lists. The dosing command and the dose selection are coded by position; the
// active level is not ("Высокий" comes first but is 1).
extern const option_list::OptionList rule_dose_list;  // "ОТМЕНА" 0, "СТАРТ" 1, "СТОП" 2
extern const option_list::OptionList state_dose_list;       // state codes 0 to 2
std::optional<int> active_level_code(const QString& text);  // "Низкий" 0, "Высокий" 1
std::optional<QString> active_level_text(const registers::Value& read);

enum Command { cancel = 0, start = 1, stop = 2 };

// One doser as a read gives it; the dose value only when the selection is 0 ("Уст.").
struct DoserRead {
    registers::Value state = registers::Value::error();
    registers::Value time = registers::Value::error();
    registers::Value volume = registers::Value::error();
    registers::Value selection = registers::Value::error();
    std::optional<registers::Value> value;
};
// Reads doser 1 to 4 in the tab's order: state, time, volume, selection, and the dose value
// only when the selection is 0. Any thread.
DoserRead read_doser(int doser);

// One cycle of the dose poll: state, time and volume.
struct CycleRead {
    registers::Value state = registers::Value::error();
    registers::Value time = registers::Value::error();
    registers::Value volume = registers::Value::error();
    bool all_failed() const { return state.is_error() && time.is_error() && volume.is_error(); }
};
CycleRead read_cycle(int doser);

class Tab3 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab3(QWidget* notebook);
    ~Tab3() override;

    // Shows the doser sub-tabs the channel count and configuration allow; run by the main
    // window on every change of the selected tab and of the configuration selector.
    void change_tab_doser();
    // The inner notebook's selection: stops a poll, builds the selected panel, reads it.
    void select_tab_doser();
    // Builds the panel of `position`; `count` is the number of sub-tabs, hidden ones included.
    void create_doser_param(int position, int count);
    // Shows or removes the dose value row (attached to textvariable_choice_dose).
    void change_choice_dose();

    void readdose(int position);         // "Прочитать" of a doser
    void stopread();                     // "Останов", and every stop of the poll
    void choicedosestand(int position);  // "Установить"
    void writedose(int position);        // "Записать" of the value row
    void click_read_dose();              // dose list "Прочитать"
    void click_write_dose();             // dose list "Записать"
    void click_read_enter_rule();        // control input "Прочитать"
    void click_write_enter_rule();       // control input "Записать"
    void executedose(int position);      // "Выполнить"
    void startread(int position);        // "Старт чтения", and "СТАРТ"

    // The shown values, shared by the panels.
    text_value::TextValue textvariable_rule{QStringLiteral("СТАРТ")};
    text_value::TextValue textvariable_state{QStringLiteral("Нет изм.")};
    text_value::TextValue textvariable_time{QStringLiteral("0.000")};
    text_value::TextValue textvariable_volume{QStringLiteral("0.000")};
    text_value::TextValue textvariable_choice_dose{QStringLiteral("Уст.")};
    text_value::TextValue textvariable_value_dose{QStringLiteral("0.000")};
    text_value::TextValue textvariable_dose1{QStringLiteral("0.000")};
    text_value::TextValue textvariable_dose2{QStringLiteral("0.000")};
    text_value::TextValue textvariable_dose3{QStringLiteral("0.000")};
    text_value::TextValue textvariable_dose4{QStringLiteral("0.000")};
    text_value::TextValue textvariable_active_level{QStringLiteral("Низкий")};
    text_value::TextValue textvariable_minimal_duration{QStringLiteral("0")};

    QTabWidget* notebook_doser;

    // The panel of the selected sub-tab and its widgets; null where the panel has none.
    QWidget* panel = nullptr;
    // Doser panel.
    QPushButton* read_button = nullptr;
    QComboBox* rule_choice = nullptr;
    QPushButton* execute_button = nullptr;
    QLabel* state_label = nullptr;
    QPushButton* start_button = nullptr;
    QLabel* time_label = nullptr;
    QPushButton* stop_button = nullptr;
    QLabel* volume_label = nullptr;
    QComboBox* dose_choice = nullptr;
    QPushButton* set_button = nullptr;
    // The value row of a doser panel, while the selection shows "Уст.".
    QLineEdit* value_edit = nullptr;
    QPushButton* write_button = nullptr;
    // Dose list panel.
    QPushButton* read_doses_button = nullptr;
    QPushButton* write_doses_button = nullptr;
    std::array<QLineEdit*, 4> dose_edits{};
    // Control input panel.
    QPushButton* read_rule_button = nullptr;
    QPushButton* write_rule_button = nullptr;
    QComboBox* active_level_choice = nullptr;
    QLineEdit* minimal_duration_edit = nullptr;

    // Position of the panel shown (-1 before the first selection).
    int panel_position() const { return panel_position_; }

  private:
    void first_selection();
    void build_doser_panel(QWidget* fresh, int position);
    void build_dose_list_panel(QWidget* fresh);
    void build_control_panel(QWidget* fresh);
    void build_value_row();
    void remove_value_row();
    bool doser_panel_shown() const;

    // The read of a doser, shown only if its panel is still the one shown when the read
    // comes back. Throws what the registers throw; readdose reports it.
    void read_and_show(int position);
    void show_doser(const DoserRead& read);
    void show_cycle(const CycleRead& read);
    // "Старт чтения" and "Установить" (and the value row's "Записать") while idle, "Останов"
    // while polling.
    void show_polling(bool polling);
    void run_command(int position, int code, std::uint64_t panel);

    // The dose poll of doser 1 to 4.
    worker::Worker::Loop poll_loop(int doser);
    // One round of the poll, with the tab's lock held: a cycle, or the final read once a stop
    // was asked for. False ends the poll.
    bool startread_tread(worker::Run& run, int doser);

    std::array<QWidget*, sub_tab_count> pages_{};
    std::array<text_value::TextValue*, 4> doses_{};
    QGridLayout* doser_grid_ = nullptr;
    QLabel* value_label_ = nullptr;  // the value row's label
    int panel_position_ = -1;
    std::uint64_t panel_serial_ = 0;  // counts the panels built: a panel's identity
    bool polling_shown_ = false;      // the buttons show a poll
    bool selection_waiting_ = false;  // a sub-tab selection waits out its pause

    // The sub-tab selected now; the poll's final read reads this doser.
    std::atomic<int> selected_position_{0};

  public:
    // The dose poll; declared last, so it ends before anything it uses goes.
    worker::Worker poll;
};

}  // namespace doser
