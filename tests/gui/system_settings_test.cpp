// The system settings tab against the virtual meter: what a read shows, what every
// "Записать" and command sends, and the configuration selector with the main window.
#include "system_settings.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "connected_meter.h"
#include "device_clock.h"
#include "dialogs.h"
#include "gelt_sim.h"
#include "main_window.h"
#include "program_params.h"

namespace {

using connected_test::choose;
using connected_test::type;
using gelt::sim::Table;
using gelt::sim::WriteEntry;
using Kind = dialogs::Recorder::Kind;
using Call = dialogs::Recorder::Call;
using system_settings::Tab10;

WriteEntry holding(int reference, std::uint16_t word) {
    return {Table::holding, reference, {word}};
}

// A frozen meter reached through the link, and the tab on its own.
class Settings : public connected_test::ConnectedMeter {
  protected:
    void set_all(const std::map<int, std::uint32_t>& values) {
        for (const auto& [reference, value] : values) {
            if (reference == 332771 || reference == 332773)
                meter.set32(reference, value);
            else
                meter.set(reference, static_cast<std::uint16_t>(value));
        }
    }

    dialogs::Recorder dialogs;
    Tab10 tab{nullptr};
};

TEST_F(Settings, ReadParametersShowsCodesThatNameAnOptionAndKeepsTheRest) {
    EXPECT_EQ(tab.configuration->text(), "4x лучевой");  // Latin x until the first read
    EXPECT_EQ(tab.second_computer->text(), "0                ");
    choose(tab.rate, QStringLiteral("1200"));

    set_all({{400002, 4},
             {400003, 120},
             {332771, 90412},
             {332773, 0xFFFFFFFB},
             {300032, 2},
             {300028, 3},
             {400079, 1},
             {400374, 0},
             {400065, 1}});
    tab.read_parameters->click();
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_EQ(tab.adress->text(), "1");
    EXPECT_EQ(tab.rate->currentText(), "19200");
    EXPECT_EQ(tab.rts->text(), "120");
    EXPECT_EQ(tab.second_computer->text(), "90412");
    EXPECT_EQ(tab.primary_computer->text(), "-5");
    EXPECT_EQ(tab.work_mode->text(), "НАСТРОЙКА");
    EXPECT_EQ(tab.configuration->text(), "4х лучевой");
    EXPECT_EQ(tab.configuration_device->currentText(), "Многолучевой");
    EXPECT_EQ(tab.block_keyboard->currentText(), "Нет");
    EXPECT_EQ(tab.device_clock->translation_mode->currentText(), "стандартный");
    // A screen reader reads a shown value itself, with its row as the description.
    for (QLabel* value : {tab.work_mode, tab.primary_computer}) {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(value);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), value->text());
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(tab.work_mode)->text(QAccessible::Description),
              "Режим работы");

    // Codes that name no option leave every choice and label as it was.
    set_all({{400002, 9}, {300032, 7}, {300028, 8}, {400079, 2}, {400374, 5}});
    tab.read_parameters->click();
    EXPECT_EQ(tab.rate->currentText(), "19200");
    EXPECT_EQ(tab.work_mode->text(), "НАСТРОЙКА");
    EXPECT_EQ(tab.configuration->text(), "4х лучевой");
    EXPECT_EQ(tab.configuration_device->currentText(), "Многолучевой");
    EXPECT_EQ(tab.block_keyboard->currentText(), "Нет");

    // The keyboard lock is not positional: 1 is "Да", the first option.
    set_all({{400374, 1}, {400002, 7}, {400003, 9}});
    tab.read_settings->click();
    EXPECT_EQ(tab.block_keyboard->currentText(), "Нет");  // "Прочитать" reads only the link
    EXPECT_EQ(tab.rate->currentText(), "115200");
    EXPECT_EQ(tab.rts->text(), "9");
    tab.read_parameters->click();
    EXPECT_EQ(tab.block_keyboard->currentText(), "Да");
}

TEST_F(Settings, FailedReadsShowErrorWhereValuesAreShownAsRead) {
    config::c_program.load()->close_connection();
    main_state::return_code = -1;
    tab.read_parameters->click();
    EXPECT_EQ(tab.adress->text(), "error");
    EXPECT_EQ(tab.rts->text(), "error");
    EXPECT_EQ(tab.second_computer->text(), "error");
    EXPECT_EQ(tab.primary_computer->text(), "error");
    EXPECT_EQ(tab.rate->currentText(), "19200");
    EXPECT_EQ(tab.work_mode->text(), "РАБОТА");
    EXPECT_EQ(tab.configuration_device->currentText(), "Многоканальный");
    EXPECT_EQ(tab.block_keyboard->currentText(), "Да");
    EXPECT_EQ(dialogs.calls(),
              (std::vector<Call>{{Kind::warning, "Предупреждение", "Нет соединения"}}));
}

// Every write sends its code; a text that is no whole number, or one that does not fit (an
// address outside 1 to 247, an RTS beyond 8 bits), stops the write with the error box and
// sends nothing.
TEST_F(Settings, EveryWriteSendsItsCodeAndATextThatIsNoWholeNumberStopsAtTheField) {
    config::configuration_device = 0;
    type(tab.rts, QStringLiteral("70"));
    tab.write_rts->click();
    choose(tab.rate, QStringLiteral("9600"));
    tab.write_rate->click();
    tab.write_block_keyboard->click();  // "Да" as the tab starts
    choose(tab.block_keyboard, QStringLiteral("Нет"));
    tab.write_block_keyboard->click();
    choose(tab.configuration_device, QStringLiteral("Многолучевой"));
    EXPECT_EQ(config::configuration_device, 0);  // only "Записать" changes it
    tab.write_device->click();
    EXPECT_EQ(config::configuration_device, 1);
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{holding(400003, 70), holding(400002, 3), holding(400374, 1),
                                       holding(400374, 0), holding(400079, 1)}));

    meter.clear_logs();
    for (const char* text : {"12a", "", "1.5", "300", "-1", "256"}) {
        for (QLineEdit* field : {tab.adress, tab.rts}) {
            dialogs.clear();
            type(field, QString::fromUtf8(text));
            (field == tab.adress ? tab.write_adress : tab.write_rts)->click();
            EXPECT_EQ(dialogs.calls(),
                      (std::vector<Call>{{Kind::error, "Ошибка", "Ошибка записи данных"}}))
                << text;
        }
    }
    EXPECT_TRUE(meter.write_log().empty());

    // 0 is the broadcast address and 248 on are reserved: no link could reach the meter there.
    for (const char* text : {"0", "248", "255"}) {
        dialogs.clear();
        type(tab.adress, QString::fromUtf8(text));
        tab.write_adress->click();
        EXPECT_EQ(dialogs.calls(),
                  (std::vector<Call>{{Kind::error, "Ошибка", "Ошибка записи данных"}}))
            << text;
    }
    EXPECT_TRUE(meter.write_log().empty());
}

// A command or setting the meter never took says so; the configuration in force stays.
TEST_F(Settings, AWriteTheMeterNeverTookIsReported) {
    config::configuration_device = 0;
    choose(tab.configuration_device, QStringLiteral("Многолучевой"));
    meter.inject_fault(gelt::sim::Fault::no_answer, 1);
    tab.write_device->click();
    EXPECT_EQ(dialogs.calls(),
              (std::vector<Call>{{Kind::error, "Ошибка", "Ошибка записи данных"}}));
    EXPECT_EQ(config::configuration_device, 0);
    EXPECT_TRUE(meter.write_log().empty());

    // The address may answer from the new address: no box when its echo does not come.
    dialogs.clear();
    type(tab.adress, QStringLiteral("1"));
    meter.inject_fault(gelt::sim::Fault::no_answer, 1);
    tab.write_adress->click();
    EXPECT_TRUE(dialogs.calls().empty());
}

// The meter takes a new address at once: the next request must use it.
TEST_F(Settings, MeterAnswersAtTheAddressWritten) {
    type(tab.adress, QStringLiteral("7"));
    tab.write_adress->click();
    tab.read_settings->click();
    EXPECT_EQ(tab.adress->text(), "error");
    config::c_program.load()->build_server(7, meter.port().c_str(), 19200, 'N', 0, 300000, 0,
                                           100000);
    tab.read_settings->click();
    EXPECT_EQ(tab.adress->text(), "7");
}

// Each command asks first; "yes" writes 1 and the meter carries it out.
TEST_F(Settings, CommandsAskFirstAndTheMeterCarriesThemOutOnYes) {
    const auto volumes_zero = [this] {
        for (int reference = 432929; reference < 432961; reference += 2)
            if (meter.get32(reference) != 0) return false;
        return true;
    };
    const auto states_clear = [this] {
        for (int reference = 316493; reference <= 316496; ++reference)
            if (meter.get(reference) != 0) return false;
        return true;
    };
    struct Case {
        QPushButton* button;
        const char* title;
        const char* question;
        int reference;
        bool zeroes_volumes;
        bool clears_states;
        bool resets_unit;
    };
    for (const Case& c :
         {Case{tab.null_device, "Подтверждение", "Обнулить объемы ?", 400083, true, false, false},
          Case{tab.init_device_pi, "Инициализация", "Выполнить инициализацию ?", 400368, false,
               true, false},
          Case{tab.init_device, "Инициализация", "Выполнить инициализацию ?", 400078, true, true,
               true}}) {
        SCOPED_TRACE(c.reference);
        meter.set32(432929, 1234);
        meter.set_float(432947, 0.25f);
        meter.set(316494, 0x0800);
        meter.set(400374, 1);
        meter.set(300032, 1);
        meter.set(400065, 2);
        meter.clear_logs();
        dialogs.clear();
        dialogs.answer({false, true});
        const Call question{Kind::question, QString::fromUtf8(c.title),
                            QString::fromUtf8(c.question)};

        c.button->click();
        EXPECT_TRUE(meter.write_log().empty());
        EXPECT_FALSE(volumes_zero());
        c.button->click();
        EXPECT_EQ(meter.write_log(), std::vector<WriteEntry>{holding(c.reference, 1)});
        EXPECT_EQ(dialogs.calls(), (std::vector<Call>{question, question}));

        EXPECT_EQ(volumes_zero(), c.zeroes_volumes);
        EXPECT_EQ(states_clear(), c.clears_states);
        EXPECT_EQ(meter.get(400374) == 0 && meter.get(300032) == 0 && meter.get(400065) == 1,
                  c.resets_unit);
        EXPECT_EQ(meter.get(c.reference), 0);  // done
        EXPECT_EQ(meter.get(400001), 1);       // still on the line at its address
    }
}

// With the main window: a read that shows another configuration rebuilds every tab, but
// the configuration in force changes only with "Записать".
TEST(SettingsInWindow, ReadConfigurationRunsTheDispatchAndOnlyWriteChangesIt) {
    gelt::sim::Meter meter;
    dialogs::Recorder dialogs;
    main_window::MainWindow window;
    std::vector<std::string> ran;
    for (auto& h : window.dispatch)
        h.run = [&ran, name = h.name, run = h.run] {
            ran.emplace_back(name);
            run();
        };
    program_params::Tab11& connection = *window.parametres_prog_tab;
    connection.textvariable_port.set(QString::fromStdString(meter.port()));
    connection.chanel_connection->click();
    ASSERT_EQ(main_state::return_code, 0) << connection.answer_label->text().toStdString();
    ASSERT_EQ(config::configuration_device, 0);
    const int tab_before = config::tab_num;

    meter.set(400079, 1);
    Tab10& tab = *window.settings_tab;
    tab.read_parameters->click();
    EXPECT_EQ(tab.configuration_device->currentText(), "Многолучевой");
    EXPECT_EQ(ran, (std::vector<std::string>{"change_tab_doser", "change_tab_archives",
                                             "change_tab_measure", "change_tab_status",
                                             "change_tab_parameters", "change_tab_calibration",
                                             "change_settings_tab"}));
    EXPECT_EQ(config::configuration_device, 0);
    EXPECT_EQ(config::tab_num, tab_before);

    ran.clear();
    tab.write_device->click();
    EXPECT_EQ(config::configuration_device, 1);
    EXPECT_TRUE(ran.empty());

    window.close_connection();
    config::number_channel = 0;
}

}  // namespace
