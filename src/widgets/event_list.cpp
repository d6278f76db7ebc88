#include "event_list.h"

#include <array>

#include "recording.h"

namespace event_list {

namespace {

const std::array<QString, 4> headers{QStringLiteral("Дата и время"), QStringLiteral("Канал"),
                                     QStringLiteral("Нештатная ситуация"),
                                     QStringLiteral("Событие")};

}  // namespace

Model::Model(std::vector<QString> situations, QObject* parent)
    : QAbstractTableModel(parent), situations_(std::move(situations)) {}

void Model::add_round(std::int64_t ms, std::span<const std::pair<int, std::uint16_t>> words) {
    const std::vector<status_events::Event> round = log_.compare(ms, words);
    if (round.empty()) return;
    beginInsertRows(QModelIndex(), 0, static_cast<int>(round.size()) - 1);
    log_.add(round);
    endInsertRows();
    const int rows = rowCount(), kept = static_cast<int>(status_events::kept);
    if (rows > kept) {
        beginRemoveRows(QModelIndex(), kept, rows - 1);
        log_.trim();
        endRemoveRows();
    }
}

int Model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(log_.events().size());
}

int Model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers.size());
}

QVariant Model::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    const status_events::Event& e = log_.events()[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
        case 0:
            return QString::fromStdString(recording::time_text(e.ms));
        case 1:
            return status_events::channel_text(e.channel);
        case 2: {
            const auto bit = static_cast<std::size_t>(e.bit);
            return bit < situations_.size() ? situations_[bit] : QString::number(e.bit);
        }
        default:
            return status_events::change_text(e.raised);
    }
}

QVariant Model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(headers.size()))
        return {};
    return headers[static_cast<std::size_t>(section)];
}

}  // namespace event_list
