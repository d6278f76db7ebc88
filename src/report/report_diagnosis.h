// The section "Диагностика" of the service report: the verdict of a judged window, every row
// with its figure, limit and state, the zero check when one was made, and the drift from a
// reference when one was compared. The window gives its "Диагностика" tab's last window;
// gelt-cli reads and judges one round of its own.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <vector>

#include "diagnostics.h"
#include "meter_config.h"

namespace report {

struct Diagnosis {
    diagnostics::Verdict verdict;
    std::size_t rounds = 0;  // rounds in the window judged
    double window_s = 0;     // the window's length, s
    // The zero check, when one was made.
    std::optional<std::vector<diagnostics::ZeroRow>> zero;
    // The reference compared, when one was: its file, who it was made of and when.
    std::optional<diagnostics::Reference> reference;
    QString reference_file;
    bool other_meter = false;  // the reference is of another meter
};

// The section as the report lays it out, part after part: a subheading, a line, a table
// (each when not empty). Nothing given: the section says so.
struct DiagnosisPart {
    QString subheading = {};
    QString line = {};
    QStringList header = {};
    std::vector<QStringList> rows = {};
    std::vector<double> widths = {};  // percentages of the text's width
};
std::vector<DiagnosisPart> diagnosis_parts(const std::optional<Diagnosis>& diagnosis);

// gelt-cli's: one round of the shown channels read now, judged with `limits`, and compared with
// `reference` when given (`meter` is the meter read). Line work; wire::Cancelled passes through.
Diagnosis read_diagnosis(const diagnostics::Limits& limits,
                         const std::optional<diagnostics::Reference>& reference,
                         const QString& reference_file, const meter_config::Identity& meter);

}  // namespace report
