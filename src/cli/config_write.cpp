// config write FILE: the writes that would give the meter a file's values, and with --yes
// the writes themselves, then the meter read again against the file.
#include "config_write.h"

#include <signal.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "change_log.h"
#include "common.h"
#include "wire.h"

namespace cli {

using meter_config::Configuration;

namespace {

// The options' additions to the default choice of the values to write.
config_write::Options options_of(const Arguments& a) {
    config_write::Options options;
    options.all = a.all;
    options.communication = a.include_communication;
    options.calibration = a.include_calibration;
    return options;
}

// What the writes' transactions did, step by step, while a write runs (one thread).
struct StepLog {
    int step = -1;
    std::vector<bool> sent;
    std::vector<bool> taken;
};
StepLog* step_log = nullptr;

int watched_call(const wire::Transaction& transaction) {
    if (interrupted != 0 && wire::cancellable())
        throw wire::Cancelled(wire::Cancelled::Cause::escape);
    const int result = transaction();
    if (step_log != nullptr && step_log->step >= 0) {
        const auto i = static_cast<std::size_t>(step_log->step);
        step_log->sent[i] = true;
        if (result == 0) step_log->taken[i] = true;
    }
    return result;
}

// Ctrl+C handled and every transaction watched, for the life of a write.
class WriteGuard {
  public:
    explicit WriteGuard(StepLog& log) {
        step_log = &log;
        wire::install(&watched_call);
    }
    ~WriteGuard() {
        wire::install(nullptr);
        step_log = nullptr;
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

  private:
    InterruptGuard interrupt_;
};

// The plan, one line per write (section, field, the meter's value, the file's), the values
// left out because the meter's value was not read first, and the count.
void show_plan(const config_write::Plan& plan, const meter_config::Comparison& before) {
    std::map<std::string, std::string> meter_text;
    for (const meter_config::Row& row : before.rows)
        if (row.second) meter_text[row.second->field.key()] = text_or_dash(row.first);
    for (const config_write::Step& s : plan.steps)
        out(row_of(s.field) + "\t" + meter_text[s.field.key()] + "\t" +
            cell(meter_config::text_of(s.field, s.words)));
    for (const meter_config::Field& f : plan.not_read)
        out("Не прочитано перед записью:\t" + row_of(f));
    out("К записи: " + std::to_string(plan.steps.size()));
}

// What the write did and what the meter holds after it.
void show_outcome(const config_write::Outcome& outcome, std::size_t planned) {
    out("Записано: " + std::to_string(outcome.report.written) + " из " + std::to_string(planned));
    for (const meter_config::Field& f : outcome.report.not_taken)
        out("Не принято прибором:\t" + row_of(f));
    if (outcome.report.communication_written) {
        out("Адрес или скорость прибора записаны: прибор отвечает уже по новым; "
            "повторное чтение не выполнялось");
        return;
    }
    for (const meter_config::Row& row : outcome.left) {
        if (row.state == meter_config::State::failed)
            out("Не прочитано после записи:\t" + row_of(row));
        else
            out("Различается после записи:\t" + row_of(row) + "\t" + text_or_dash(row.first) +
                "\t" + text_or_dash(row.second));
    }
    out("Осталось различий в записанных полях: " + std::to_string(outcome.left.size()));
}

// The plan written with Ctrl+C watched, then the meter read back. Ctrl+C ends it after the
// transaction under way, told as far as it got.
config_write::Outcome write_watched(const config_write::Plan& plan, const Configuration& file,
                                    const Connection& connection, Progress& progress) {
    const std::vector<config_write::Step>& steps = plan.steps;
    StepLog log;
    log.sent.assign(steps.size(), false);
    log.taken.assign(steps.size(), false);
    bool checking = false;
    const WriteGuard guard(log);
    const auto show = progress.of("Запись");
    config_write::Hooks hooks;
    hooks.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    hooks.progress = [&](int step, int total, const std::string& label) {
        log.step = step < total ? step : -1;
        show(step, total, label);
    };
    hooks.read_back = [&]() -> std::optional<Configuration> {
        checking = true;
        progress.clear();
        Configuration after =
            meter_config::read(connection.device_name(), progress.share_of("Проверка"));
        progress.clear();
        return after;
    };
    try {
        const wire::CancellableScope scope;
        return config_write::write(plan, file, hooks);
    } catch (const wire::Cancelled&) {
        progress.clear();
        int taken = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (log.taken[i])
                ++taken;
            else if (log.sent[i])
                out("Не принято прибором:\t" + row_of(steps[i].field));
        }
        std::string message =
            std::string(checking ? "Проверка после записи прервана" : "Запись прервана") +
            ": прибор принял " + std::to_string(taken) + " из " + std::to_string(steps.size());
        if (log.step >= 0)
            message += ", не отправлено начиная с «" +
                       where(steps[static_cast<std::size_t>(log.step)].field) + "»";
        throw Failure(message);
    }
}

}  // namespace

int config_write(const Arguments& a) {
    const meter_connection::Settings settings = settings_of(a);
    const Configuration file = load(a.files[0]);
    Progress progress;
    Connection connection;
    connection.open(settings, progress);
    const Configuration meter =
        meter_config::read(connection.device_name(), progress.share_of("Чтение конфигурации"));
    progress.clear();

    const meter_config::Comparison before = meter_config::compare(meter, file);
    const config_write::Selection selection = config_write::select(
        before, config_write::same_meter(meter.identity, file.identity), options_of(a));
    config_write::Plan plan;
    try {
        plan = config_write::plan(selection, meter, file);
    } catch (const config_write::PlanError& e) {
        // A value refused before a write is a line of the change log too; a dry run logs nothing.
        if (a.yes) config_write::log_refusal(e);
        throw Failure(std::string(e.what()) + "; ничего не отправлено");
    }
    show_plan(plan, before);
    const int left_out = plan.not_read.empty() ? done : differences;
    if (!a.yes) {
        note("ничего не отправлено: чтобы записать, добавьте --yes");
        return left_out;
    }
    if (plan.steps.empty()) return left_out;
    const config_write::Outcome outcome = write_watched(plan, file, connection, progress);
    progress.clear();
    show_outcome(outcome, plan.steps.size());
    return outcome.settled() ? done : differences;
}

}  // namespace cli
