#include "archive_table.h"

#include <iterator>
#include <stdexcept>
#include <utility>

namespace archive_table {

RowModel::RowModel(QStringList columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

int RowModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || columns_.isEmpty()) return 0;
    return static_cast<int>(cells_.size() / static_cast<std::size_t>(columns_.size()));
}

int RowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() ||
        index.column() >= columnCount())
        return {};
    return cell(index.row(), index.column());
}

QVariant RowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < columns_.size() ? QVariant(columns_.at(section))
                                                         : QVariant();
    return section + 1;
}

void RowModel::append(std::vector<QString> cells) {
    if (columns_.isEmpty() || cells.size() % static_cast<std::size_t>(columns_.size()) != 0)
        throw std::invalid_argument("cells do not make whole rows");
    if (cells.empty()) return;
    const int first = rowCount();
    const int added = static_cast<int>(cells.size() / static_cast<std::size_t>(columns_.size()));
    beginInsertRows({}, first, first + added - 1);
    cells_.insert(cells_.end(), std::make_move_iterator(cells.begin()),
                  std::make_move_iterator(cells.end()));
    endInsertRows();
}

void RowModel::clear() {
    if (cells_.empty()) return;
    beginResetModel();
    cells_.clear();
    endResetModel();
}

QString RowModel::cell(int row, int column) const {
    const auto at = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_.size()) +
                    static_cast<std::size_t>(column);
    return cells_.at(at);
}

QStringList RowModel::row(int row) const {
    QStringList texts;
    for (int column = 0; column < columnCount(); ++column) texts << cell(row, column);
    return texts;
}

}  // namespace archive_table
