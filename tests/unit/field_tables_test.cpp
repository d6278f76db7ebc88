// The tabs' field tables as the tabs and the configuration use them: every row in its place, a
// slot type writing only the rows its frame shows, and the configuration keeping no display
// and no state of the visit, with one label per field in each section.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "calibration_fields.h"
#include "doser_fields.h"
#include "meter_config.h"
#include "periphery_fields.h"
#include "system_settings_fields.h"

namespace {

template <typename Id, typename Field>
void expect_every_row(std::size_t count, Field field) {
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const field_table::Row& row = field(static_cast<Id>(i));
        EXPECT_FALSE(std::string(row.label).empty());
    }
}

TEST(FieldTables, EveryRowStandsInItsPlace) {
    using namespace system_settings;
    expect_every_row<F>(field_count, [](F id) { return field(id); });
    expect_every_row<periphery::Current>(
        periphery::current_count, [](periphery::Current id) { return periphery::field(id); });
    expect_every_row<periphery::Hart>(periphery::hart_count,
                                      [](periphery::Hart id) { return periphery::field(id); });
    expect_every_row<doser::D>(doser::doser_field_count,
                               [](doser::D id) { return doser::field(id, 1); });
    expect_every_row<calibration::C>(calibration::channel_field_count,
                                     [](calibration::C id) { return calibration::field(id, 1); });
    EXPECT_EQ(periphery::slot_rows().size(), periphery::slot_row_count);
    EXPECT_EQ(field(F::adress).ref, adress_settings_reg);
    EXPECT_EQ(field(F::block_keyboard).ref, block_keyboard_reg);
    EXPECT_EQ(periphery::field(periphery::Hart::test_consumption).ref,
              periphery::test_consumption_reg);
}

// A row a type writes but does not show would send a value the engineer never sees. (A read
// may fill a hidden row: the pulse type reads the frequency layout's constant.)
TEST(FieldTables, SlotTypesWriteOnlyTheRowsTheyShow) {
    using namespace periphery;
    for (int type = 0; type < slot_type::count; ++type) {
        SCOPED_TRACE(type);
        const SlotSequences& s = slot_sequences(type);
        for (const SlotRow row : s.writes) {
            EXPECT_TRUE(slot_row(row).shown_in(type));
            EXPECT_FALSE(slot_row(row).field.has(field_table::display_only));
        }
        if (type != slot_type::absent) {
            EXPECT_EQ(s.writes.front(), SlotRow::type);
        }
    }
    EXPECT_TRUE(slot_sequences(slot_type::absent).writes.empty());
}

// Every register of a row the tabs only show, or write as a command or a state of the visit.
std::set<int> never_kept() {
    std::set<int> refs;
    const auto add = [&](const field_table::Row& row) {
        if (row.has(field_table::display_only) || row.has(field_table::not_kept))
            refs.insert(row.ref);
    };
    for (std::size_t i = 0; i < system_settings::field_count; ++i)
        add(system_settings::field(static_cast<system_settings::F>(i)));
    for (std::size_t i = 0; i < periphery::current_count; ++i)
        add(periphery::field(static_cast<periphery::Current>(i)));
    for (std::size_t i = 0; i < periphery::hart_count; ++i)
        add(periphery::field(static_cast<periphery::Hart>(i)));
    for (int unit = 1; unit <= 4; ++unit) {
        for (std::size_t i = 0; i < doser::doser_field_count; ++i)
            add(doser::field(static_cast<doser::D>(i), unit));
        for (std::size_t i = 0; i < calibration::channel_field_count; ++i)
            add(calibration::field(static_cast<calibration::C>(i), unit));
    }
    for (int slot = 1; slot <= periphery::slot_count; ++slot)
        for (const periphery::SlotRowDef& r : periphery::slot_rows())
            add(periphery::slot_field(r.row, slot));
    return refs;
}

TEST(FieldTables, ConfigurationKeepsSettingsOnlyEachUnderOneLabel) {
    const std::set<int> never = never_kept();
    for (int type = 0; type < periphery::slot_type::count; ++type) {
        meter_config::Shape shape;
        shape.configuration_device = 1;
        shape.time_mode = system_settings::user_switching;
        for (auto& pair : shape.pairs) pair = std::array<int, 2>{1, 3};
        for (auto& slot : shape.slot_types) slot = type;
        std::map<std::string, std::set<std::string>> labels;
        for (const meter_config::Field& f : meter_config::fields_of(shape)) {
            SCOPED_TRACE(f.section + " / " + f.label);
            EXPECT_EQ(never.count(f.ref), 0u);
            EXPECT_TRUE(labels[f.section].insert(f.label).second);
        }
    }
}

}  // namespace
