#include "journal_model.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>
#include <iterator>
#include <utility>

namespace journal {
namespace {

const QStringList& column_titles() {
    static const QStringList titles{
        QStringLiteral("Время"),     QStringLiteral("Адрес"),  QStringLiteral("Функция"),
        QStringLiteral("Регистр"),   QStringLiteral("Кол-во"), QStringLiteral("Длит., мс"),
        QStringLiteral("Результат"), QStringLiteral("Запрос"), QStringLiteral("Ответ"),
    };
    return titles;
}

}  // namespace

Model::Model(QObject* parent) : QAbstractTableModel(parent) {}

int Model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int Model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QString Model::cell(const Entry& e, int column) const {
    switch (column) {
        case time:
            return time_text(e);
        case slave:
            return QString::number(e.slave);
        case function:
            return QString::number(e.function);
        case reference:
            return reference_text(e);
        case count:
            return count_text(e);
        case duration:
            return duration_text(e);
        case result:
            return result_text(e.result, e.exception_code);
        case request:
            return hex_text(e.request);
        case answer:
            return hex_text(e.answer);
        default:
            return {};
    }
}

QVariant Model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return cell(entry(index.row()), index.column());
    return {};
}

QVariant Model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    if (section < 0 || section >= kColumns) return {};
    return column_titles()[section];
}

void Model::append(std::vector<Entry> batch) {
    if (batch.empty()) return;
    for (const Entry& e : batch) counters_.add(e.result, e.duration_us);
    if (batch.size() > kCapacity)
        batch.erase(batch.begin(), batch.end() - static_cast<std::ptrdiff_t>(kCapacity));
    const std::size_t total = rows_.size() + batch.size();
    if (total > kCapacity) {
        const int dropped = static_cast<int>(total - kCapacity);
        beginRemoveRows({}, 0, dropped - 1);
        rows_.erase(rows_.begin(), rows_.begin() + dropped);
        endRemoveRows();
    }
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(batch.size()) - 1);
    std::move(batch.begin(), batch.end(), std::back_inserter(rows_));
    endInsertRows();
}

void Model::clear() {
    beginResetModel();
    rows_.clear();
    counters_ = Counters{};
    endResetModel();
}

QString Model::text() const {
    // The port's kind comes last, after the window's columns: a reader of the nine columns
    // reads on as before.
    QString out = column_titles().join('\t') + QStringLiteral("\tВид порта\n");
    for (const Entry& e : rows_) {
        QStringList cells;
        for (int c = 0; c < kColumns; ++c) {
            // The file outlives the day: its time carries the date.
            cells << (c == time ? QDateTime::fromMSecsSinceEpoch(e.time_ms).toString(
                                      QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                                : cell(e, c));
        }
        cells << port_text(e);
        out += cells.join('\t') + '\n';
    }
    return out;
}

}  // namespace journal
