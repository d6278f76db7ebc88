// The flow-rate trend of the measurements tab: one line per shown channel over the last ten
// minutes, in the channel's own colour, with a legend of each channel's current value as its
// value label shows it.
//
// It holds only what the tab hands it from the values the poll has read; it never reads
// anything itself. Points come one at a time from the GUI thread; the repaint that shows them
// is held back to a few a second however fast the poll runs, and while no values come the
// shown trend still moves on once a second, so that it always shows the last ten minutes.
#pragma once

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "trend_series.h"

class QFontMetrics;
class QPainter;
class QPalette;

namespace trend {

// Channel 1 to 4's colour, from the Okabe–Ito set (told apart with every common colour-vision
// deficiency); channels 1 and 2 take a lighter shade on a dark palette, where the shade for
// a light one is too dark to see.
QColor channel_colour(int channel, const QPalette& palette);

// A small square in a channel's colour: the key between a value column and its trend line.
class ChannelMark : public QWidget {
  public:
    ChannelMark(int channel, QWidget* parent);
    int channel() const { return channel_; }
    QColor colour() const { return channel_colour(channel_, palette()); }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int channel_;
};

class FlowTrend : public QWidget {
  public:
    // `title` names the quantity with its unit, as its row label does ("Расход, м3/ч").
    FlowTrend(const QString& title, QWidget* parent);

    // The channels shown, in column order, each with the text its label starts with. Every
    // line starts empty.
    void reset(const std::vector<int>& channels, const QString& initial_text);
    // A value of `channel` as its label shows it, read now; a text that is no number ("nan")
    // leaves a gap.
    void add(int channel, const QString& text, Time at = Clock::now());
    // The lines break here: a new poll does not join the last one.
    void break_lines();

    std::vector<int> channels() const;
    const Series* series(int channel) const;
    QString value_text(int channel) const;  // as the legend shows it
    QColor colour(int channel) const { return channel_colour(channel, palette()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    struct Line {
        int channel;
        Series series;
        QString text;
    };
    Line* line(int channel);
    const Line* line(int channel) const;
    void refresh();  // the repaint and the accessible description, and the next tick
    void paint_legend(QPainter& p, const QFontMetrics& fm, int gap) const;
    // The lowest and highest value of every line from `from` on; none when there is none.
    std::optional<std::pair<double, double>> range_in_view(Time from) const;

    QString title_;
    std::vector<Line> lines_;
    QTimer repaint_;
};

}  // namespace trend
