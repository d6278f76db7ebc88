#include "text_columns.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QModelIndex>
#include <QTableView>
#include <QToolTip>
#include <QVariant>
#include <algorithm>

namespace text_columns {

namespace {

const char* const tips_installed = "text_columns_tips";

// Shows a cut text whole over its cell; the model's own tool tips are the view's to show.
class Tips final : public QObject {
  public:
    explicit Tips(QTableView* table) : QObject(table), table_(table) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip) return QObject::eventFilter(watched, event);
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = table_->indexAt(help->pos());
        if (!index.isValid() || index.data(Qt::ToolTipRole).isValid()) return false;
        const QString text = tip(*table_, index);
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, table_->viewport(),
                               table_->visualRect(index));
        return true;
    }

  private:
    QTableView* table_;
};

// The last column shown, by its place on screen; -1 when none is.
int last_shown(const QHeaderView& header) {
    for (int visual = header.count() - 1; visual >= 0; --visual) {
        const int logical = header.logicalIndex(visual);
        if (!header.isSectionHidden(logical)) return logical;
    }
    return -1;
}

}  // namespace

void fit(QTableView* table) {
    if (!table->property(tips_installed).toBool()) {
        table->viewport()->installEventFilter(new Tips(table));
        table->setProperty(tips_installed, true);
    }
    const QAbstractItemModel* model = table->model();
    if (model == nullptr) return;
    QHeaderView& header = *table->horizontalHeader();
    header.setResizeContentsPrecision(measured_rows);
    const int cap = table->fontMetrics().averageCharWidth() * cap_chars;
    const int last = last_shown(header);
    for (int column = 0; column < model->columnCount(); ++column) {
        if (header.isSectionHidden(column)) continue;
        table->resizeColumnToContents(column);
        // The title is never cut; a text wider than the cap is, and shows in its tool tip.
        if (column != last && table->columnWidth(column) > cap)
            table->setColumnWidth(column, std::max(cap, header.sectionSizeHint(column)));
    }
}

bool fits(const QTableView& table, const QModelIndex& index) {
    const int needed = table.sizeHintForIndex(index).width() + (table.showGrid() ? 1 : 0);
    return needed <= table.columnWidth(index.column());
}

QString tip(const QTableView& table, const QModelIndex& index) {
    const QVariant own = index.data(Qt::ToolTipRole);
    if (own.isValid()) return own.toString();
    if (fits(table, index)) return {};
    return index.data(Qt::DisplayRole).toString();
}

}  // namespace text_columns
