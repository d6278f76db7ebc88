// "Параметры": the channel parameters tab. Sub-tabs "Канал 1" to "Канал 4", shown by the
// channel count alone, and one channel panel, built into the selected sub-tab: the sensor type
// and scheme, the probe voltage shared by all channels, and the frames "Основные параметры"
// (one of four layouts, chosen by the type and scheme), "Дополнительные параметры" and
// "Обработка результатов", each with its read and write, and "Прочитать все".
//
// The panel is rebuilt, never updated in place: on entering the tab, on a change of sub-tab,
// on a choice of sensor type or scheme, after the main-settings read and after read-all. Its
// fields are bound to tab-wide texts that outlive it and that the four channels share: a read
// of channel k overwrites them.
//
// Decisions of this tab:
//   - The panel is built once when the tab is made, without reading, so the tab shows its
//     fields before the first connection; building talks to nothing.
//   - Entering and the sub-tab change run their four reads as one handler: an unexpected
//     failure (or Esc) ends all of them with one report.
//   - A write converts every text it will send before its first transaction (nothing goes out
//     when one does not convert or fit its register); a list whose text names none of its
//     options sends nothing for that field and the write goes on.
//   - Read-all refuses a sensor-type and scheme pair that has no layout with the read-error
//     report, after reading the probe voltage and the pair.
#pragma once

#include <QFrame>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "parameters_fields.h"
#include "parameters_map.h"
#include "text_value.h"

class QGridLayout;
class QPushButton;
class QTabWidget;
class QWidget;

namespace parameters {

class Tab8 : public QFrame {
    Q_OBJECT
  public:
    explicit Tab8(QWidget* notebook);
    ~Tab8() override;

    // Brings the tab up to date with the channel count; run by the main window on every
    // change of the selected tab and of the configuration selector. Enters the tab when it
    // is the active one.
    void change_tab_parameters();

    // Entering, and a change of sub-tab: build the panel for the selected channel, then read
    // the probe voltage, the main settings, the signal settings and the result processing.
    void enter_tab_param();
    void select_tab_param();
    // A choice of sensor type or scheme: the panel for the selected channel, nothing read.
    void select_tab_note();
    // Builds the panel for channel `tab_id` (1-4): the layout of the pair shown (after
    // correcting a pair that mixes transducer kinds), else the `panel` asked for (0-3).
    void create_channel_param(int tab_id, int panel);

    // The panel's procedures, for channel `tab_id`; the buttons pass the current channel and
    // the main-settings buttons the layout the panel was built with.
    void mainsettingsread(int tab_id, int panel);
    void mainsettingswrite(int tab_id, int panel);
    void proberead(int tab_id);  // the one register of all channels, from any sub-tab
    void probetwrite(int tab_id);
    void additionalsettingsread(int tab_id);
    void additionalsettingswrite(int tab_id);
    void ku_manualwrite(int tab_id);
    void ku_maxwrite(int tab_id);
    void filterwrite(int tab_id);
    void procresultread(int tab_id);
    void procresultwrite(int tab_id);
    void allread(int tab_id);

    // The tab-wide text of a field.
    text_value::TextValue& textvariable(F id);

    // The current channel (position of the selected sub-tab when last taken) and the layout
    // the panel was built with.
    int tab_id() const { return tab_id_; }
    int panel() const { return panel_; }

    QTabWidget* notebook_parameters;
    std::array<QWidget*, channel_count> frame_channel_param{};
    QWidget* cont1 = nullptr;  // the channel panel

  private:
    int selected_channel() const;
    void enter();
    void read_main(int tab_id, int panel);
    void read_all(int tab_id);
    void read(int tab_id, Order order);
    void write(int tab_id, Order order);
    void correct_pair();
    std::optional<int> variant_shown() const;
    QWidget* build_panel(int variant);
    // The parts of the panel, in the order they are built (the order the focus moves in).
    void add_pair_box(QGridLayout* grid);
    void add_probe_box(QGridLayout* grid);
    void add_main_frame(QGridLayout* grid, int variant);
    void add_signal_frame(QGridLayout* grid);
    void add_processing_frame(QGridLayout* grid);
    // The widget of a field, bound to its text and named after it.
    QWidget* field_widget(F id);
    // A button named `name` that runs `handler`.
    QPushButton* button(const char* text, const char* name, std::function<void()> handler);

    std::array<std::unique_ptr<text_value::TextValue>, field_count> texts_;
    int tab_id_ = 1;
    int panel_ = 0;
};

}  // namespace parameters
