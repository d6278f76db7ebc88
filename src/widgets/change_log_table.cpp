#include "change_log_table.h"

#include <QString>
#include <utility>

#include "change_log_view.h"

namespace change_log_table {

namespace {

constexpr int column_count = static_cast<int>(change_log_view::columns.size());

}  // namespace

Model::Model(QObject* parent) : QAbstractTableModel(parent) {}

int Model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int Model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

QString Model::text(int row, int column) const {
    return QString::fromStdString(change_log_view::cell(rows_[static_cast<std::size_t>(row)],
                                                        static_cast<std::size_t>(column)));
}

QVariant Model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= column_count) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return text(index.row(), index.column());
    return {};
}

QVariant Model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    if (section < 0 || section >= column_count) return {};
    const std::string_view title = change_log_view::columns[static_cast<std::size_t>(section)];
    return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
}

void Model::set_rows(std::vector<change_log::Entry> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

}  // namespace change_log_table
