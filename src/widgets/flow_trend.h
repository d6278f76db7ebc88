// The flow-rate trend of the measurements tab: one line per shown channel over the last ten
// minutes, hour, eight hours or day (the window the engineer chose), in the channel's own
// colour, with a legend of each channel's current value as its value label shows it. Beyond
// ten minutes the lines come from the history's coarser slots (trend_series.h), each column
// of the plot the range of the values in it. The pointer over the plot shows the time and
// each line's value there; its bar saves the plot as a picture and the window's values as CSV.
//
// It holds only what the tab hands it from the values the poll has read; it never reads
// anything itself. Points come one at a time from the GUI thread; the repaint that shows them
// is held back to a few a second however fast the poll runs, and while no values come the
// shown trend still moves on, so that it always ends at the present.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "trend_series.h"

class QComboBox;
class QFontMetrics;
class QPainter;
class QPalette;
class QPushButton;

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

// The labels of the value axis for values from `range`'s low to its high (none: an empty
// trend), bottom to top, each with the decimals its step takes.
std::vector<QString> axis_labels(std::optional<std::pair<double, double>> range);

// The windows the trend offers, shortest first, with the texts of its choice.
struct Window {
    std::chrono::milliseconds length;
    const char* choice;       // "10 мин"
    const char* description;  // "последние 10 минут"
};
inline constexpr std::array<Window, 4> windows{{
    {std::chrono::minutes(10), "10 мин", "последние 10 минут"},
    {std::chrono::hours(1), "1 ч", "последний час"},
    {std::chrono::hours(8), "8 ч", "последние 8 часов"},
    {std::chrono::hours(24), "24 ч", "последние 24 часа"},
}};

class FlowTrend : public QWidget {
  public:
    // `title` names the quantity with its unit, as its row label does ("Расход, м3/ч").
    FlowTrend(const QString& title, QWidget* parent);

    // The present, as the trend reads it: the time its points are stamped with, and the PC's
    // clock at that moment (ms since the epoch), which its time labels show.
    struct Now {
        Time at;
        std::int64_t ms;
    };
    // Tests and demonstrations set a clock of their own; the real clocks otherwise.
    void set_clock(std::function<Now()> clock);
    Now now() const { return clock_(); }

    // The bar under the plot: "Окно тренда" with its choice of window, "Сохранить график"
    // and "Сохранить данные". Made once, a child of `parent`.
    QWidget* make_bar(QWidget* parent);
    QComboBox* window_choice = nullptr;
    QPushButton* save_picture_button = nullptr;
    QPushButton* save_data_button = nullptr;

    // The window shown: an index into `windows`.
    void set_window(std::size_t index);
    std::size_t window() const { return window_; }

    // The meter the values are of, as the saved picture names it; nothing names none.
    std::function<QString()> meter_name;
    // The line above the saved picture: the meter, the date and time of the window shown and
    // the window ("Прибор: ГЭЛТ — 04.01.2027 13:40–14:40 (последний час)").
    QString picture_caption() const;
    // The plot as the screen shows it (without the pointer), the caption in a band above it.
    QImage picture();
    // "Сохранить график": picture() as a PNG file.
    void save_picture();
    // "Сохранить данные": the values of the window shown, a CSV file (trend_export.h).
    void save_data();
    // The CSV text of the window shown, as "Сохранить данные" writes it (UTF-8).
    std::string data_text() const;

    // What the pointer over the plot shows as of the last repaint: the time, then a line per
    // channel; empty while the pointer is not over the plot.
    QString hover_text() const { return hover_text_; }
    // The plot's frame as of the last repaint.
    QRect plot_area() const { return plot_area_; }

    // The channels shown, in column order, each with the text its label starts with. Every
    // line starts empty.
    void reset(const std::vector<int>& channels, const QString& initial_text);
    // Every legend's text, as the labels show it, the lines kept (the value area shows its
    // initial texts again).
    void show_texts(const QString& text);
    // A value of `channel` as its label shows it, read now (or at `at`); a text that is no
    // number ("nan") leaves a gap.
    void add(int channel, const QString& text) { add(channel, text, now().at); }
    void add(int channel, const QString& text, Time at);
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
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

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
    // The lowest and highest value of every line from `from` to `to`; none when there is none.
    std::optional<std::pair<double, double>> range_in_view(Time from, Time to) const;
    std::chrono::milliseconds length() const { return windows[window_].length; }

    QString title_;
    std::vector<Line> lines_;
    QTimer repaint_;
    std::function<Now()> clock_;
    std::size_t window_ = 0;
    std::optional<double> hover_x_;  // the pointer's place over the widget
    QString hover_text_;
    QRect plot_area_;
};

}  // namespace trend
