// The model behind the archive tab's tables: rows of texts that the reading worker hands over
// in batches. A reading of 14 400 records must not stall the window, so rows arrive as one
// insertion per batch (one beginInsertRows for many rows) and are kept as one flat array of
// texts; the view asks only for the cells it shows.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <vector>

namespace archive_table {

class RowModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit RowModel(QStringList columns, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Appends rows at the end as one insertion: `cells` holds them one after the other,
    // columnCount() texts each. std::invalid_argument when the count is not a whole number
    // of rows (nothing is appended then).
    void append(std::vector<QString> cells);
    // Removes every row.
    void clear();

    QString cell(int row, int column) const;
    QStringList row(int row) const;

  private:
    QStringList columns_;
    std::vector<QString> cells_;  // row after row
};

}  // namespace archive_table
