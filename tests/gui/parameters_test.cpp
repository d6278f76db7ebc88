// The channel parameters tab against the virtual meter: which layout each sensor type and
// scheme get by choice, by reading and by read-all; what the reads show; what every write
// sends, in which order; refused texts; the sub-tabs by channel count; and rebuilds started
// from the panel's own widgets.
#include "parameters.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "connected_meter.h"
#include "dialogs.h"
#include "gelt_sim.h"
#include "handler_runner.h"
#include "main_window.h"
#include "program_params.h"
#include "tab_index.h"

namespace {

using connected_test::choose;
using connected_test::type;
using gelt::sim::Table;
using gelt::sim::WriteEntry;
using parameters::F;
using parameters::Tab8;
using Kind = dialogs::Recorder::Kind;
using Call = dialogs::Recorder::Call;

WriteEntry holding(int reference, std::uint16_t word) {
    return {Table::holding, reference, {word}};
}
WriteEntry pair_of(int reference, std::uint32_t value) {
    return {Table::holding,
            reference,
            {static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value)}};
}
WriteEntry number(int reference, float value) {
    return pair_of(reference, std::bit_cast<std::uint32_t>(value));
}

const Call read_error{Kind::error, "Ошибка", "Ошибка чтения данных"};
const Call write_error{Kind::error, "Ошибка", "Ошибка записи данных"};

// The main-settings rows of each layout, top to bottom.
const std::vector<std::vector<QString>> layouts{
    {"L окружности, мм", "D наружный, мм", "D в пл. ПЭА, мм", "Материал стенки",
     "Толщина стенки, мм", "Материал покрытия", "Толщина покрытия, мм", "Осевая база, мм",
     "Шероховатость, мм", "Вязкость, сСт", "Фазовая скорость, км/с"},
    {"L окружности, мм", "D наружный, мм", "D в пл. ПЭА, мм", "Толщина стенки, мм",
     "База прибора, мм", "Осевая база, мм", "Шероховатость, мм", "Вязкость, сСт"},
    {"D внутренний, мм", "База прибора, мм", "Осевая база, мм"},
    {"D внутренний, мм", "База прибора, мм", "Аксиальная база, мм", "Вязкость, сСт"},
};

class Parameters : public connected_test::ConnectedMeter {
  protected:
    void SetUp() override {
        ConnectedMeter::SetUp();
        runner::set_pause_factor(0.0);
        config::tab_num = tab_index::connection;
        config::number_channel = 4;
    }
    void TearDown() override {
        flush();
        ConnectedMeter::TearDown();
    }

    static void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // A widget of the panel shown now, by the name of its field or procedure.
    template <class W>
    W* find(const char* name) {
        flush();
        W* w = tab.cont1->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void click(const char* button) { find<QPushButton>(button)->click(); }
    void choose_in(const char* list, const char* option) {
        choose(find<QComboBox>(list), QString::fromUtf8(option));
    }
    void type_in(const char* entry, const char* text) {
        type(find<QLineEdit>(entry), QString::fromUtf8(text));
    }
    QString text(F id) { return tab.textvariable(id).text(); }

    // The rows of "Основные параметры" as the panel shows them.
    std::vector<QString> main_rows() {
        flush();
        for (auto* box : tab.cont1->findChildren<QGroupBox*>()) {
            if (box->title() != QStringLiteral("Основные параметры")) continue;
            auto* grid = static_cast<QGridLayout*>(box->layout());
            std::vector<QString> rows;
            for (int r = 0; r < grid->rowCount(); ++r)
                if (auto* item = grid->itemAtPosition(r, 0))
                    rows.push_back(static_cast<QLabel*>(item->widget())->text());
            return rows;
        }
        return {};
    }
    // The layout shown, checked against its rows.
    int layout_shown() {
        const std::vector<QString> rows = main_rows();
        EXPECT_EQ(rows, layouts.at(static_cast<std::size_t>(tab.panel())));
        return tab.panel();
    }

    // The engineer shows the pair by its lists, type first over the scheme "пусто", which
    // nothing corrects.
    void show_pair(const char* type_text, const char* scheme) {
        choose_in("install_scheme", "пусто");
        choose_in("type_sensors", type_text);
        choose_in("install_scheme", scheme);
    }
    void select_channel(int k) {
        tab.notebook_parameters->setCurrentIndex(k - 1);
        flush();
    }
    std::size_t transactions() const { return meter.request_log().size(); }

    dialogs::Recorder dialogs;
    Tab8 tab{nullptr};
};

// Every sensor type and scheme pair: by choice (the pair is corrected), by the main-settings
// read (a pair without a layout keeps the layout shown before, 2 here) and by read-all (a
// pair without a layout is refused after three transactions).
TEST_F(Parameters, EveryPairByChoiceByReadAndByReadAll) {
    struct Case {
        const char* type;
        const char* scheme;
        const char* chosen_scheme;  // shown after the choice
        int chosen_layout;
        const char* read_scheme;  // shown after "Прочитать"
        int read_layout;
        std::size_t read_transactions;
        int read_all_layout;  // -1: refused
        std::size_t read_all_transactions;
    };
    const Case cases[] = {
        {"Накладные", "пусто", "пусто", 0, "пусто", 2, 5, -1, 3},
        {"Накладные", "Z-схема", "Z-схема", 0, "Z-схема", 0, 13, 0, 43},
        {"Накладные", "V-схема", "V-схема", 0, "V-схема", 0, 13, 0, 43},
        {"Накладные", "Диаметр", "V-схема", 0, "V-схема", 0, 5, -1, 3},
        {"Накладные", "Хорда", "V-схема", 0, "V-схема", 0, 5, -1, 3},
        {"Накладные", "U-колено", "V-схема", 0, "V-схема", 0, 5, -1, 3},
        {"Врезные", "пусто", "пусто", 0, "пусто", 2, 5, -1, 3},
        {"Врезные", "Z-схема", "Диаметр", 1, "Диаметр", 1, 5, -1, 3},
        {"Врезные", "V-схема", "Диаметр", 1, "Диаметр", 1, 5, -1, 3},
        {"Врезные", "Диаметр", "Диаметр", 1, "Диаметр", 1, 11, 1, 41},
        {"Врезные", "Хорда", "Хорда", 2, "Хорда", 2, 5, 2, 35},
        {"Врезные", "U-колено", "U-колено", 3, "U-колено", 3, 6, 3, 36},
    };
    select_channel(2);
    const int type_reg = 400129, scheme_reg = 400130;  // channel 2
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " / " + c.scheme);
        const auto type_code = static_cast<std::uint16_t>(
            parameters::type_sensors_list.code(QString::fromUtf8(c.type)));
        const auto scheme_code = static_cast<std::uint16_t>(
            parameters::install_scheme_list.code(QString::fromUtf8(c.scheme)));

        show_pair(c.type, c.scheme);
        EXPECT_EQ(text(F::type_sensors), c.type);
        EXPECT_EQ(text(F::install_scheme), c.chosen_scheme);
        EXPECT_EQ(layout_shown(), c.chosen_layout);

        show_pair("Врезные", "Хорда");
        ASSERT_EQ(layout_shown(), 2);
        meter.set(type_reg, type_code);
        meter.set(scheme_reg, scheme_code);
        meter.clear_logs();
        click("mainsettingsread");
        EXPECT_EQ(transactions(), c.read_transactions);
        EXPECT_EQ(text(F::type_sensors), c.type);
        EXPECT_EQ(text(F::install_scheme), c.read_scheme);
        EXPECT_EQ(layout_shown(), c.read_layout);

        show_pair("Врезные", "Хорда");
        const QPointer<QWidget> before = tab.cont1;
        meter.clear_logs();
        dialogs.clear();
        click("allread");
        flush();
        EXPECT_EQ(transactions(), c.read_all_transactions);
        EXPECT_EQ(text(F::type_sensors), c.type);
        EXPECT_EQ(text(F::install_scheme), c.scheme);  // read-all corrects nothing it refuses
        if (c.read_all_layout < 0) {
            EXPECT_EQ(dialogs.calls(), std::vector<Call>{read_error});
            EXPECT_EQ(tab.cont1, before.data());  // not rebuilt
            EXPECT_EQ(layout_shown(), 2);
        } else {
            EXPECT_TRUE(dialogs.calls().empty());
            EXPECT_TRUE(before.isNull());
            EXPECT_EQ(layout_shown(), c.read_all_layout);
        }
    }
}

// Read-all of channel 3 shows every value in its format; codes beyond a list then leave the
// list as it was, and a write sends the option still shown.
TEST_F(Parameters, ReadAllShowsEveryFieldAndCodesBeyondAListLeaveIt) {
    select_channel(3);
    struct Reg16 {
        int reference;
        std::uint16_t value;
    };
    for (const Reg16& r : std::vector<Reg16>{
             {400125, 1},     {400161, 0},    {400162, 1},     {400163, 14}, {400164, 11},
             {400186, 1},     {400315, 1},    {300081, 300},   {400311, 17}, {400362, 40},
             {416404, 60000}, {416400, 1000}, {400366, 1},     {400319, 18}, {400307, 5},
             {400187, 3},     {400188, 120},  {316503, 65535}, {400165, 7},  {416451, 300},
             {400358, 2},     {416487, 1000}, {400170, 1}})
        meter.set(r.reference, r.value);
    struct RegFloat {
        int reference;
        float value;
    };
    for (const RegFloat& r : std::vector<RegFloat>{{449457, 123.456f},
                                                   {449463, 219.1f},
                                                   {449465, 200.5f},
                                                   {449459, 8.25f},
                                                   {449461, 0.5f},
                                                   {449467, 150.f},
                                                   {449477, 1.0065f},
                                                   {449479, 0.05f},
                                                   {449483, 3.2f},
                                                   {432993, 12.5f},
                                                   {432995, 80.25f},
                                                   {449523, 0.125f},
                                                   {449837, -1.5f},
                                                   {449845, 0.01f},
                                                   {449525, 12.3456f},
                                                   {349653, 0.f},
                                                   {449853, 1.25f},
                                                   {449861, 99.5f}})
        meter.set_float(r.reference, r.value);
    meter.set32(432997, 0xFFFFFFFE);
    meter.set32(333143, 65536);

    click("allread");
    ASSERT_TRUE(dialogs.calls().empty());
    const std::vector<std::pair<F, const char*>> shown{
        {F::probe_voltage, "высокое"},
        {F::type_sensors, "Накладные"},
        {F::install_scheme, "Z-схема"},
        {F::l, "123.46"},
        {F::d_out_label, "219.10"},
        {F::d_pea, "200.50"},
        {F::material, "Другой"},
        {F::thicknessmaterial, "8.25"},
        {F::material_cover, "Другое"},
        {F::thickness_cover, "0.50"},
        {F::ax_base, "150.00"},
        {F::viscosity, "1.0065"},
        {F::Roughness, "0.05000"},
        {F::phase_velocity, "3.20000"},
        {F::measurements, "вкл"},
        {F::ARU, "вкл"},
        {F::k, "44"},  // the gain in use is the low byte of its register
        {F::ku_manual, "17"},
        {F::ku_max, "40"},
        {F::R_max, "60000"},
        {F::R_min, "1000"},
        {F::kontrol_amp, "вкл."},
        {F::probe_frequency, "0.313 МГц"},
        {F::probe_lenght, "5"},
        {F::start_search, "12.50"},
        {F::end_search, "80.25"},
        {F::power_limit, "-2"},
        {F::low_filter, "0.12 МГц"},
        {F::top_filter, "4.68 МГц"},
        {F::power_signal, "65536"},
        {F::amplitude_signal, "65535"},
        {F::median, "15"},
        {F::average, "300"},
        {F::type_filter, "Фильтр 2 пор."},
        {F::k_average_time, "0.125"},
        {F::inertia_time, "1000"},
        {F::acceleration, "-1.500"},
        {F::cutoff, "0.010"},
        {F::max_rate, "12.3456"},
        {F::dt, "0.000000"},
        {F::low_stage, "1.250"},
        {F::top_stage, "99.500"},
        {F::sign_stream, "+"},
    };
    for (const auto& [id, expected] : shown)
        EXPECT_EQ(text(id), QString::fromUtf8(expected)) << parameters::field(id).name;
    EXPECT_EQ(layout_shown(), 0);
    EXPECT_EQ(find<QLabel>("dt")->text(), "0.000000");
    EXPECT_EQ(find<QComboBox>("material")->currentText(), "Другой");

    for (const Reg16& r : std::vector<Reg16>{{400125, 2},
                                             {400161, 2},
                                             {400162, 6},
                                             {400163, 15},
                                             {400164, 12},
                                             {400186, 2},
                                             {400315, 2},
                                             {400366, 2},
                                             {400319, 46},
                                             {400187, 121},
                                             {400188, 500},
                                             {400165, 8},
                                             {400358, 3},
                                             {400170, 2}})
        meter.set(r.reference, r.value);
    click("allread");
    ASSERT_TRUE(dialogs.calls().empty());
    for (const auto& [id, expected] : shown)
        EXPECT_EQ(text(id), QString::fromUtf8(expected)) << parameters::field(id).name;

    meter.clear_logs();
    click("procresultwrite");
    ASSERT_FALSE(meter.write_log().empty());
    EXPECT_EQ(meter.write_log().front(), holding(400165, 7));  // "15" is position 7
}

// With the link down a read-all of a pair with a layout shows "error" in every value field and
// display, keeps every list and rebuilds; a pair without one ("пусто") stops it.
TEST_F(Parameters, ReadAllWithTheLinkDown) {
    show_pair("Врезные", "U-колено");
    choose_in("median", "9");
    config::c_program.load()->close_connection();
    click("allread");
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_EQ(layout_shown(), 3);
    for (F id :
         {F::d_in, F::base_device, F::axial_base, F::viscosity, F::k, F::R_min, F::power_limit,
          F::power_signal, F::amplitude_signal, F::average, F::dt, F::top_stage})
        EXPECT_EQ(text(id), "error") << parameters::field(id).name;
    EXPECT_EQ(text(F::type_sensors), "Врезные");
    EXPECT_EQ(text(F::install_scheme), "U-колено");
    EXPECT_EQ(text(F::median), "9");
    EXPECT_EQ(text(F::probe_voltage), "низкое");
    EXPECT_EQ(text(F::l), "1.00");  // not in this layout: not read

    choose_in("install_scheme", "пусто");
    click("allread");
    EXPECT_EQ(dialogs.calls(), std::vector<Call>{read_error});
}

// The main-settings write of each layout, on channel 4: sensor type, scheme, then the layout's
// fields in the meter's order (the two bases the other way round from the rows).
TEST_F(Parameters, MainSettingsWriteOfEachLayout) {
    select_channel(4);
    show_pair("Накладные", "V-схема");
    ASSERT_EQ(layout_shown(), 0);
    type_in("l", "101.5");
    type_in("d_out_label", "102");
    type_in("d_pea", " 103.25 ");
    choose_in("material", "Латунь");
    type_in("thicknessmaterial", "4.5");
    choose_in("material_cover", "Тефлон");
    type_in("thickness_cover", "0.75");
    type_in("ax_base", "-50");
    type_in("Roughness", "0.125");
    type_in("viscosity", "1e-3");
    type_in("phase_velocity", "3.25");
    meter.clear_logs();
    click("mainsettingswrite");
    EXPECT_TRUE(dialogs.calls().empty());
    EXPECT_EQ(
        meter.write_log(),
        (std::vector<WriteEntry>{holding(400193, 0), holding(400194, 2), number(449553, 101.5f),
                                 number(449559, 102.f), number(449561, 103.25f), holding(400195, 4),
                                 number(449555, 4.5f), holding(400196, 10), number(449557, 0.75f),
                                 number(449563, -50.f), number(449573, 1e-3f),
                                 number(449575, 0.125f), number(449579, 3.25f)}));

    show_pair("Врезные", "Диаметр");
    ASSERT_EQ(layout_shown(), 1);
    type_in("base_device", "88.5");
    meter.clear_logs();
    click("mainsettingswrite");
    EXPECT_EQ(
        meter.write_log(),
        (std::vector<WriteEntry>{holding(400193, 1), holding(400194, 3), number(449553, 101.5f),
                                 number(449559, 102.f), number(449561, 103.25f),
                                 number(449555, 4.5f), number(449563, -50.f), number(449567, 88.5f),
                                 number(449573, 1e-3f), number(449575, 0.125f)}));

    show_pair("Врезные", "Хорда");
    ASSERT_EQ(layout_shown(), 2);
    type_in("d_in", "97");
    meter.clear_logs();
    click("mainsettingswrite");
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{holding(400193, 1), holding(400194, 4), number(449565, 97.f),
                                       number(449563, -50.f), number(449567, 88.5f)}));

    show_pair("Врезные", "U-колено");
    ASSERT_EQ(layout_shown(), 3);
    type_in("axial_base", "12.25");
    meter.clear_logs();
    click("mainsettingswrite");
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{holding(400193, 1), holding(400194, 5), number(449565, 97.f),
                                       number(449569, 12.25f), number(449567, 88.5f),
                                       number(449573, 1e-3f)}));
    EXPECT_TRUE(dialogs.calls().empty());
}

// The other writes, on channel 2: the signal frame without the filter band, the three "Ввод",
// the probe voltage (one register for all channels), the result processing.
TEST_F(Parameters, SignalProbeAndProcessingWrites) {
    select_channel(2);
    choose_in("measurements", "вкл");
    choose_in("ARU", "вкл");
    type_in("ku_manual", "12");
    type_in("ku_max", "255");
    type_in("R_min", "1000");
    type_in("R_max", "65535");
    choose_in("kontrol_amp", "вкл.");
    choose_in("probe_frequency", "1.000 МГц");
    type_in("probe_lenght", "+8");
    type_in("start_search", "12.5");
    type_in("end_search", "80");
    type_in("power_limit", "-2");
    choose_in("low_filter", "0.12 МГц");
    choose_in("top_filter", "4.68 МГц");
    meter.clear_logs();
    click("additionalsettingswrite");
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{
                  holding(400154, 1), holding(400314, 1), holding(400310, 12), holding(400361, 255),
                  holding(416403, 65535), holding(416399, 1000), holding(400365, 1),
                  holding(400318, 40), holding(400306, 8), pair_of(432981, 0xFFFFFFFE),
                  number(432977, 12.5f), number(432979, 80.f)}));

    meter.clear_logs();
    click("ku_manualwrite");
    click("ku_maxwrite");
    click("filterwrite");
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{holding(400310, 12), holding(400361, 255),
                                       holding(400156, 120), holding(400155, 3)}));

    meter.clear_logs();
    choose_in("probe_voltage", "высокое");
    click("probetwrite");
    select_channel(3);
    meter.set(400125, 0);
    click("proberead");
    EXPECT_EQ(text(F::probe_voltage), "низкое");
    click("probetwrite");
    EXPECT_EQ(meter.write_log(), (std::vector<WriteEntry>{holding(400125, 1), holding(400125, 0)}));

    select_channel(2);
    choose_in("median", "15");
    type_in("average", "300");
    choose_in("type_filter", "Фильтр 1 пор.");
    type_in("k_average_time", "0.5");
    type_in("inertia_time", "20");
    type_in("acceleration", "2.5");
    type_in("cutoff", "0.25");
    type_in("max_rate", "12");
    type_in("low_stage", "-1");
    type_in("top_stage", "99.5");
    choose_in("sign_stream", "+");
    meter.clear_logs();
    click("procresultwrite");
    EXPECT_EQ(
        meter.write_log(),
        (std::vector<WriteEntry>{holding(400133, 7), holding(416435, 300), holding(400357, 1),
                                 number(449427, 0.5f), holding(416486, 20), number(449835, 2.5f),
                                 number(449843, 0.25f), number(449429, 12.f), number(449851, -1.f),
                                 number(449859, 99.5f), holding(400138, 1)}));
    EXPECT_TRUE(dialogs.calls().empty());
}

// A text that does not convert or does not fit its register stops the write before anything
// is sent.
TEST_F(Parameters, ATextThatDoesNotFitStopsTheWriteBeforeAnythingIsSent) {
    struct Case {
        const char* field;
        const char* text;
        const char* button;
    };
    for (const Case& c :
         {Case{"ku_max", "abc", "additionalsettingswrite"},
          Case{"ku_manual", "256", "ku_manualwrite"},
          Case{"R_min", "-1", "additionalsettingswrite"},
          Case{"power_limit", "2147483648", "additionalsettingswrite"},
          Case{"end_search", "1,5", "additionalsettingswrite"},
          Case{"inertia_time", "1.5", "procresultwrite"},
          Case{"average", "70000", "procresultwrite"},
          Case{"phase_velocity", "1e39", "mainsettingswrite"},
          Case{"l", "error", "mainsettingswrite"}, Case{"max_rate", "", "procresultwrite"}}) {
        SCOPED_TRACE(std::string(c.field) + " \"" + c.text + "\"");
        type_in(c.field, c.text);
        meter.clear_logs();
        dialogs.clear();
        click(c.button);
        EXPECT_TRUE(meter.write_log().empty());
        EXPECT_EQ(dialogs.calls(), std::vector<Call>{write_error});
        type_in(c.field, "1");
    }
}

// A write the meter never takes ends the procedure there: nothing after it goes out.
TEST_F(Parameters, AWriteTheMeterNeverTookEndsTheProcedure) {
    meter.inject_fault(gelt::sim::Fault::no_answer, 1);
    click("procresultwrite");
    EXPECT_EQ(dialogs.calls(), std::vector<Call>{write_error});
    EXPECT_TRUE(meter.write_log().empty());
    EXPECT_EQ(transactions(), 1u);  // the median's write, once: one attempt
}

// Sub-tabs by channel count; hiding the selected one selects "Канал 1" and reads it; entering
// reads a whole channel and corrects a pair that mixes the transducer kinds.
TEST_F(Parameters, SubTabsByChannelCountAndEntering) {
    for (const auto& [count, shown] : std::vector<std::pair<int, int>>{
             {1, 1}, {2, 2}, {3, 3}, {4, 4}, {0, 4}, {5, 4}, {-1, 4}}) {
        config::number_channel = count;
        tab.change_tab_parameters();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(tab.notebook_parameters->isTabVisible(i), i < shown) << count << " " << i;
    }
    EXPECT_TRUE(meter.request_log().empty());  // not the active tab: nothing read

    select_channel(3);
    EXPECT_EQ(tab.tab_id(), 3);
    meter.set(400097, 1);  // channel 1: insertion transducers with the Z scheme
    meter.set(400098, 1);
    meter.set_float(449265, 42.f);
    tab.textvariable(F::base_device).set(QStringLiteral("7.5"));  // a field of layouts 1 to 3
    meter.clear_logs();
    config::number_channel = 1;
    config::tab_num = tab_index::parameters;
    tab.change_tab_parameters();  // the selection moves (a read), then entering reads again
    EXPECT_EQ(tab.notebook_parameters->currentIndex(), 0);
    EXPECT_EQ(tab.tab_id(), 1);
    EXPECT_EQ(transactions(), 2u * 43u);  // the clamp-on fields: the layout asked for is 0
    EXPECT_EQ(meter.request_log().at(1).address, 96);  // 400097
    EXPECT_EQ(text(F::l), "42.00");
    EXPECT_EQ(text(F::type_sensors), "Врезные");
    EXPECT_EQ(text(F::install_scheme), "Диаметр");  // corrected, not written
    EXPECT_EQ(layout_shown(), 1);
    EXPECT_EQ(text(F::base_device), "7.5");  // not read
    EXPECT_TRUE(meter.write_log().empty());
    EXPECT_TRUE(dialogs.calls().empty());
}

// The panel rebuilt from inside its own button and its own list (by keys): the old one goes
// only after the signal, and the new one is where the old one was.
TEST_F(Parameters, RebuildFromThePanelsOwnButtonAndList) {
    meter.set(400097, 1);
    meter.set(400098, 4);
    QPointer<QWidget> old = tab.cont1;
    QTest::mouseClick(find<QPushButton>("mainsettingsread"), Qt::LeftButton);
    flush();
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(layout_shown(), 2);

    old = tab.cont1;
    auto* scheme = find<QComboBox>("install_scheme");
    scheme->setFocus();
    QTest::keyClick(scheme, Qt::Key_Down);  // "U-колено"
    flush();
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(text(F::install_scheme), "U-колено");
    EXPECT_EQ(layout_shown(), 3);

    old = tab.cont1;
    auto* type_list = find<QComboBox>("type_sensors");
    QTest::keyClick(type_list, Qt::Key_Up);  // "Накладные": the scheme becomes "V-схема"
    flush();
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(text(F::install_scheme), "V-схема");
    EXPECT_EQ(layout_shown(), 0);
    EXPECT_EQ(tab.cont1->parentWidget(), tab.frame_channel_param[0]);

    QTest::mouseClick(find<QPushButton>("allread"), Qt::LeftButton);
    flush();
    EXPECT_EQ(layout_shown(), 2);
    EXPECT_TRUE(dialogs.calls().empty());
}

}  // namespace

namespace {

// In the window: entering "Параметры" after connecting reads channel 1 and builds its layout;
// a meter with two channels shows two sub-tabs.
TEST(ParametersInWindow, EnteringTheTabReadsTheSelectedChannel) {
    gelt::sim::Options options;
    options.channels = 2;
    gelt::sim::Meter meter(options);
    meter.freeze(true);
    meter.set(400097, 1);  // insertion transducers, chord
    meter.set(400098, 4);
    meter.set_float(449277, 305.5f);
    dialogs::Recorder dialogs;
    runner::set_pause_factor(0.0);
    main_window::MainWindow window;
    program_params::Tab11& connection = *window.parametres_prog_tab;
    connection.textvariable_port.set(QString::fromStdString(meter.port()));
    connection.chanel_connection->click();
    ASSERT_EQ(main_state::return_code, 0) << connection.answer_label->text().toStdString();
    ASSERT_EQ(config::number_channel, 2);
    meter.clear_logs();

    window.notebook->setCurrentIndex(tab_index::parameters);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Tab8& tab = *window.parameters_tab;
    EXPECT_EQ(config::tab_num, tab_index::parameters);
    EXPECT_TRUE(tab.notebook_parameters->isTabVisible(1));
    EXPECT_FALSE(tab.notebook_parameters->isTabVisible(2));
    EXPECT_EQ(tab.panel(), 2);
    EXPECT_EQ(tab.textvariable(F::install_scheme).text(), "Хорда");
    EXPECT_EQ(tab.textvariable(F::d_in).text(), "305.50");
    // The last reads of the dispatch are the tab's: probe voltage first, flow sign last, the
    // chord layout's three main settings among them (35).
    const auto requests = meter.request_log();
    ASSERT_GE(requests.size(), 35u);
    EXPECT_EQ(requests[requests.size() - 35].address + 1, 125);
    EXPECT_EQ(requests.back().address + 1, 106);
    EXPECT_TRUE(dialogs.calls().empty());

    window.close_connection();
    config::number_channel = 0;
    config::tab_num = tab_index::connection;
}

}  // namespace
