// A table of texts whose columns are as wide as their texts (text_columns): the check the
// windows' tests share.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>

#include "text_columns.h"

// Every shown column of `table` is at least as wide as its title, and each cell's text fits its
// column by the table's font metrics (with the margins a cell keeps on either side), unless the
// column is at the cap, where the cell's tool tip holds the whole text.
inline void expect_columns_fit(const QTableView& table) {
    const QFontMetrics metrics = table.fontMetrics();
    const int margins =
        2 * (table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1);
    const int cap = metrics.averageCharWidth() * text_columns::cap_chars;
    const QAbstractItemModel& model = *table.model();
    for (int c = 0; c < model.columnCount(); ++c) {
        if (table.isColumnHidden(c)) continue;
        const QString title = model.headerData(c, Qt::Horizontal).toString();
        SCOPED_TRACE(title.toStdString());
        const int width = table.columnWidth(c);
        EXPECT_GE(width, table.horizontalHeader()->sectionSizeHint(c));
        for (int r = 0; r < model.rowCount(); ++r) {
            const QModelIndex index = model.index(r, c);
            const QString text = index.data().toString();
            if (metrics.horizontalAdvance(text) + margins <= width) continue;
            EXPECT_GE(width, cap) << text.toStdString() << " in " << width << " px";
            EXPECT_EQ(text_columns::tip(table, index), text);
        }
    }
}
