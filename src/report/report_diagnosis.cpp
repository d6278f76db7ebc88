/*
 * Turns the outcome of a diagnostics run into the sentences and tables a report prints, and makes
 * such an outcome from one reading of the meter. The formatting half judges nothing itself:
 * states, figures and reasons arrive ready in the verdict, and it decides only their wording,
 * their order and what to leave out. The reading half takes a single round, judges it against the
 * limits and then, given a reference, compares the verdict with it. What it returns can go
 * straight into the formatting half.
 */
#include "report_diagnosis.h"

#include <QDateTime>

#include "meter_shape.h"

namespace report {

namespace {

QString channel_text(int channel) {
    return channel == 0 ? QStringLiteral("все") : QString::number(channel);
}

// A missing value becomes a dash, not an empty string or 0, so it can't be taken for a measured
// zero; 1.23456 with 3 decimals gives 1.235.
QString number_text(const std::optional<double>& v, int decimals) {
    return v ? QString::number(*v, 'f', decimals) : QStringLiteral("—");
}

QString state_cell(diagnostics::State state, const QString& why) {
    const QString word = diagnostics::state_text(state);
    return why.isEmpty() ? word : word + QStringLiteral(": ") + why;
}

QString row_name(const diagnostics::Row& r) {
    return (r.channel == 0 ? QStringLiteral("все каналы")
                           : QStringLiteral("канал %1").arg(r.channel)) +
           QStringLiteral(", ") + QString::fromStdString(r.check);
}

}  // namespace

// Parts come back in print order: verdict, the rows that set it, reference, table of checks, zero
// check. Without a diagnosis the result is one sentence, never an empty list.
std::vector<DiagnosisPart> diagnosis_parts(const std::optional<Diagnosis>& diagnosis) {
    std::vector<DiagnosisPart> parts;
    if (!diagnosis) {
        parts.push_back({.line = QStringLiteral("Диагностика не проводилась.")});
        return parts;
    }
    const Diagnosis& d = *diagnosis;
    const diagnostics::Verdict& v = d.verdict;

    QString verdict = QStringLiteral("Заключение: ") + diagnostics::state_text(v.state);
    const QString letter = diagnostics::state_letter(v.state);
    if (!letter.isEmpty()) verdict += QStringLiteral(" (") + letter + QStringLiteral(")");
    verdict += QStringLiteral(". Окно усреднения %1 с, циклов: %2.")
                   .arg(QString::number(d.window_s, 'g', 6))
                   .arg(d.rounds);
    parts.push_back({.line = verdict});
    if (v.state != diagnostics::State::normal) {
        QStringList setting;
        // `setting` holds indices into `v.rows`; one outside the table is skipped, so with 3 rows
        // only 0 to 2 are named. The sign is tested before the cast, which would turn -1 into a
        // huge index.
        for (const int i : v.setting)
            if (i >= 0 && i < static_cast<int>(v.rows.size()))
                setting << row_name(v.rows[static_cast<std::size_t>(i)]);
        if (!setting.isEmpty())
            parts.push_back({.line = QStringLiteral("Его определяют: ") +
                                     setting.join(QStringLiteral("; ")) + QStringLiteral(".")});
    }

    if (d.reference) {
        // All three values go in one arg() call, so a "%2" inside the file name stays as text;
        // chained calls would substitute into it.
        QString line = QStringLiteral("Эталон: %1, снят %2 с прибора %3.")
                           .arg(d.reference_file, QString::fromStdString(d.reference->made),
                                QString::fromStdString(
                                    meter_config::trimmed_name(d.reference->identity.device_name)));
        if (d.other_meter)
            line += QStringLiteral(
                " Эталон другого прибора: дрейф показывает отличия двух "
                "приборов.");
        parts.push_back({.line = line});
    }

    if (v.rows.empty()) {
        parts.push_back({.line = QStringLiteral("Проверок нет: в окне нет прочитанных значений.")});
    } else {
        DiagnosisPart table;
        table.header = {QStringLiteral("Канал"), QStringLiteral("Проверка"),
                        QStringLiteral("Значение"), QStringLiteral("Предел")};
        // Header, widths and cells all depend on `d.reference` and must change together: 7 columns
        // with a reference, 5 without. Either set of widths adds up to 100.
        if (d.reference) table.header << QStringLiteral("Эталон") << QStringLiteral("Дрейф, %");
        table.header << QStringLiteral("Состояние");
        table.widths = d.reference ? std::vector<double>{7, 20, 17, 16, 9, 8, 23}
                                   : std::vector<double>{7, 23, 20, 20, 30};
        for (const diagnostics::Row& r : v.rows) {
            QStringList cells{channel_text(r.channel), QString::fromStdString(r.check), r.figure,
                              r.limit};
            if (d.reference) cells << number_text(r.reference, 3) << number_text(r.drift_pct, 2);
            cells << state_cell(r.state, r.why);
            table.rows.push_back(cells);
        }
        parts.push_back(table);
    }

    if (d.zero) {
        DiagnosisPart zero{.subheading = QStringLiteral("Проверка нуля")};
        zero.header = {QStringLiteral("Канал"),           QStringLiteral("dT ср., мкс"),
                       QStringLiteral("σ dT, мкс"),       QStringLiteral("Расход ср., м3/ч"),
                       QStringLiteral("σ расхода, м3/ч"), QStringLiteral("Состояние")};
        zero.widths = {8, 15, 15, 16, 16, 30};
        for (const diagnostics::ZeroRow& z : *d.zero)
            zero.rows.push_back(
                {channel_text(z.channel), QString::number(z.dt_mean, 'g', 6),
                 QString::number(z.dt_sigma, 'g', 6), QString::number(z.flow_mean, 'g', 6),
                 QString::number(z.flow_sigma, 'g', 6), state_cell(z.state, z.why)});
        // A zero check that was made but gave no rows still gets its subheading, with this
        // sentence in place of a header over nothing; one not made adds no part.
        if (zero.rows.empty()) zero.line = QStringLiteral("Проведена, строк нет.");
        if (zero.rows.empty()) zero.header.clear();
        parts.push_back(zero);
    }
    return parts;
}

Diagnosis read_diagnosis(const diagnostics::Limits& limits,
                         const std::optional<diagnostics::Reference>& reference,
                         const QString& reference_file, const meter_config::Identity& meter) {
    Diagnosis d;
    diagnostics::Round round = diagnostics::read_round(meter_shape::current());
    round.ms = QDateTime::currentMSecsSinceEpoch();
    // The window is this one round, hence a count of 1 and a length of 0 s, printed as such in the
    // verdict line.
    const std::vector<diagnostics::Round> window{round};
    d.verdict = diagnostics::judge(window, limits);
    d.rounds = window.size();
    d.window_s = 0;
    if (reference) {
        d.reference = reference;
        d.reference_file = reference_file;
        // compare() stands left of || so that it runs every time; with the operands swapped, a
        // differing identity would skip it. Either test alone is enough to mark the reference as
        // another meter's.
        d.other_meter = diagnostics::compare(d.verdict, *reference, meter, limits).other_meter ||
                        !meter_config::same_meter(reference->identity, meter);
    }
    return d;
}

}  // namespace report
