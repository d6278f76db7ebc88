#include "meter_config.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "calibration_map.h"
#include "config.h"
#include "device_clock_map.h"
#include "doser_map.h"
#include "frequency_list.h"
#include "option_list.h"
#include "parameters_fields.h"
#include "parameters_map.h"
#include "periphery_map.h"
#include "program_params_map.h"
#include "setting_lists.h"
#include "system_settings_map.h"

namespace meter_config {

// ---------------------------------------------------------------------------------------
// Fields and their texts

namespace {

struct CodecName {
    Codec codec;
    std::string_view name;
};
constexpr CodecName codec_names[] = {
    {Codec::whole8, "whole8"},   {Codec::whole16, "whole16"},
    {Codec::whole32, "whole32"}, {Codec::number, "number"},
    {Codec::choice, "choice"},   {Codec::choice_reversed, "choice_reversed"},
    {Codec::date, "date"},
};

std::uint32_t joined(const Words& w) {
    return (static_cast<std::uint32_t>(w.at(0)) << 16) | w.at(1);
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace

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

std::vector<int> Field::refs() const {
    std::vector<int> all;
    for (int i = 0; i < words(); ++i) all.push_back(ref + i);
    return all;
}

std::string Field::key() const {
    return section + '\n' + std::to_string(ref);
}

std::string text_of(const Field& field, const Words& words) {
    if (static_cast<int>(words.size()) != field.words()) return "?";
    switch (field.codec) {
        case Codec::whole8:
        case Codec::whole16:
            return std::to_string(words[0]);
        case Codec::whole32:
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

constexpr const char* system_section = "Сист. настр.";
constexpr const char* probe_section = "Параметры";
constexpr const char* weights_section = "Весовые коэффициенты";
constexpr const char* current_section = "Токовый выход";
constexpr const char* hart_section = "HART";
constexpr const char* doses_section = "Список доз";
constexpr const char* control_section = "Вход управления";

std::string numbered(const char* stem, int n) {
    return std::string(stem) + std::to_string(n);
}
std::string parameters_section(int k) {
    return numbered("Параметры, канал ", k);
}
std::string calibration_section(int k) {
    return numbered("Калибровка, канал ", k);
}
std::string slot_section(int slot) {
    return numbered("Универс. вых. №", slot);
}
std::string doser_section(int doser) {
    return numbered("Дозатор ", doser);
}

// Builds the list of fields section by section.
class Fields {
  public:
    void section(std::string name) { section_ = std::move(name); }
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
    void whole(const char* label, int ref, unsigned flags = 0) {
        add(label, ref, Codec::whole8, flags);
    }
    void number(const char* label, int ref, registers::Format format, unsigned flags = 0) {
        add(label, ref, Codec::number, flags).format = format;
    }
    void choice(const char* label, int ref, const option_list::OptionList& list,
                unsigned flags = 0) {
        add(label, ref, Codec::choice, flags).list = &list;
    }
    void reversed(const char* label, int ref, const option_list::OptionList& list) {
        add(label, ref, Codec::choice_reversed).list = &list;
    }
    std::vector<Field> take() { return std::move(fields_); }

  private:
    std::string section_;
    std::vector<Field> fields_;
};

// A channel-panel field as the parameters tab writes it.
void parameter(Fields& out, parameters::F id, int k, unsigned flags = 0) {
    const parameters::Field& f = parameters::field(id);
    const int ref = f.refs.at(static_cast<std::size_t>(k - 1));
    switch (f.write) {
        case parameters::Write::discrete:
            if (f.list != nullptr)
                out.choice(f.label, ref, *f.list, flags);
            else
                out.whole(f.label, ref, flags);
            return;
        case parameters::Write::discrete_16:
            out.add(f.label, ref, Codec::whole16, flags);
            return;
        case parameters::Write::discrete_32:
            out.add(f.label, ref, Codec::whole32, flags);
            return;
        case parameters::Write::entry:
            out.number(f.label, ref, f.format, flags);
            return;
        case parameters::Write::none:
            return;
    }
}

void system_fields(Fields& out, const Shape& shape) {
    using namespace system_settings;
    out.section(system_section);
    out.whole("RTS, мс", rts_settings_reg);
    out.choice("Конфигурация прибора", configuration_device_reg, configuration_device_list);
    out.reversed("Блокировка клавиатуры", block_keyboard_reg, block_keyboard_list);
    out.choice("Режим перевода", translation_mode_reg, translation_mode_list);
    // The switch dates are the meter's own in the other modes.
    if (shape.time_mode == user_switching) {
        out.add("На зимнее время", winter_time_reg, Codec::date);
        out.add("На летнее время", summer_time_reg, Codec::date);
    }
}

void channel_parameters(Fields& out, const Shape& shape, int k) {
    using namespace parameters;
    out.section(parameters_section(k));
    for (F id : order::pair) parameter(out, id, k);
    const auto& pair = shape.pairs.at(static_cast<std::size_t>(k - 1));
    // A pair with no layout of its own has no main settings to keep.
    if (const auto variant = pair ? variant_of({(*pair)[0], (*pair)[1]}) : std::nullopt) {
        const Order write = variants.at(static_cast<std::size_t>(*variant)).write;
        for (std::size_t i = 0; i < write.size(); ++i) {
            if (write[i] == F::pause) continue;
            const bool pause_next = i + 1 < write.size() && write[i + 1] == F::pause;
            parameter(out, write[i], k, pause_next ? pause_after : 0u);
        }
    }
    for (F id : order::signal_write) parameter(out, id, k);
    for (F id : order::filter_write) parameter(out, id, k);
    for (F id : order::processing_write) parameter(out, id, k);
}

void channel_calibration(Fields& out, int k) {
    const calibration::ChannelRegisters& r = calibration::registers_of(k);
    out.section(calibration_section(k));
    for (std::size_t e = 0; e < r.entry.size(); ++e)
        out.number(calibration::entry_labels.at(e), r.entry.at(e), registers::format_float5,
                   calibration);
    out.choice("Начальная частота", r.start_frequency, frequency::frequency_list());
    out.choice("Конечная частота", r.stop_frequency, frequency::frequency_list());
}

void weights(Fields& out) {
    out.section(weights_section);
    static constexpr const char* labels[] = {"Квес.1", "Квес.2", "Квес.3", "Квес.4"};
    for (std::size_t i = 0; i < calibration::weight_coef_regs.size(); ++i)
        out.number(labels[i], calibration::weight_coef_regs[i], registers::format_float7,
                   calibration);
}

// A slot's type, then the rows its type writes, in the tab's order.
void slot(Fields& out, const Shape& shape, int number) {
    using namespace periphery;
    const SlotRegisters& r = slot_registers[number - 1];
    out.section(slot_section(number));
    enum { off, logic, pulse, frequency, absent };
    const auto type = shape.slot_types.at(static_cast<std::size_t>(number - 1));
    // An absent module is what the meter reports, never a setting to give it.
    out.choice("Тип", r.type, type_list, type == absent ? record_only : 0u);
    const auto active_state = [&] {
        out.choice("Активное сост.", r.active_state, active_state_list);
    };
    const auto qvp = [&] { out.number("Qвп, м3/ч", r.qvp, registers::format_float3); };
    const auto qnp = [&] { out.number("Qнп, м3/ч", r.qnp, registers::format_float3); };
    const auto constant = [&] {
        out.number("Конст.\nпреобр.имп/м3", r.constant, registers::format_float5);
    };
    if (type == logic) {
        active_state();
        out.choice("Параметр", r.logic_parameter, exit_parameter_list);
    } else if (type == pulse) {
        out.whole("Длит. имп., мс", r.pulse_duration);
        active_state();
        out.choice("Параметр.", r.pulse_parameter, exit_parameter_impuls_list);
        qvp();
        out.number("Ки, м3/имп", r.ki, registers::format_float7);
    } else if (type == frequency) {
        active_state();
        out.choice("Параметр.", r.frequency_parameter, exit_parameter_frequency_list);
        out.number("Fmax, Гц", r.fmax, registers::format_float2);
        constant();
        qvp();
        qnp();
    }
}

void current_output_and_hart(Fields& out) {
    using namespace periphery;
    using registers::format_float3, registers::format_float5;
    out.section(current_section);
    out.choice("Параметр", current_exit1_parameter_reg, exit1_parameter_list);
    out.number("Qвп, м3/ч", current_exit1_qvp_reg, format_float3);
    out.number("Qнп, м3/ч", current_exit1_qnp_reg, format_float3);
    out.whole("Kфильтра", current_exit1_kfilter_reg);
    out.choice("Диапазон", current_exit1_range_reg, exit1_range_list);
    out.number("0, мА", mA0_reg, format_float5, calibration);
    out.number("4, мА", mA4_reg, format_float5, calibration);
    out.number("5, мА", mA5_reg, format_float5, calibration);
    out.number("20, мА", mA20_reg, format_float5, calibration);
    // The test mode is a state of the visit, not a setting: it is never restored.
    out.section(hart_section);
    out.whole("Короткий адрес HART", short_adress_reg);
    out.choice("Формирование тока", current_formulation_reg, current_formulation_list);
    out.number("Время устан-я тока, сек", time_current_reg, format_float3);
    out.number("Фиксированный ток, мА", fix_current_reg, format_float3);
    out.number("Qнижн. (для 4 мА), м3/ч", q_low_reg, format_float3);
    out.number("Qверх. (для 20 мА), м3/ч", q_high_reg, format_float3);
    out.number("Тестовый расход, м3/ч", test_consumption_reg, format_float3);
}

void dosing(Fields& out, const Shape& shape) {
    using namespace doser;
    out.section(doses_section);
    static constexpr const char* labels[] = {"Доза 1, м3", "Доза 2, м3", "Доза 3, м3",
                                             "Доза 4, м3"};
    for (std::size_t i = 0; i < current_dose_regs.size(); ++i)
        out.number(labels[i], current_dose_regs[i], registers::format_float3);
    out.section(control_section);
    out.reversed("Активный уровень", active_level_reg, active_level_list);
    out.add("Минимальная длительность", minimal_duration_reg, Codec::whole16);
    for (int d = 1; d <= shown_dosers(shape); ++d) {
        out.section(doser_section(d));
        out.choice("Выбор дозы", registers_of(d).choice, choice_dose_list);
        out.number("Значение дозы, м3", registers_of(d).value, registers::format_float3);
    }
}

// The meter's own address and speed: written last, the meter may answer the next request only
// at the new ones.
void communication_fields(Fields& out) {
    using namespace system_settings;
    out.section(system_section);
    out.whole("Адрес", adress_settings_reg, communication);
    out.choice("Скорость, бод", rate_settings_reg, rate_settings_list, communication);
}

}  // namespace

std::vector<Field> fields_of(const Shape& shape) {
    Fields out;
    system_fields(out, shape);
    out.section(probe_section);
    parameter(out, parameters::F::probe_voltage, 1);
    for (int k = 1; k <= parameters::shown_channels(shape); ++k) channel_parameters(out, shape, k);
    const auto sub_tabs = calibration::shown_sub_tabs(shape);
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
    if (!v.words || v.words->size() != 1) return std::nullopt;
    return (*v.words)[0];
}

}  // namespace

Shape shape_of(const Configuration& configuration) {
    Shape shape;
    shape.channels = configuration.identity.channels;
    shape.configuration_device = configuration.identity.configuration_device;
    shape.configuration = configuration.identity.configuration;
    std::map<std::string, const Value*> by_key;
    for (const Value& v : configuration.values) by_key[v.field.key()] = &v;
    const auto code = [&](const std::string& section, int ref) -> std::optional<int> {
        const auto it = by_key.find(section + '\n' + std::to_string(ref));
        return it == by_key.end() ? std::nullopt : code_in(*it->second);
    };
    for (int k = 1; k <= parameters::channel_count; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        const auto type = code(parameters_section(k), parameters::type_sensors_channel_regs[i]);
        const auto scheme = code(parameters_section(k), parameters::install_scheme_channel_regs[i]);
        if (type && scheme) shape.pairs[i] = std::array<int, 2>{*type, *scheme};
    }
    for (int s = 1; s <= periphery::slot_count; ++s)
        shape.slot_types[static_cast<std::size_t>(s - 1)] =
            code(slot_section(s), periphery::slot_registers[s - 1].type);
    shape.time_mode = code(system_section, system_settings::translation_mode_reg);
    return shape;
}

// ---------------------------------------------------------------------------------------
// Reading

// The fields that decide which others a meter has, read before them.
bool decides_shape(const Field& f) {
    if (f.ref == system_settings::translation_mode_reg) return true;
    for (int k = 0; k < parameters::channel_count; ++k)
        if (f.ref == parameters::type_sensors_channel_regs[static_cast<std::size_t>(k)] ||
            f.ref == parameters::install_scheme_channel_regs[static_cast<std::size_t>(k)])
            return true;
    for (const auto& slot : periphery::slot_registers)
        if (f.ref == slot.type) return true;
    return false;
}

namespace {

std::string now_iso() {
    return QDateTime::currentDateTime()
        .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
        .toString(Qt::ISODate)
        .toStdString();
}

}  // namespace

Configuration read(std::string device_name, const Progress& progress) {
    Configuration c;
    Identity& id = c.identity;
    id.device_name = trimmed_name(device_name);
    id.pc_clock = now_iso();
    id.program = "gelt-monitor " GELT_VERSION;
    id.address = config::device_num;
    int done = 0;
    const auto tell = [&](int total, const std::string& label) {
        if (progress) progress(done, total, label);
        ++done;
    };

    // Who the meter is: its channel count and configuration decide the sections shown.
    constexpr int identity_reads = 5;
    tell(identity_reads, "Количество каналов");
    const auto channels = registers::read_discrete_input(program_params::number_channel_reg);
    id.channels =
        channels.is_number() ? static_cast<int>(channels.number()) : config::number_channel.load();
    id.channels_read = channels.is_number();
    tell(identity_reads, "Конфигурация прибора");
    const auto detail = registers::read_discrete_input(program_params::configuration_reg);
    if (detail.is_number()) id.configuration = static_cast<int>(detail.number());
    id.configuration_read = detail.is_number();
    tell(identity_reads, "Конфигурация прибора");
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
    tell(identity_reads, "Дата/Время");
    if (const auto clock = registers::read_words(system_settings::date_time_reg, 2)) {
        const auto seconds = static_cast<std::int32_t>(joined(*clock));
        if (seconds >= 0) id.meter_clock = registers::date_text(seconds);
    }

    // The fields that decide the layouts, then everything the layouts call for.
    Shape shape;
    shape.channels = id.channels;
    shape.configuration_device = id.configuration_device;
    shape.configuration = id.configuration;
    std::map<std::string, Value> got;
    const auto read_value = [&](const Field& f, int total) {
        tell(total, f.label);
        got[f.key()] = Value{f, registers::read_words(f.ref, f.words())};
    };
    std::vector<Field> deciding;
    // Every field that can decide a layout is among those of a shape with all of them known.
    Shape widest = shape;
    widest.time_mode = system_settings::user_switching;
    for (auto& pair : widest.pairs) pair = std::array<int, 2>{0, 1};
    for (auto& type : widest.slot_types) type = 0;
    for (const Field& f : fields_of(widest))
        if (decides_shape(f)) deciding.push_back(f);
    const int first_total = identity_reads + static_cast<int>(deciding.size());
    for (const Field& f : deciding) read_value(f, first_total);

    Configuration decided;
    decided.identity = id;
    for (auto& [key, v] : got) decided.values.push_back(v);
    const Shape read_shape = shape_of(decided);
    const std::vector<Field> fields = fields_of(read_shape);
    const int total = identity_reads + static_cast<int>(fields.size());
    for (const Field& f : fields) {
        if (got.count(f.key()) == 0) read_value(f, total);
        Value v = got.at(f.key());
        v.field = f;  // its flags as this shape has them
        c.values.push_back(std::move(v));
    }
    for (const Value& v : c.values)
        if (v.field.ref == system_settings::adress_settings_reg && !v.failed())
            id.address = (*v.words)[0];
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

Comparison compare(const Configuration& first, const Configuration& second) {
    Comparison result;
    std::map<std::string, const Value*> seconds;
    for (const Value& v : second.values) seconds[v.field.key()] = &v;
    std::set<std::string> matched;
    const auto add = [&](Row row) {
        if (row.state != State::equal) ++result.differences;
        result.rows.push_back(std::move(row));
    };
    for (const Value& v : first.values) {
        Row row{v.field.section, v.field.label, v, std::nullopt, State::only_first};
        if (const auto it = seconds.find(v.field.key()); it != seconds.end()) {
            matched.insert(it->first);
            row.second = *it->second;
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
