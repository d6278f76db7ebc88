/*
 * Turns journal entries into cell texts and sums up a run of them. Rows go one at a time through
 * Counters::add, which sorts them by the link's result code; counters_text then reads the totals
 * and borrows the names from result_text, so the summary and the result cells use the same words.
 * The cell functions depend on nothing but their arguments.
 */
#include "journal_entry.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>

#include "gelt_link.h"

namespace journal {

// by_result has kResults places and is indexed with these constants, so the array must reach as
// far as the late answer's code. If that code moves, the build stops here until kResults and the
// names in result_text are brought into line.
static_assert(kResults == GELT_JOURNAL_LATE_ANSWER + 1, "a result code the journal does not name");

QString time_text(const Entry& e) {
    return QDateTime::fromMSecsSinceEpoch(e.time_ms).toString(QStringLiteral("hh:mm:ss.zzz"));
}

namespace {

// The device name's request ("report slave id"): no register, no count.
constexpr int kDeviceNameFunction = 17;

}  // namespace

QString reference_text(const Entry& e) {
    if (e.function == kDeviceNameFunction) return {};
    // For this function the reference is an archive number, so it gets a word before it to keep it
    // from being read as a register: 3 shows as "архив 3".
    if (e.function == 0x41) return QStringLiteral("архив %1").arg(e.reference);
    return QString::number(e.reference);
}

QString count_text(const Entry& e) {
    if (e.function == kDeviceNameFunction) return {};
    return QString::number(e.count);
}

QString duration_text(const Entry& e) {
    // Microseconds to milliseconds: 12345 shows as 12.3. QString::number ignores the locale, so
    // the separator is a point.
    return QString::number(static_cast<double>(e.duration_us) / 1000.0, 'f', 1);
}

QString result_text(int result, int exception_code) {
    switch (result) {
        case GELT_JOURNAL_ANSWERED:
            return QStringLiteral("ответ");
        case GELT_JOURNAL_NO_ANSWER:
            return QStringLiteral("нет ответа");
        case GELT_JOURNAL_SHORT_FRAME:
            return QStringLiteral("короткий кадр");
        case GELT_JOURNAL_BAD_CRC:
            return QStringLiteral("ошибка CRC");
        case GELT_JOURNAL_EXCEPTION:
            return QStringLiteral("исключение %1").arg(exception_code);
        case GELT_JOURNAL_WRONG_SLAVE:
            return QStringLiteral("чужой адрес");
        case GELT_JOURNAL_GARBLED:
            return QStringLiteral("искажённый кадр");
        case GELT_JOURNAL_UNEXPECTED:
            return QStringLiteral("неожиданный ответ");
        case GELT_JOURNAL_BAD_ECHO:
            return QStringLiteral("неверное эхо");
        case GELT_JOURNAL_PORT_ERROR:
            return QStringLiteral("ошибка порта");
        case GELT_JOURNAL_PORT_UNAVAILABLE:
            return QStringLiteral("порт недоступен");
        case GELT_JOURNAL_ABORTED:
            return QStringLiteral("прервано");
        case GELT_JOURNAL_LATE_ANSWER:
            return QStringLiteral("поздний ответ");
        default:
            // A code without a name is shown as its number, so the row still tells what the link
            // reported.
            return QStringLiteral("код %1").arg(result);
    }
}

QString hex_text(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

void Counters::add(int result, std::int64_t duration_us) {
    // failures() is transactions less answers, so counting a late answer here would show it as one
    // more failure.
    if (result != GELT_JOURNAL_LATE_ANSWER) ++transactions;
    // The sign is tested before the cast, which would turn a negative code into a huge index. An
    // unknown code goes to other_results but has already been counted as a transaction, so it is a
    // failure too.
    if (result >= 0 && static_cast<std::size_t>(result) < by_result.size())
        ++by_result[static_cast<std::size_t>(result)];
    else
        ++other_results;
    // Only answered rows feed the times; the wait of a request that timed out would otherwise
    // distort the mean and the maximum.
    if (result == GELT_JOURNAL_ANSWERED) {
        answered_us += duration_us;
        worst_us = std::max(worst_us, duration_us);
    }
}

double Counters::mean_ms() const {
    const std::int64_t answered = by_result[GELT_JOURNAL_ANSWERED];
    // Guards the division before the first answer. With 3 answers of 45000 us together the mean is
    // 45.0 / 3 = 15.0 ms.
    return answered == 0
               ? 0.0
               : static_cast<double>(answered_us) / 1000.0 / static_cast<double>(answered);
}

QString counters_text(const Counters& c) {
    QString text = QStringLiteral("Транзакций: %1   ответов: %2   сбоев: %3")
                       .arg(c.transactions)
                       .arg(c.by_result[GELT_JOURNAL_ANSWERED])
                       .arg(c.failures());
    QStringList kinds;
    // Starts at 1 because code 0 is the answered one, which the line above already gives.
    for (std::size_t k = 1; k < c.by_result.size(); ++k) {
        if (c.by_result[k] == 0 || k == GELT_JOURNAL_LATE_ANSWER) continue;
        // The exception code varies by line; the counter is for exceptions of any code.
        const QString name = k == GELT_JOURNAL_EXCEPTION ? QStringLiteral("исключение")
                                                         : result_text(static_cast<int>(k), 0);
        kinds << QStringLiteral("%1: %2").arg(name).arg(c.by_result[k]);
    }
    // Added last so that the kinds in brackets account for the whole failure count, unknown codes
    // included.
    if (c.other_results > 0) kinds << QStringLiteral("прочие: %1").arg(c.other_results);
    if (!kinds.isEmpty()) text += QStringLiteral(" (") + kinds.join(QStringLiteral(", ")) + ')';
    // Not a failure of its own but the answer to one, come too late: the response time-out is
    // shorter than the meter needs.
    if (const std::int64_t late = c.by_result[GELT_JOURNAL_LATE_ANSWER]; late > 0)
        text += QStringLiteral("   %1: %2").arg(result_text(GELT_JOURNAL_LATE_ANSWER, 0)).arg(late);
    text += QStringLiteral("\nВремя ответа: среднее %1 мс, наибольшее %2 мс")
                .arg(c.mean_ms(), 0, 'f', 1)
                .arg(static_cast<double>(c.worst_us) / 1000.0, 0, 'f', 1);
    return text;
}

QString port_text(const Entry& e) {
    return QString::fromUtf8(meter_connection::port_kind_text(e.port));
}

QString line_text(const meter_connection::Line& line) {
    if (line.port.empty()) return QStringLiteral("Порт: —");
    // Both texts go into one arg() call, which fills the places in a single pass; with chained
    // calls a "%2" inside the typed port would be replaced as well.
    return QStringLiteral("Порт: %1 (%2)")
        .arg(QString::fromStdString(line.port), QString::fromUtf8(meter_connection::port_kind_text(
                                                    meter_connection::port_kind(line.port))));
}

}  // namespace journal
