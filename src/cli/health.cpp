// health [--seconds N] [--zero] [--reference FILE] [--save-reference FILE] [--json]: each
// shown channel's health over a window of rounds, and the verdict, as the tab "Диагностика"
// judges them. Only reads.
#include <signal.h>

#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <optional>

#include "archive_export.h"
#include "common.h"
#include "diagnostics.h"
#include "meter_shape.h"

namespace cli {

namespace {

using diagnostics::State;

std::string channel_text(int channel) {
    return channel == 0 ? std::string("все") : std::to_string(channel);
}

// The letter follows in parentheses only when the state has one, so no empty pair of brackets is
// printed.
std::string state_cell(State s) {
    const QString letter = diagnostics::state_letter(s);
    return diagnostics::state_text(s).toStdString() +
           (letter.isEmpty() ? std::string() : " (" + letter.toStdString() + ")");
}

std::string number(double v, int decimals) {
    return QString::number(v, 'f', decimals).toStdString();
}

// Null keeps a figure that was not obtained apart from a real 0.
QJsonValue optional_number(const std::optional<double>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// What one run gathered, filled by health() and then read by one of the two printers. The optional
// members stay empty when their option was not given; zero_dt_limit means something only when zero
// is set, and reference_file only when compared is.
struct Run {
    meter_config::Identity identity;
    int seconds = 0;
    int rounds = 0;
    diagnostics::Verdict verdict;
    std::optional<std::vector<diagnostics::ZeroRow>> zero;
    double zero_dt_limit = 0;  // µs, |dT| at rest
    std::string reference_file;
    std::optional<diagnostics::Compared> compared;
};

// The root's "zero" and "reference" keys are present in every output, null when not asked for, but
// the reference and drift keys of a row appear only after a comparison. A script has to allow for
// both.
QJsonObject json_of(const Run& run) {
    const meter_config::Identity& id = run.identity;
    QJsonArray rows;
    for (const diagnostics::Row& r : run.verdict.rows) {
        QJsonObject o{{"channel", r.channel},
                      {"check", QString::fromStdString(r.check)},
                      {"figure", r.figure},
                      {"limit", r.limit},
                      {"state", state_json(r.state)},
                      {"why", r.why},
                      {"value", optional_number(r.value)},
                      {"information", r.information}};
        if (run.compared) {
            o.insert("reference", optional_number(r.reference));
            o.insert("drift_pct", optional_number(r.drift_pct));
            o.insert("drift_state", state_json(r.drift_state));
        }
        rows.append(o);
    }
    QJsonArray setting;
    // These are positions in the verdict's rows. The loop above appends every row in order and
    // skips none, so the same numbers index the "rows" array of the output; filtering rows there
    // would break them.
    for (const int i : run.verdict.setting) setting.append(i);
    QJsonObject verdict = state_json(run.verdict.state);
    verdict.insert("setting", setting);
    QJsonObject root{{"format", "gelt-cli-health"},
                     {"version", 1},
                     {"program", QString::fromStdString(id.program)},
                     {"time", QString::fromStdString(id.pc_clock)},
                     {"device", device_json(id)},
                     {"seconds", run.seconds},
                     {"rounds", run.rounds},
                     {"verdict", verdict},
                     {"rows", rows}};
    if (run.zero) {
        QJsonArray zero;
        for (const diagnostics::ZeroRow& z : *run.zero)
            zero.append(QJsonObject{{"channel", z.channel},
                                    {"dt_mean", z.dt_mean},
                                    {"dt_sigma", z.dt_sigma},
                                    {"flow_mean", z.flow_mean},
                                    {"flow_sigma", z.flow_sigma},
                                    {"zero_offset", optional_number(z.zero_offset)},
                                    {"cutoff", optional_number(z.cutoff)},
                                    {"state", state_json(z.state)},
                                    {"why", z.why}});
        root.insert("zero", zero);
    } else {
        root.insert("zero", QJsonValue::Null);
    }
    if (run.compared)
        root.insert("reference", QJsonObject{{"file", QString::fromStdString(run.reference_file)},
                                             {"other_meter", run.compared->other_meter},
                                             {"compared", run.compared->compared}});
    else
        root.insert("reference", QJsonValue::Null);
    return root;
}

// Tab-separated lines for a person or a script: a row has six columns, eight when a reference was
// compared.
void print_lines(const Run& run) {
    for (const diagnostics::Row& r : run.verdict.rows) {
        std::string line = channel_text(r.channel) + "\t" + cell(r.check) + "\t" +
                           cell(r.figure.toStdString()) + "\t" + cell(r.limit.toStdString()) +
                           "\t" +
                           (r.information ? std::string("информация") : state_cell(r.state)) +
                           "\t" + cell(r.why.toStdString());
        // A missing reference or drift still prints a dash, so the number of columns is the same
        // in every row of one run.
        if (run.compared) {
            line += "\t";
            if (r.reference) {
                line += "эталон ";
                line += QString::number(*r.reference).toStdString();
            } else {
                line += "—";
            }
            line += "\t";
            if (r.drift_pct) {
                line += "дрейф ";
                line += number(*r.drift_pct, 2);
                line += " %";
                // The drift's state is added only when it is not normal; a normal drift shows the
                // percentage alone.
                if (r.drift_state != State::normal) {
                    line += " ";
                    line += state_cell(r.drift_state);
                }
            } else {
                line += "—";
            }
        }
        out(line);
    }
    // A zero-check line keeps the six columns of the rows above: channel, check, figures, limits,
    // state, reason.
    if (run.zero)
        for (const diagnostics::ZeroRow& z : *run.zero)
            out(std::to_string(z.channel) + "\tПроверка нуля\tdT " + number(z.dt_mean, 5) +
                " мкс (σ " + number(z.dt_sigma, 5) + "), расход " + number(z.flow_mean, 3) +
                " м3/ч (σ " + number(z.flow_sigma, 3) + ")\t|dT| ≤ " +
                number(run.zero_dt_limit, 5) + " мкс (смещение нуля " +
                (z.zero_offset ? number(*z.zero_offset, 5) : std::string("—")) + "), отсечка " +
                (z.cutoff ? number(*z.cutoff, 3) : std::string("—")) + " м3/ч\t" +
                (z.state == State::normal ? std::string("Норма") : state_cell(z.state)) + "\t" +
                cell(z.why.toStdString()));
    std::string setting;
    for (const int i : run.verdict.setting) {
        // at() throws on an index outside the rows instead of reading past their end.
        const diagnostics::Row& r = run.verdict.rows.at(static_cast<std::size_t>(i));
        // The rows that set the verdict are joined with semicolons, and channel 0 gets no prefix:
        // check A of channel 2 and check B of channel 0 give "канал 2: A; B".
        if (!setting.empty()) setting += "; ";
        setting += (r.channel == 0 ? std::string() : "канал " + std::to_string(r.channel) + ": ") +
                   r.check;
    }
    out("Итог\t" + state_cell(run.verdict.state) + "\t" + setting +
        "\tопросов: " + std::to_string(run.rounds));
}

}  // namespace

int health(const Arguments& a) {
    const auto seconds = static_cast<int>(whole(a, "--seconds"));
    const meter_connection::Settings settings = settings_of(a);
    // Files first: a reference that cannot be taken ends the command before the port opens.
    std::optional<diagnostics::Reference> reference;
    if (!a.reference.empty()) {
        try {
            reference = diagnostics::load_reference(a.reference);
        } catch (const std::runtime_error& e) {
            throw Failure(e.what());
        }
    }
    Progress progress;
    Connection connection;
    connection.open(settings, progress);
    Run run;
    run.seconds = seconds;
    run.identity = meter_config::read_identity(connection.device_name());
    diagnostics::Limits limits;
    // The length asked for, not the time spent: after Ctrl+C it stays the same, and only the
    // number of rounds shows that the window was cut short.
    limits.window_s = seconds;

    std::vector<diagnostics::Round> window;
    {
        const InterruptGuard guard;  // Ctrl+C ends the window early: what was read is judged
        // Chosen once before the loop, so every round of the window reads the same channels.
        const std::vector<int> channels = diagnostics::shown_channels(meter_shape::current());
        // A steady clock, so that setting the PC's time during the poll neither stretches nor cuts
        // the window.
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        // The condition is tested after a round, so the window holds at least one, even if Ctrl+C
        // comes at once. A round under way is finished: with 10 s asked and rounds of 3 s, they
        // start at 0, 3, 6 and 9 s and the poll ends at about 12 s.
        do {
            const auto passed = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - start);
            progress.show("Опрос " + std::to_string(passed.count()) + " с из " +
                          std::to_string(seconds) + ", опросов: " + std::to_string(window.size()));
            window.push_back(diagnostics::read_round(channels));
        } while (std::chrono::steady_clock::now() < end && interrupted == 0);
        progress.clear();
        if (interrupted != 0)
            note("опрос прерван: оценка по " + std::to_string(window.size()) + " опросам");
    }
    run.rounds = static_cast<int>(window.size());
    run.verdict = diagnostics::judge(window, limits);
    // The zero check works on the rounds already read; the meter is not polled a second time.
    if (a.zero) {
        run.zero = diagnostics::zero_check(window, limits);
        run.zero_dt_limit = limits.zero_dt_m_us;
    }
    // Has to come before the printing, since both printers show the reference and drift of a row
    // only when compared is set.
    if (reference) {
        run.reference_file = a.reference;
        run.compared = diagnostics::compare(run.verdict, *reference, run.identity, limits);
        if (run.compared->other_meter)
            note("эталон " + a.reference + " снят с другого прибора (" +
                 reference->identity.device_name + " " +
                 meter_config::numbers_text(reference->identity) +
                 "): значения показаны для сведения, дрейф не оценивается");
    }
    // Written after the old reference was loaded and compared, so both options may name one file:
    // the run is compared with its former content and then replaces it. A failed save throws
    // before the results are printed.
    if (!a.save_reference.empty()) {
        try {
            archive_export::replace_file(
                a.save_reference,
                diagnostics::reference_text(diagnostics::reference_of(run.verdict, run.identity)));
        } catch (const std::exception& e) {
            throw Failure("Ошибка сохранения файла: " + std::string(e.what()));
        }
    }
    if (a.json)
        out_json(json_of(run));
    else
        print_lines(run);
    const State s = run.verdict.state;
    // Only the verdict's state is looked at here. Maintenance counts as done like normal, and any
    // other state returns differences; the state of a zero row or of a drift is not tested on its
    // own.
    return s == State::normal || s == State::maintenance ? done : differences;
}

}  // namespace cli
