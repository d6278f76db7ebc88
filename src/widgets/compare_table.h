// The model behind the compare table of the window "Конфигурация прибора": one row per field
// of two configurations (the meter and a file, or two files), with a tick box per row that
// says whether a write to the meter takes the row's file value. "Только различия" hides the
// equal rows; a tick stays with its row while it is hidden.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <vector>

#include "meter_config.h"

namespace compare_table {

class Model final : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { write, section, field, first, second, state, kColumns };

    explicit Model(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Shows `comparison` under the value columns' titles. With `writable` (the first is the
    // meter), every row whose file value could be written (config_write::can_take) gets a
    // tick box in "Записать", ticked as a write takes it by default (config_write::takes,
    // with `same_meter`); without it no row has one.
    void show(meter_config::Comparison comparison, const QString& first_title,
              const QString& second_title, bool writable, bool same_meter);
    void clear();

    // "Только различия": only the rows that are not equal are shown.
    void set_only_differences(bool only);
    bool only_differences() const { return only_differences_; }

    int differences() const { return comparison_.differences; }
    // Every row shown or hidden, in order.
    const meter_config::Comparison& comparison() const { return comparison_; }
    bool writable() const { return writable_; }

    // The rows shown, in order (after the filter).
    const meter_config::Row& row(int shown) const;
    bool ticked(int shown) const;
    void set_ticked(int shown, bool tick);

    // The file values of the ticked rows, shown or hidden, in the comparison's order.
    std::vector<meter_config::Value> chosen() const;

  private:
    void filter();
    std::size_t at(int shown) const { return shown_[static_cast<std::size_t>(shown)]; }
    bool can_tick(std::size_t row) const;

    meter_config::Comparison comparison_;
    std::vector<bool> ticked_;        // per row of the comparison
    std::vector<std::size_t> shown_;  // rows of the comparison shown, in order
    QString first_title_ = QStringLiteral("Прибор");
    QString second_title_ = QStringLiteral("Файл");
    bool writable_ = false;
    bool only_differences_ = false;
};

}  // namespace compare_table
