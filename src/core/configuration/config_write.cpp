/*
 * Turns a comparison of the meter with a file into register writes in stages: select sorts the
 * rows into values to write and fields left out, plan checks and orders the chosen values, and
 * write sends them and compares the result. No write goes out before plan has accepted the whole
 * selection, because it throws on the first bad value and returns no steps. Field::key ties a
 * value to its field through the stages, so a step may carry other flags than the file's value
 * did. The left-out fields pass unchanged from Selection through Plan to Outcome, where settled()
 * looks at them.
 */
#include "config_write.h"

#include <QStringList>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "change_log.h"
#include "option_list.h"
#include "registers.h"
#include "system_settings_map.h"
#include "write_progress.h"

namespace config_write {

using meter_config::Codec;
using meter_config::State;

// ---------------------------------------------------------------------------------------
// Which values

namespace {

// A failed row does not count as differing: with one side unread nothing is known about a
// difference. Such rows are left to not_read_first.
bool differs(const Row& row) {
    return row.state == State::differs || row.state == State::only_second;
}

}  // namespace

bool same_meter(const meter_config::Identity& a, const meter_config::Identity& b) {
    return meter_config::same_meter(a, b);
}

bool can_take(const Row& row) {
    return row.second && !row.second->failed() && !row.second->field.has(meter_config::record_only);
}

// The order of the tests is the rule. Communication is settled first and returns at once, so
// options.all cannot pull in an address or speed that is equal or unread; calibration is only
// barred here and still has to pass the last line.
bool takes(const Row& row, bool same_meter, const Options& options) {
    if (!can_take(row)) return false;
    const Field& f = row.second->field;
    // Only the one that changes: after it the meter answers at its new setting.
    if (f.has(meter_config::communication)) return options.communication && differs(row);
    if (f.has(meter_config::calibration) && !same_meter && !options.calibration) return false;
    return options.all || differs(row);
}

// Works by asking takes again with the state replaced by differs, so both answers follow one rule.
// A true result implies that row.second is set and was read, since can_take is tested inside
// takes; both select functions dereference it on that ground.
bool not_read_first(const Row& row, bool same_meter, const Options& options) {
    if (row.state != State::failed || !row.first || !row.first->failed()) return false;
    if (takes(row, same_meter, options)) return false;  // written all the same (--all)
    Row known = row;
    known.state = State::differs;
    return takes(known, same_meter, options);
}

Selection select(const Comparison& comparison, bool same_meter, const Options& options) {
    Selection s;
    for (const Row& row : comparison.rows) {
        if (takes(row, same_meter, options))
            s.chosen.push_back(*row.second);
        else if (not_read_first(row, same_meter, options))
            s.not_read.push_back(row.second->field);
    }
    return s;
}

// The ticked values are not filtered here; one that cannot be written is refused later by plan.
// Unread rows are judged with the default options, so an address or speed is not listed among
// them.
Selection select(const Comparison& comparison, bool same_meter, std::vector<Value> ticked) {
    Selection s;
    std::set<std::string> keys;
    // The keys are copied out before ticked is moved into the selection; after the move the vector
    // can no longer be relied on.
    for (const Value& v : ticked) keys.insert(v.field.key());
    s.chosen = std::move(ticked);
    for (const Row& row : comparison.rows)
        if (not_read_first(row, same_meter) && keys.count(row.second->field.key()) == 0)
            s.not_read.push_back(row.second->field);
    return s;
}

// ---------------------------------------------------------------------------------------
// The plan

PlanError::PlanError(const Field& field, const std::string& reason, std::string value)
    : std::runtime_error(field.section + " / " + field.label + ": " + reason),
      field_(field),
      reason_(reason),
      value_(std::move(value)) {}

void log_refusal(const PlanError& error) {
    const Field& f = error.field();
    change_log::refused(f.section, f.label, f.ref, error.value(), error.reason());
}

namespace {

// High word first: {1, 2} gives 65538. A single word makes at(1) throw std::out_of_range, so
// callers check the count beforehand.
std::uint32_t joined(const Words& w) {
    return (static_cast<std::uint32_t>(w.at(0)) << 16) | w.at(1);
}

// Why a value's words cannot go back into its register as they are; empty when they can.
std::string unfit(const Value& v) {
    const Field& f = v.field;
    // This test and the size test below must stay first: the rest dereferences the words and
    // indexes them without further checks.
    if (v.failed()) return "значение не было прочитано";
    const Words& w = *v.words;
    if (static_cast<int>(w.size()) != f.words()) return "неверное число регистров";
    if (f.has(meter_config::record_only)) return "не записывается";
    switch (f.codec) {
        case Codec::whole8:
            return w[0] <= 0xFF ? "" : "значение " + std::to_string(w[0]) + " больше 255";
        case Codec::whole16:
        case Codec::whole32:
            return {};
        case Codec::number:
            try {
                // Called for its exception alone, the result is dropped. The words are taken as an
                // IEEE float: {0x4148, 0x0000} is 12.5.
                registers::to_entry(static_cast<double>(std::bit_cast<float>(joined(w))));
            } catch (const registers::ConversionError&) {
                return "значение " + meter_config::text_of(f, w) + " не число";
            }
            return {};
        case Codec::choice:
            // Codes are positions from zero, so a list of 4 entries takes 0 to 3 and refuses 4. A
            // field without a list refuses any code.
            return f.list != nullptr && w[0] < f.list->size()
                       ? ""
                       : "код " + std::to_string(w[0]) + " вне списка";
        case Codec::choice_reversed:
            return w[0] <= 1 ? "" : "код " + std::to_string(w[0]) + " вне списка";
        case Codec::date:
            // The date is a signed 32-bit count, so a first word of 0x8000 or more makes it
            // negative and is refused.
            return static_cast<std::int32_t>(joined(w)) >= 0 ? "" : "дата недопустима";
    }
    return {};
}

// What decides the shape the rest of the writes are laid out for: written first.
bool decides(const Field& f) {
    return meter_config::decides_shape(f) || f.ref == system_settings::configuration_device_reg;
}

// The fields of the meter once the file is written, in the order they go out.
std::vector<Field> write_order(const Configuration& meter, const Configuration& file) {
    // The layout comes from the file because the meter will have it once the deciding values are
    // written; the channel count must come from the meter, or the list could hold channels it does
    // not have.
    meter_config::Shape shape = meter_config::shape_of(file);
    shape.channels = meter.identity.channels;  // a count no write changes
    std::vector<Field> order = meter_config::fields_of(shape);
    // The partition has to be stable: inside both groups the order of fields_of is the write
    // order, and the address and speed stand at its end.
    std::stable_partition(order.begin(), order.end(), decides);
    return order;
}

}  // namespace

Plan plan(const Selection& selection, const Configuration& meter, const Configuration& file) {
    const std::vector<Field> order = write_order(meter, file);
    std::map<std::string, std::size_t> rank;
    // A key that occurs twice in the order keeps its last position.
    for (std::size_t i = 0; i < order.size(); ++i) rank[order[i].key()] = i;
    std::vector<std::pair<std::size_t, Step>> ranked;
    bool communication = false;
    for (const Value& v : selection.chosen) {
        const auto it = rank.find(v.field.key());
        const std::string text = v.failed() ? std::string("—") : v.text();
        if (it == rank.end()) throw PlanError(v.field, "поля нет в конфигурации прибора", text);
        Value own = v;
        // Done before unfit, so that the codec, list and flags checked are those of the new shape.
        // A slot type the file gives as absent, for instance, is record_only there and gets
        // refused.
        own.field = order[it->second];  // the field as the meter's new shape has it
        if (const std::string why = unfit(own); !why.empty()) throw PlanError(own.field, why, text);
        if (own.field.has(meter_config::communication) && communication)
            throw PlanError(own.field,
                            "адрес и скорость записываются по одному: после первого прибор "
                            "отвечает уже по новому",
                            text);
        communication = communication || own.field.has(meter_config::communication);
        // The words can be dereferenced because unfit has already refused a value that was not
        // read.
        ranked.emplace_back(it->second, Step{own.field, *own.words});
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Plan p;
    for (auto& [r, step] : ranked) p.steps.push_back(std::move(step));
    p.not_read = selection.not_read;
    return p;
}

// ---------------------------------------------------------------------------------------
// The write

namespace {

constexpr std::chrono::milliseconds layout_pause{2000};

void send_one(const Step& s) {
    const Field& f = s.field;
    // One-word fields skip joined, which would throw on the missing second word.
    const std::uint32_t bits = f.words() == 2 ? joined(s.words) : 0;
    const auto echo = f.has(meter_config::communication) ? registers::Echo::may_be_lost
                                                         : registers::Echo::required;
    switch (f.codec) {
        case Codec::whole8:
        case Codec::choice:
        case Codec::choice_reversed:
            registers::write_discrete(s.words[0], f.ref, echo);
            return;
        case Codec::whole16:
            registers::write_discrete_16(s.words[0], f.ref);
            return;
        case Codec::whole32:
        case Codec::date:
            registers::write_discrete_32(static_cast<std::int32_t>(bits), f.ref);
            return;
        case Codec::number:
            registers::write_entry(static_cast<double>(std::bit_cast<float>(bits)), f.ref);
            return;
    }
}

}  // namespace

// Only WriteError is caught, inside the loop, so one refused register does not stop the others;
// other exceptions leave the function and the partial report is lost with them.
Report send(const std::vector<Step>& steps, const Pause& pause,
            const meter_config::Progress& progress) {
    Report report;
    QStringList labels;
    for (const Step& s : steps) labels.push_back(QString::fromStdString(s.field.label));
    const write_progress::Sequence sequence(labels);
    const int total = static_cast<int>(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        // The index equals the number of steps already dealt with, so the first call reports 0 of
        // total.
        if (progress) progress(static_cast<int>(i), total, s.field.label);
        try {
            send_one(s);
            ++report.written;
            if (s.field.has(meter_config::communication)) report.communication_written = true;
        } catch (const registers::WriteError&) {
            report.not_taken.push_back(s.field);
        }
        // The pause is meant for the writes that follow in the same section, so it is skipped
        // after the last of them. It is made even when the write was refused.
        const bool more_in_section =
            i + 1 < steps.size() && steps[i + 1].field.section == s.field.section;
        if (s.field.has(meter_config::pause_after) && more_in_section && pause) pause(layout_pause);
    }
    if (progress) progress(total, total, {});
    return report;
}

Outcome write(const Plan& plan, const Configuration& file, const Hooks& hooks) {
    Outcome outcome;
    outcome.not_read = plan.not_read;
    outcome.report = send(plan.steps, hooks.pause, hooks.progress);
    // The link still speaks the old address and speed: a read now would only fail.
    if (outcome.report.communication_written || !hooks.read_back) return outcome;
    outcome.after = hooks.read_back();
    if (!outcome.after) return outcome;
    std::set<std::string> written;
    for (const Step& s : plan.steps) written.insert(s.field.key());
    // The range expression keeps the whole temporary comparison alive for the loop, which is why
    // its rows can be moved out. Here first is the meter after the writes and second is the file.
    for (Row& row : meter_config::compare(*outcome.after, file).rows) {
        const Field& f = row.second ? row.second->field : row.first->field;
        // Rows outside the plan are ignored, even when they differ: they were not part of this
        // write. A written value that could not be read back has state failed and is kept as left.
        if (row.state != State::equal && written.count(f.key()) != 0)
            outcome.left.push_back(std::move(row));
    }
    return outcome;
}

}  // namespace config_write
