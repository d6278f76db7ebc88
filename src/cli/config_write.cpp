// config write FILE: the writes that would give the meter a file's values, and with --yes
// the writes themselves, then the meter read again against the file.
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

// Whether the write takes a row: the default choice, or every value of the file with --all;
// the address and speed only with --include-comm and only where they differ, and calibration
// values of a meter of another name only with --include-calibration.
bool takes(const Arguments& a, const meter_config::Row& row, bool same_device_name) {
    if (!row.second || row.second->failed()) return false;
    const meter_config::Field& f = row.second->field;
    if (f.has(meter_config::record_only)) return false;
    if (f.has(meter_config::communication)) {
        // Only the one that changes: the meter answers at its new setting after it.
        if (!a.include_communication) return false;
        if (row.state != meter_config::State::differs &&
            row.state != meter_config::State::only_second)
            return false;
    }
    if (f.has(meter_config::calibration) && !same_device_name && !a.include_calibration)
        return false;
    if (a.all) return true;
    // The default choice, without the exclusions the options lifted.
    meter_config::Row plain = row;
    plain.second->field.flags &=
        ~static_cast<unsigned>(meter_config::communication | meter_config::calibration);
    return meter_config::chosen_by_default(plain, true);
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
        interrupted = 0;
        step_log = &log;
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;  // a second Ctrl+C ends the program at once
        ::sigaction(SIGINT, &action, &previous_);
        wire::install(&watched_call);
    }
    ~WriteGuard() {
        wire::install(nullptr);
        ::sigaction(SIGINT, &previous_, nullptr);
        step_log = nullptr;
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

  private:
    struct sigaction previous_ {};
};

}  // namespace

int config_write(const Arguments& a) {
    const meter_connection::Settings settings = settings_of(a);
    const Configuration file = load(a.files[0]);
    Progress progress;
    Connection connection;
    connection.open(settings, progress);
    const Configuration meter =
        meter_config::read(connection.device_name(), progress.of("Чтение конфигурации"));
    progress.clear();

    const bool same_device_name = meter_config::same_meter(meter.identity, file.identity);
    const meter_config::Comparison before = meter_config::compare(meter, file);
    std::vector<meter_config::Value> chosen;
    std::map<std::string, std::string> meter_text;
    for (const meter_config::Row& row : before.rows) {
        if (!takes(a, row, same_device_name)) continue;
        chosen.push_back(*row.second);
        meter_text[row.second->field.key()] = text_or_dash(row.first);
    }
    std::vector<meter_config::Step> steps;
    try {
        steps = meter_config::plan(chosen, meter);
    } catch (const meter_config::PlanError& e) {
        // A value refused before anything was sent is a line of the change log too.
        const meter_config::Field& f = e.field();
        std::string value = "—";
        for (const meter_config::Value& v : chosen)
            if (v.field.key() == f.key()) value = v.text();
        const std::string prefix = f.section + " / " + f.label + ": ";
        const std::string why = e.what();
        change_log::refused(f.section, f.label, f.ref, value,
                            why.rfind(prefix, 0) == 0 ? why.substr(prefix.size()) : why);
        throw Failure(why + "; ничего не отправлено");
    }
    for (const meter_config::Step& s : steps)
        out(row_of(s.field) + "\t" + meter_text[s.field.key()] + "\t" +
            cell(meter_config::text_of(s.field, s.words)));
    out("К записи: " + std::to_string(steps.size()));
    if (!a.yes) {
        note("ничего не отправлено: чтобы записать, добавьте --yes");
        return done;
    }
    if (steps.empty()) return done;

    StepLog log;
    log.sent.assign(steps.size(), false);
    log.taken.assign(steps.size(), false);
    meter_config::WriteReport report;
    {
        const WriteGuard guard(log);
        const auto show = progress.of("Запись");
        try {
            const wire::CancellableScope scope;
            report = meter_config::write(
                steps, [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
                [&](int step, int total, const std::string& label) {
                    log.step = step < total ? step : -1;
                    show(step, total, label);
                });
        } catch (const wire::Cancelled&) {
            progress.clear();
            int taken = 0;
            for (std::size_t i = 0; i < steps.size(); ++i) {
                if (log.taken[i]) {
                    ++taken;
                } else if (log.sent[i]) {
                    out("Не принято прибором:\t" + row_of(steps[i].field));
                }
            }
            std::string message = "Запись прервана: прибор принял " + std::to_string(taken) +
                                  " из " + std::to_string(steps.size());
            if (log.step >= 0)
                message += ", не отправлено начиная с «" +
                           where(steps[static_cast<std::size_t>(log.step)].field) + "»";
            throw Failure(message);
        }
    }
    progress.clear();
    out("Записано: " + std::to_string(report.written) + " из " + std::to_string(steps.size()));
    for (const meter_config::Field& f : report.not_taken) out("Не принято прибором:\t" + row_of(f));
    if (report.communication_written) {
        out("Адрес или скорость прибора записаны: прибор отвечает уже по новым; "
            "повторное чтение не выполнялось");
        return report.not_taken.empty() ? done : differences;
    }

    // What the meter holds now, against the file, in the fields written.
    const Configuration after =
        meter_config::read(connection.device_name(), progress.of("Проверка"));
    progress.clear();
    std::set<std::string> written;
    for (const meter_config::Step& s : steps) written.insert(s.field.key());
    int left = 0;
    for (const meter_config::Row& row : meter_config::compare(after, file).rows) {
        const meter_config::Field& f = row.first ? row.first->field : row.second->field;
        if (row.state != meter_config::State::equal && written.count(f.key()) != 0) {
            ++left;
            out("Различается после записи:\t" + row_of(row) + "\t" + text_or_dash(row.first) +
                "\t" + text_or_dash(row.second));
        }
    }
    out("Осталось различий в записанных полях: " + std::to_string(left));
    return report.not_taken.empty() && left == 0 ? done : differences;
}

}  // namespace cli
