// The table model behind the line journal's window.
#pragma once

#include <QAbstractTableModel>
#include <deque>
#include <vector>

#include "journal_entry.h"

namespace journal {

// The ring of the last kCapacity transactions behind the journal's table.
class Model final : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { time, slave, function, reference, count, duration, result, request, answer };
    static constexpr int kColumns = 9;

    explicit Model(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Appends a batch at the end as one insertion, dropping the oldest rows beyond
    // kCapacity as one removal first.
    void append(std::vector<Entry> batch);
    void clear();

    const Entry& entry(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    const Counters& counters() const { return counters_; }
    // The text file "Сохранить" writes: a header line and one line per row, tab-separated.
    QString text() const;

  private:
    QString cell(const Entry& e, int column) const;

    std::deque<Entry> rows_;
    Counters counters_;
};

}  // namespace journal
