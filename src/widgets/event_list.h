// The status tab's list of events (status_events.h) as a table: "Дата и время", "Канал",
// "Нештатная ситуация", "Событие", newest first. The rows of a round come in at the top, and
// the oldest beyond the log's limit leave at the bottom, without resetting the view. GUI thread.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "status_events.h"

namespace event_list {

class Model : public QAbstractTableModel {
  public:
    // `situations`: the text of each bit.
    Model(std::vector<QString> situations, QObject* parent);

    void restart() { log_.restart(); }
    void forget(int channel) { log_.forget(channel); }
    // A round's words, channel by channel, read at `ms`.
    void add_round(std::int64_t ms, std::span<const std::pair<int, std::uint16_t>> words);

    const status_events::Log& log() const { return log_; }
    const std::vector<QString>& situations() const { return situations_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    std::vector<QString> situations_;
    status_events::Log log_;
};

}  // namespace event_list
