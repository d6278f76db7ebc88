#include "compare_table.h"

#include <QBrush>
#include <QColor>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "config_write.h"

namespace compare_table {

namespace {

// A label that runs over two lines in its tab reads as one line in a cell.
QString one_line(const std::string& text) {
    QString s = QString::fromStdString(text);
    s.replace(u'\n', u' ');
    return s;
}

QString value_text(const std::optional<meter_config::Value>& value) {
    return value ? QString::fromStdString(value->text()) : QString();
}

QString state_name(meter_config::State state) {
    const std::string_view text = meter_config::state_text(state);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

Model::Model(QObject* parent) : QAbstractTableModel(parent) {}

int Model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int Model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

bool Model::can_tick(std::size_t row) const {
    // Only a file value that can go to the meter: one that was read, of a setting.
    return writable_ && config_write::can_take(comparison_.rows[row]);
}

QVariant Model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const std::size_t at_row = at(index.row());
    const meter_config::Row& r = comparison_.rows[at_row];
    if (role == Qt::CheckStateRole && index.column() == write) {
        if (!can_tick(at_row)) return {};
        return ticked_[at_row] ? Qt::Checked : Qt::Unchecked;
    }
    if (role == Qt::ForegroundRole && index.column() == state &&
        r.state != meter_config::State::equal)
        return QBrush(QColor(Qt::darkRed));
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case section:
            return QString::fromStdString(r.section);
        case field:
            return one_line(r.label);
        case first:
            return value_text(r.first);
        case second:
            return value_text(r.second);
        case state:
            return state_name(r.state);
        default:
            return {};
    }
}

bool Model::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != write || role != Qt::CheckStateRole) return false;
    if (!can_tick(at(index.row()))) return false;
    set_ticked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags Model::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == write && can_tick(at(index.row()))) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant Model::headerData(int column, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (column) {
        case write:
            return QStringLiteral("Записать");
        case section:
            return QStringLiteral("Раздел");
        case field:
            return QStringLiteral("Поле");
        case first:
            return first_title_;
        case second:
            return second_title_;
        case state:
            return QStringLiteral("Состояние");
        default:
            return {};
    }
}

void Model::show(meter_config::Comparison comparison, const QString& first_title,
                 const QString& second_title, bool writable, bool same_meter) {
    beginResetModel();
    comparison_ = std::move(comparison);
    first_title_ = first_title;
    second_title_ = second_title;
    writable_ = writable;
    ticked_.assign(comparison_.rows.size(), false);
    for (std::size_t i = 0; i < comparison_.rows.size(); ++i)
        ticked_[i] = can_tick(i) && config_write::takes(comparison_.rows[i], same_meter);
    filter();
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, first, second);
}

void Model::clear() {
    beginResetModel();
    comparison_ = {};
    ticked_.clear();
    shown_.clear();
    writable_ = false;
    endResetModel();
}

void Model::set_only_differences(bool only) {
    if (only == only_differences_) return;
    beginResetModel();
    only_differences_ = only;
    filter();
    endResetModel();
}

void Model::filter() {
    shown_.clear();
    for (std::size_t i = 0; i < comparison_.rows.size(); ++i)
        if (!only_differences_ || comparison_.rows[i].state != meter_config::State::equal)
            shown_.push_back(i);
}

const meter_config::Row& Model::row(int shown) const {
    if (shown < 0 || shown >= rowCount()) throw std::out_of_range("compare_table::Model::row");
    return comparison_.rows[at(shown)];
}

bool Model::ticked(int shown) const {
    if (shown < 0 || shown >= rowCount()) throw std::out_of_range("compare_table::Model::ticked");
    return ticked_[at(shown)];
}

void Model::set_ticked(int shown, bool tick) {
    if (shown < 0 || shown >= rowCount() || !can_tick(at(shown))) return;
    ticked_[at(shown)] = tick;
    const QModelIndex cell = index(shown, write);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

std::vector<meter_config::Value> Model::chosen() const {
    std::vector<meter_config::Value> values;
    for (std::size_t i = 0; i < comparison_.rows.size(); ++i)
        if (ticked_[i] && can_tick(i)) values.push_back(*comparison_.rows[i].second);
    return values;
}

}  // namespace compare_table
