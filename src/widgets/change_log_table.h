// The table model behind the window "Журнал изменений": the rows it is given, each cell the
// text change_log_view gives it (shown whole in its tool tip as well).
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "change_log.h"

namespace change_log_table {

class Model final : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit Model(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Replaces every row.
    void set_rows(std::vector<change_log::Entry> rows);
    const std::vector<change_log::Entry>& rows() const { return rows_; }
    // The text of a cell as shown.
    QString text(int row, int column) const;

  private:
    std::vector<change_log::Entry> rows_;
};

}  // namespace change_log_table
