/*
 * Lists the settings a meter of a given shape has, reads them from the device and compares two
 * such sets. Shape is the hinge: fields_of turns it into an ordered list and shape_of recovers it
 * from values already read, so read uses both: the identity, the deciding fields, the shape they
 * give, then the remaining fields. The order built by fields_of also serves for writing, so moving
 * a call there changes the writes too. Section and register together identify a field, through
 * Field::key. A value that was not read stays in the configuration without words, so compare can
 * tell it from a missing one.
 */
#include "meter_config.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "block_read.h"
#include "calibration_fields.h"
#include "config.h"
#include "doser_fields.h"
#include "meter_connection.h"
#include "option_list.h"
#include "parameters_fields.h"
#include "parameters_map.h"
#include "periphery_fields.h"
#include "program_params_map.h"
#include "system_settings_fields.h"
#include "tab_index.h"

namespace meter_config {

// ---------------------------------------------------------------------------------------
// Fields and their texts

namespace {

struct CodecName {
    Codec codec;
    std::string_view name;
};
// Serves both directions, codec_name and codec_named, so the names must stay unique. A codec added
// to the enum without a line here gets an empty name and cannot be found by name.
constexpr CodecName codec_names[] = {
    {Codec::whole8, "whole8"},   {Codec::whole16, "whole16"},
    {Codec::whole32, "whole32"}, {Codec::number, "number"},
    {Codec::choice, "choice"},   {Codec::choice_reversed, "choice_reversed"},
    {Codec::date, "date"},
};

// High word first: {0, 300} is 300 and {1, 0} is 65536. Both accesses are checked, so a short list
// of words throws instead of reading past its end.
std::uint32_t joined(const Words& w) {
    return (static_cast<std::uint32_t>(w.at(0)) << 16) | w.at(1);
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace

// A new codec that takes two registers must be added to the cases: the default of one word would
// make refs() and the block read cover half of the value.
int word_count(Codec codec) {
    switch (codec) {
        case Codec::whole32:
        case Codec::number:
        case Codec::date:
            return 2;
        default:
            return 1;
    }
}

std::string_view codec_name(Codec codec) {
    for (const CodecName& c : codec_names)
        if (c.codec == codec) return c.name;
    return {};
}

std::optional<Codec> codec_named(std::string_view name) {
    for (const CodecName& c : codec_names)
        if (c.name == name) return c.codec;
    return std::nullopt;
}

// Consecutive registers from ref upwards: a two-word field at 100 gives 100 and 101.
std::vector<int> Field::refs() const {
    std::vector<int> all;
    for (int i = 0; i < words(); ++i) all.push_back(ref + i);
    return all;
}

// The line break keeps the title and the number apart. Without it, register 25 of a section ending
// in 1 and register 5 of the same title ending in 12 would both end in 125. The label is not part
// of the key, so renaming a label does not break the match.
std::string Field::key() const {
    return section + '\n' + std::to_string(ref);
}

// Meant for showing, so it does not throw on bad data: a wrong number of words gives "?", and a
// code its list does not know is shown as its number. Checking the count first is what makes
// words[0] and joined valid below.
std::string text_of(const Field& field, const Words& words) {
    if (static_cast<int>(words.size()) != field.words()) return "?";
    switch (field.codec) {
        case Codec::whole8:
        case Codec::whole16:
            return std::to_string(words[0]);
        case Codec::whole32:
            // The cast makes the value signed: the words {0xFFFF, 0xFFFF} show as -1.
            return std::to_string(static_cast<std::int32_t>(joined(words)));
        case Codec::number:
            return registers::format_value(joined(words), field.format);
        case Codec::choice:
            if (field.list != nullptr)
                if (const auto text = field.list->text_of(words[0])) return utf8(*text);
            return "код " + std::to_string(words[0]);
        case Codec::choice_reversed:
            if (field.list != nullptr)
                if (const auto text = option_list::reversed_text(*field.list, words[0]))
                    return utf8(*text);
            return "код " + std::to_string(words[0]);
        case Codec::date: {
            const auto seconds = static_cast<std::int32_t>(joined(words));
            // A first word with its top bit set makes the count negative; it is named as invalid
            // here and not passed to date_text.
            if (seconds < 0) return "недопустима";
            return registers::date_text(seconds);
        }
    }
    return "?";
}

std::string Value::text() const {
    return words ? text_of(field, *words) : std::string(registers::error_text);
}

// ---------------------------------------------------------------------------------------
// The fields of a meter's shape, in write order

namespace {

const char* system_section() {
    return system_settings::section();
}
const char* probe_section() {
    return tab_index::titles[tab_index::parameters];
}
// The text is both the title shown and a part of the key. shape_of looks up sensor types and
// schemes by this same function, so the two uses cannot drift apart.
std::string parameters_section(int k) {
    // Built in place: GCC 12 warns falsely (-Warray-bounds) on a chain of + here.
    std::string section = probe_section();
    section += ", канал ";
    section += std::to_string(k);
    return section;
}

// Builds the list of fields section by section.
class Fields {
  public:
    // Stays in force for the fields added after it, until the next call. A group that forgets to
    // set its section would put its fields under the previous one and so change their keys.
    void section(std::string name) { section_ = std::move(name); }
    // The reference points into the vector and is valid until the next add, which may reallocate.
    // Callers use it at once to set the format or the list.
    Field& add(const char* label, int ref, Codec codec, unsigned flags = 0) {
        Field f;
        f.section = section_;
        f.label = label;
        f.ref = ref;
        f.codec = codec;
        f.flags = flags;
        fields_.push_back(std::move(f));
        return fields_.back();
    }
    // Moves the list out, so it has to be the last call on the builder.
    std::vector<Field> take() { return std::move(fields_); }

  private:
    std::string section_;
    std::vector<Field> fields_;
};

// How a row of a tab's table goes into a configuration: its codec by its access and list.
Codec codec_of(const field_table::Row& row) {
    using field_table::Access;
    switch (row.access) {
        case Access::whole8:
            // The same one-byte access means two things: with a list the word is a code to look
            // up, without one it is a plain number.
            return row.list != nullptr ? Codec::choice : Codec::whole8;
        case Access::whole16:
            return Codec::whole16;
        case Access::whole32:
            return Codec::whole32;
        case Access::number:
            return Codec::number;
        case Access::choice_reversed:
            return Codec::choice_reversed;
        case Access::date:
            return Codec::date;
        default:
            break;
    }
    // Reached for the kinds of access that have no codec. It is a mistake in a table or in a write
    // order, not a device error, hence logic_error.
    throw std::logic_error(std::string("a display is no setting: ") + row.label);
}

// A setting of a tab's table, with the configuration's flags besides its own.
void add(Fields& out, const field_table::Row& row, unsigned flags = 0) {
    // The table flags and the configuration flags are separate sets, so they are translated one by
    // one. A flag not named here is not carried over.
    if (row.has(field_table::communication)) flags |= communication;
    if (row.has(field_table::calibration)) flags |= calibration;
    Field& f = out.add(row.label, row.ref, codec_of(row), flags);
    f.format = row.format;
    f.list = row.list;
}

// A channel-panel field as the parameters tab writes it.
void parameter(Fields& out, parameters::F id, int k, unsigned flags = 0) {
    const parameters::Field& f = parameters::field(id);
    // Channels count from 1 and the table from 0, so k = 3 takes the entry at index 2. An
    // out-of-range k throws.
    const int ref = f.refs.at(static_cast<std::size_t>(k - 1));
    switch (f.write) {
        case parameters::Write::discrete:
            out.add(f.label, ref, f.list != nullptr ? Codec::choice : Codec::whole8, flags).list =
                f.list;
            return;
        case parameters::Write::discrete_16:
            out.add(f.label, ref, Codec::whole16, flags);
            return;
        case parameters::Write::discrete_32:
            out.add(f.label, ref, Codec::whole32, flags);
            return;
        case parameters::Write::entry:
            out.add(f.label, ref, Codec::number, flags).format = f.format;
            return;
        // A field the tab does not write adds nothing to the configuration.
        case parameters::Write::none:
            return;
    }
}

void system_fields(Fields& out, const Shape& shape) {
    using namespace system_settings;
    out.section(system_section());
    for (const F id : write_order) {
        // The switch dates are the meter's own in the other modes.
        const bool switch_date = id == F::winter_time || id == F::summer_time;
        // An unknown mode compares unequal to user_switching, so the dates are left out also when
        // the mode could not be read.
        if (!switch_date || shape.time_mode == user_switching) add(out, field(id));
    }
}

void channel_parameters(Fields& out, const Shape& shape, int k) {
    using namespace parameters;
    out.section(parameters_section(k));
    // The pair is added whatever the shape says, since it is what decides the main settings below.
    // If it depended on shape.pairs, an unread pair could not be asked for.
    for (F id : order::pair) parameter(out, id, k);
    const auto& pair = shape.pairs.at(static_cast<std::size_t>(k - 1));
    // A pair with no layout of its own has no main settings to keep.
    if (const auto variant = pair ? variant_of({(*pair)[0], (*pair)[1]}) : std::nullopt) {
        const Order write = variants.at(static_cast<std::size_t>(*variant)).write;
        for (std::size_t i = 0; i < write.size(); ++i) {
            if (write[i] == F::pause) continue;
            // A pause in the order is a marker, not a field, so it becomes a flag on the entry
            // before it: A, pause, B gives A with pause_after and then B. The sender waits after a
            // step with that flag.
            const bool pause_next = i + 1 < write.size() && write[i + 1] == F::pause;
            parameter(out, write[i], k, pause_next ? pause_after : 0u);
        }
    }
    for (F id : order::signal_write) parameter(out, id, k);
    for (F id : order::filter_write) parameter(out, id, k);
    for (F id : order::processing_write) parameter(out, id, k);
}

void channel_calibration(Fields& out, int k) {
    out.section(calibration::channel_section(k));
    // The entries are walked by number, so this relies on the Entry values running from 0 to
    // entry_count - 1.
    for (int e = 0; e < calibration::entry_count; ++e)
        add(out, calibration::entry_field(static_cast<calibration::Entry>(e), k));
    for (const calibration::C id : calibration::channel_write) add(out, calibration::field(id, k));
}

void weights(Fields& out) {
    // The weights take the last sub-tab title, just as fields_of tests the last sub-tab flag for
    // them.
    out.section(calibration::sub_tab_titles.back());
    for (std::size_t i = 0; i < calibration::weight_coef_regs.size(); ++i)
        add(out, calibration::weight_field(i));
}

// A slot's type, then the rows its type writes, in the tab's order.
void slot(Fields& out, const Shape& shape, int number) {
    using namespace periphery;
    out.section(slot_title(number));
    const auto type = shape.slot_types.at(static_cast<std::size_t>(number - 1));
    // An absent module is what the meter reports, never a setting to give it.
    add(out, slot_field(SlotRow::type, number), type == slot_type::absent ? record_only : 0u);
    // With the type unread, or a code outside 0 to count - 1, the slot keeps its type row alone;
    // slot_sequences is not asked about a code it has no rows for.
    if (!type || *type < 0 || *type >= slot_type::count) return;
    // The type was added above with its own flags, so it is skipped here to avoid a second field
    // with the same key.
    for (const SlotRow row : slot_sequences(*type).writes)
        if (row != SlotRow::type) add(out, slot_field(row, number));
}

void current_output_and_hart(Fields& out) {
    using namespace periphery;
    out.section(current_title);
    for (const Current id : current_write) add(out, field(id));
    for (const Current id : calibration_write) add(out, field(id));
    out.section(hart_title);
    // Rows marked not_kept are left out here, so they are neither read into a configuration nor
    // written from one.
    for (const Hart id : hart_write)
        if (!field(id).has(field_table::not_kept)) add(out, field(id));
}

void dosing(Fields& out, const Shape& shape) {
    using namespace doser;
    out.section(dose_list_title);
    for (std::size_t i = 0; i < current_dose_regs.size(); ++i) add(out, dose_field(i));
    out.section(control_title);
    for (const Control id : control_write) add(out, field(id));
    // The number of doser sections follows the shape, while the dose list and the control settings
    // above do not depend on it.
    for (int d = 1; d <= shown_dosers(shape); ++d) {
        out.section(doser_title(d));
        for (const D id : doser_write) add(out, field(id, d));
    }
}

// The meter's own address and speed: written last, the meter may answer the next request only
// at the new ones.
void communication_fields(Fields& out) {
    using namespace system_settings;
    // The same section as in system_fields, opened again at the end: the keys belong to the system
    // settings, while the position puts these writes last.
    out.section(system_section());
    for (const F id : communication_order) add(out, field(id));
}

}  // namespace

// The sequence of calls is the write order, with communication_fields at the end because later
// requests might go unanswered. The shape alone decides the list, so two configurations of equal
// shape have the same fields. It is built without talking to the meter, which lets read and the
// write plan ask for shapes the meter does not have yet.
std::vector<Field> fields_of(const Shape& shape) {
    Fields out;
    system_fields(out, shape);
    out.section(probe_section());
    // The probe voltage is not repeated for the channels; channel 1 merely picks the first
    // register of its entry.
    parameter(out, parameters::F::probe_voltage, 1);
    for (int k = 1; k <= parameters::shown_channels(shape); ++k) channel_parameters(out, shape, k);
    const auto sub_tabs = calibration::shown_sub_tabs(shape);
    // The first channel_count flags belong to the channels in order, and the last one to the
    // weights.
    for (int k = 1; k <= calibration::channel_count; ++k)
        if (sub_tabs.at(static_cast<std::size_t>(k - 1))) channel_calibration(out, k);
    if (sub_tabs.back()) weights(out);
    for (int s = 1; s <= periphery::slot_count; ++s) slot(out, shape, s);
    current_output_and_hart(out);
    dosing(out, shape);
    communication_fields(out);
    return out.take();
}

namespace {

// The code a value holds, when it holds one word that was read.
std::optional<int> code_in(const Value& v) {
    // Two-word values are refused as well, so a number or a date cannot be taken for a code.
    if (!v.words || v.words->size() != 1) return std::nullopt;
    return (*v.words)[0];
}

}  // namespace

// The inverse of fields_of: it recovers the shape from stored values. What is missing or unread
// stays empty in the shape, and fields_of then leaves out the fields that depend on it. Works on a
// partial configuration too, which read relies on after its first pass.
Shape shape_of(const Configuration& configuration) {
    Shape shape;
    shape.channels = configuration.identity.channels;
    shape.configuration_device = configuration.identity.configuration_device;
    shape.configuration = configuration.identity.configuration;
    std::map<std::string, const Value*> by_key;
    // The map points into configuration.values, so it may not outlive the argument. If a key
    // occurs twice, the later value counts.
    for (const Value& v : configuration.values) by_key[v.field.key()] = &v;
    const auto code = [&](const std::string& section, int ref) -> std::optional<int> {
        // Builds the key by hand in the form of Field::key; the two must be changed together, or
        // no lookup would succeed and the shape would come out empty.
        const auto it = by_key.find(section + '\n' + std::to_string(ref));
        return it == by_key.end() ? std::nullopt : code_in(*it->second);
    };
    for (int k = 1; k <= parameters::channel_count; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        const auto type = code(parameters_section(k), parameters::type_sensors_channel_regs[i]);
        const auto scheme = code(parameters_section(k), parameters::install_scheme_channel_regs[i]);
        // Half a pair is no pair: with the type read and the scheme not, the entry stays empty and
        // the channel gets no main settings.
        if (type && scheme) shape.pairs[i] = std::array<int, 2>{*type, *scheme};
    }
    for (int s = 1; s <= periphery::slot_count; ++s)
        shape.slot_types[static_cast<std::size_t>(s - 1)] =
            code(periphery::slot_title(s), periphery::slot_registers[s - 1].type);
    shape.time_mode = code(system_section(), system_settings::translation_mode_reg);
    return shape;
}

// ---------------------------------------------------------------------------------------
// Reading

// The fields that decide which others a meter has, read before them.
bool decides_shape(const Field& f) {
    // Goes by the register alone, not by the section, unlike the lookups by key.
    if (f.ref == system_settings::translation_mode_reg) return true;
    for (int k = 0; k < parameters::channel_count; ++k)
        if (f.ref == parameters::type_sensors_channel_regs[static_cast<std::size_t>(k)] ||
            f.ref == parameters::install_scheme_channel_regs[static_cast<std::size_t>(k)])
            return true;
    for (const auto& slot : periphery::slot_registers)
        if (f.ref == slot.type) return true;
    return false;
}

std::string now_iso() {
    // A local time prints without its offset in ISO form. Converting it to a fixed offset first
    // adds the zone to the text, such as +03:00, so the time can be read on a computer in another
    // zone.
    return QDateTime::currentDateTime()
        .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
        .toString(Qt::ISODate)
        .toStdString();
}

namespace {}  // namespace

namespace {

// The identity's reads, each told to `tell` with the count of them as its total.
constexpr int identity_reads = 5;
// The calls of tell must stay equal in number to identity_reads, which read adds into its totals.
// A failed read does not stop the sequence: the *_read flags record what the meter really
// answered.
void read_identity_into(Identity& id, const std::function<void(int, const std::string&)>& tell) {
    tell(identity_reads, "Количество каналов");
    const auto channels = registers::read_discrete_input(program_params::number_channel_reg);
    // An unanswered count falls back to the program's current one, so there is still a shape to
    // read by; channels_read then stays false to show that the number is not the meter's.
    id.channels =
        channels.is_number() ? static_cast<int>(channels.number()) : config::number_channel.load();
    id.channels_read = channels.is_number();
    tell(identity_reads, system_settings::field(system_settings::F::configuration).label);
    const auto detail = registers::read_discrete_input(program_params::configuration_reg);
    // There is no fallback here, unlike the channel count above and the device configuration
    // below: unread, the field keeps its initial state.
    if (detail.is_number()) id.configuration = static_cast<int>(detail.number());
    id.configuration_read = detail.is_number();
    tell(identity_reads, system_settings::field(system_settings::F::configuration_device).label);
    const auto device = registers::read_discrete(program_params::configuration_device_reg);
    if (device.is_number())
        id.configuration_device = static_cast<int>(device.number());
    else
        id.configuration_device = config::configuration_device;
    id.configuration_device_read = device.is_number();
    tell(identity_reads, "Номера прибора");
    const Numbers numbers = read_numbers();
    id.second_computer = numbers.second_computer;
    id.primary_computer = numbers.primary_computer;
    tell(identity_reads, system_settings::field(system_settings::F::date_time).label);
    if (const auto clock = registers::read_words(system_settings::date_time_reg, 2)) {
        const auto seconds = static_cast<std::int32_t>(joined(*clock));
        // A negative count is no date, so the clock then stays unset, as it does when the read
        // fails.
        if (seconds >= 0) id.meter_clock = registers::date_text(seconds);
    }
}

// Who the meter is before its reads: its name as the connect gave it, the computer's time and
// the program.
Identity identity_named(std::string device_name) {
    Identity id;
    id.device_name = trimmed_name(device_name);
    id.pc_clock = now_iso();
    id.program = "gelt-monitor " GELT_VERSION;
    // The address the program is set to use; read replaces it later if the meter gives its own.
    id.address = config::device_num;
    const meter_connection::Line line = meter_connection::connected_line();
    id.port = line.port;
    id.baud = line.baud;
    return id;
}

}  // namespace

Identity read_identity(std::string device_name) {
    Identity id = identity_named(std::move(device_name));
    // The same five reads as in read, with a callback that does nothing.
    read_identity_into(id, [](int, const std::string&) {});
    return id;
}

// Reads in two passes, because the list of fields depends on values that are themselves fields.
// The result holds one value for each field of the final shape, in write order, including those
// that could not be read.
Configuration read(std::string device_name, const Progress& progress) {
    Configuration c;
    Identity& id = c.identity;
    id = identity_named(std::move(device_name));
    int done = 0;
    // Reports the count before raising it, so the first label comes with 0 done. The total is
    // passed on each call because it changes between the passes.
    const auto tell = [&](int total, const std::string& label) {
        if (progress) progress(done, total, label);
        ++done;
    };

    read_identity_into(id, tell);

    // The fields that decide the layouts, then everything the layouts call for.
    Shape shape;
    shape.channels = id.channels;
    shape.configuration_device = id.configuration_device;
    shape.configuration = id.configuration;
    std::map<std::string, Value> got;
    // A list of fields read in blocks (block_read.h): each run's fields are told as it goes out.
    const auto read_values = [&](const std::vector<const Field*>& list, int total) {
        // Items, results and list share one index; that is how a block's answer finds its field
        // again. Skipping an entry here would shift the values after it.
        std::vector<block_read::Item> items;
        for (const Field* f : list)
            items.push_back(
                {f->ref, f->words() == 1 ? block_read::Kind::words1 : block_read::Kind::words2});
        const auto results = block_read::read(items, [&](const block_read::Run& run) {
            for (const std::size_t i : run.items) tell(total, list[i]->label);
        });
        for (std::size_t i = 0; i < list.size(); ++i)
            got[list[i]->key()] = Value{*list[i], results[i].words};
    };
    std::vector<Field> deciding;
    // Every field that can decide a layout is among those of a shape with all of them known.
    Shape widest = shape;
    // The values set here merely have to be present; they are not sent and do not reach the
    // result. What is taken from this shape is its deciding fields.
    widest.time_mode = system_settings::user_switching;
    for (auto& pair : widest.pairs) pair = std::array<int, 2>{0, 1};
    for (auto& type : widest.slot_types) type = 0;
    for (const Field& f : fields_of(widest))
        if (decides_shape(f)) deciding.push_back(f);
    // A provisional total, since the full list is not known yet. With 12 deciding fields it is 17;
    // if the shape then turns out to have 200 fields, the total becomes 205 while the count goes
    // on.
    const int first_total = identity_reads + static_cast<int>(deciding.size());
    std::vector<const Field*> first;
    for (const Field& f : deciding) first.push_back(&f);
    read_values(first, first_total);

    Configuration decided;
    decided.identity = id;
    for (auto& [key, v] : got) decided.values.push_back(v);
    const Shape read_shape = shape_of(decided);
    const std::vector<Field> fields = fields_of(read_shape);
    const int total = identity_reads + static_cast<int>(fields.size());
    std::vector<const Field*> rest;
    std::set<std::string> asked;
    // Skips what the first pass has read and a key already queued, so a register listed twice
    // under one section is asked for once.
    for (const Field& f : fields)
        if (got.count(f.key()) == 0 && asked.insert(f.key()).second) rest.push_back(&f);
    read_values(rest, total);
    for (const Field& f : fields) {
        // The lookup cannot miss: a key of this list was read in the first pass or queued just
        // above. The value is copied, not moved, because a key may occur more than once in the
        // list.
        Value v = got.at(f.key());
        v.field = f;  // its flags as this shape has them
        c.values.push_back(std::move(v));
    }
    // The address register overrides the program's setting in the identity. Being a failed value,
    // an unanswered one leaves the earlier address in place.
    for (const Value& v : c.values)
        if (v.field.ref == system_settings::adress_settings_reg && !v.failed())
            id.address = (*v.words)[0];
    // Closes the count at total even if fewer labels were told, as happens when a repeated key was
    // read once.
    if (progress) progress(total, total, {});
    return c;
}

// ---------------------------------------------------------------------------------------
// Compare

std::string_view state_text(State state) {
    switch (state) {
        case State::equal:
            return "равно";
        case State::differs:
            return "различается";
        case State::only_first:
            return "только в первом";
        case State::only_second:
            return "только во втором";
        case State::failed:
            return "не прочитано";
    }
    return {};
}

// Rows come in the order of first, followed by what second has alone. With A=1, B=2 against B=3,
// C=4 the rows are A only_first, B differs, C only_second, and differences is 3. Values are
// matched by key and compared word for word, not by their texts.
Comparison compare(const Configuration& first, const Configuration& second) {
    Comparison result;
    std::map<std::string, const Value*> seconds;
    for (const Value& v : second.values) seconds[v.field.key()] = &v;
    std::set<std::string> matched;
    const auto add = [&](Row row) {
        // Failed rows count as differences too, so a total of zero means that the values of both
        // sides were read and agree.
        if (row.state != State::equal) ++result.differences;
        result.rows.push_back(std::move(row));
    };
    for (const Value& v : first.values) {
        Row row{v.field.section, v.field.label, v, std::nullopt, State::only_first};
        if (const auto it = seconds.find(v.field.key()); it != seconds.end()) {
            matched.insert(it->first);
            row.second = *it->second;
            // Must come before the comparison of words, which dereferences both sides. One unread
            // side is enough for failed, and two unread sides are not taken as equal.
            if (v.failed() || it->second->failed())
                row.state = State::failed;
            else
                row.state = *v.words == *it->second->words ? State::equal : State::differs;
        }
        add(std::move(row));
    }
    for (const Value& v : second.values)
        if (matched.count(v.field.key()) == 0)
            add(Row{v.field.section, v.field.label, std::nullopt, v, State::only_second});
    return result;
}

}  // namespace meter_config
