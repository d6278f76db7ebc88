#include "flow_trend.h"

#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "archive_export.h"
#include "dialogs.h"
#include "trend_export.h"

namespace trend {

namespace {

// A repaint at most this often, however fast the values come.
constexpr int repaint_ms = 250;
// While nothing comes (the poll stopped), the lines still slide out of the window: about
// every half a pixel's time, at least once a second and at most every half a minute.
int slide_ms(std::chrono::milliseconds window) {
    return static_cast<int>(std::clamp<long long>(window.count() / 2000, 1000, 30'000));
}

constexpr int line_width = 2;
constexpr int swatch_width = 18;

bool dark(const QPalette& palette) {
    return palette.color(QPalette::Base).lightness() < 128;
}

// Rounded bounds and a step of 1, 2 or 5 times a power of ten, about four steps between them.
struct Scale {
    double low, high, step;
    // The values of the ticks, low to high.
    std::vector<double> ticks() const {
        std::vector<double> t;
        for (int i = 0; i <= 12 && low + i * step <= high + step / 2; ++i)
            t.push_back(low + i * step);
        return t;
    }
};

// With nothing in view: 0 to 1 in quarters.
constexpr Scale empty_scale{0, 1, 0.25};

Scale scale_for(double low, double high) {
    // A margin, so that no line runs along the frame.
    const double pad = low < high ? (high - low) * 0.05 : low != 0 ? std::abs(low) * 0.1 : 1.0;
    low -= pad;
    high += pad;
    const double raw = (high - low) / 4;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / magnitude;
    const double step = (norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10) * magnitude;
    return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

// As many decimals as the step takes to be written exactly: 0.25 steps are labelled 0.25,
// 0.50, 0.75, not 0.3, 0.5, 0.8.
int decimals_of(double step) {
    int d = std::max(0, static_cast<int>(-std::floor(std::log10(step))));
    for (; d < 9; ++d) {
        const double scaled = step * std::pow(10.0, d);
        if (std::abs(scaled - std::round(scaled)) < 1e-6 * scaled) break;
    }
    return d;
}

QString tick_text(double value, double step) {
    if (std::abs(value) < step / 2) value = 0;  // no "-0"
    return QString::number(value, 'f', decimals_of(step));
}

int widest_tick_text(const std::vector<double>& ticks, double step, const QFontMetrics& fm) {
    int widest = 0;
    for (double v : ticks) widest = std::max(widest, fm.horizontalAdvance(tick_text(v, step)));
    return widest;
}

// The plot area and its scale: where a value and a pixel column fall.
struct Plot {
    QRect area;
    Scale scale;
    double y_of(double v) const {
        return area.bottom() - (v - scale.low) / (scale.high - scale.low) * (area.height() - 1);
    }
    double x_of(std::size_t column) const {
        return area.left() + static_cast<double>(column) + 0.5;
    }
};

QPen grid_pen(const QPalette& pal) {
    return QPen(pal.color(QPalette::Mid), 1, Qt::DotLine);
}

// Value grid and labels.
void paint_value_grid(QPainter& p, const Plot& plot, const std::vector<double>& ticks,
                      const QPalette& pal, const QFontMetrics& fm, int gap) {
    const QPen grid = grid_pen(pal);
    for (double v : ticks) {
        const double y = plot.y_of(v);
        p.setPen(grid);
        p.drawLine(QPointF(plot.area.left(), y), QPointF(plot.area.right(), y));
        p.setPen(pal.color(QPalette::WindowText));
        const QString t = tick_text(v, plot.scale.step);
        p.drawText(
            QPointF(plot.area.left() - gap - fm.horizontalAdvance(t), y + fm.ascent() / 2.0 - 1),
            t);
    }
}

// Clock time under whole steps of the local time (a minute to half a day, the shortest whose
// labels do not crowd each other); no label that would stick out of the widget (`width` wide).
void paint_time_grid(QPainter& p, const QRect& plot, const QPalette& pal, const QFontMetrics& fm,
                     int width, std::int64_t now_ms, std::chrono::milliseconds window) {
    constexpr std::int64_t minute_ms = 60'000;
    constexpr std::int64_t steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720};
    const QPen grid = grid_pen(pal);
    const std::int64_t span_ms = window.count();
    const std::int64_t start_ms = now_ms - span_ms;
    const double px_per_ms = static_cast<double>(plot.width()) / static_cast<double>(span_ms);
    const int room = fm.horizontalAdvance(QStringLiteral("00:00")) * 2;
    std::int64_t every = steps[std::size(steps) - 1] * minute_ms;
    for (std::int64_t step : steps)
        if (static_cast<double>(step * minute_ms) * px_per_ms > room) {
            every = step * minute_ms;
            break;
        }
    // Whole steps of the local clock: the offset from UTC moves the ticks onto them.
    const std::int64_t offset_ms =
        static_cast<std::int64_t>(QDateTime::fromMSecsSinceEpoch(start_ms).offsetFromUtc()) * 1000;
    std::int64_t tick = ((start_ms + offset_ms) / every + 1) * every - offset_ms;
    for (; tick <= now_ms; tick += every) {
        const double tx = plot.left() + static_cast<double>(tick - start_ms) /
                                            static_cast<double>(span_ms) * (plot.width() - 1);
        p.setPen(grid);
        p.drawLine(QPointF(tx, plot.top()), QPointF(tx, plot.bottom()));
        const QString t = QDateTime::fromMSecsSinceEpoch(tick).toString(QStringLiteral("HH:mm"));
        const double left = tx - fm.horizontalAdvance(t) / 2.0;
        if (left < 0 || left + fm.horizontalAdvance(t) > width) continue;
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(QPointF(left, plot.bottom() + fm.height()), t);
    }
}

// What a line draws with its pen once all its columns are gone through. Kept from one line
// to the next, so that its room is allocated once a repaint.
struct Strokes {
    std::vector<QLineF> joins;
    std::vector<QPointF> dots;
};

// The joins smoothed, the dots a little wider than the line.
void paint_strokes(QPainter& p, const Strokes& strokes, const QColor& colour) {
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, line_width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawLines(strokes.joins.data(), static_cast<int>(strokes.joins.size()));
    pen.setWidth(line_width + 2);
    p.setPen(pen);
    p.drawPoints(strokes.dots.data(), static_cast<int>(strokes.dots.size()));
    p.setRenderHint(QPainter::Antialiasing, false);
}

// The lines, a pixel column at a time. Where a line has values in neighbouring columns (a
// poll faster than a column's time), each column is a bar over its values and the step from
// the column before: a line as fine as the screen, at the cost of a rectangle. Values further
// apart are joined by a smoothed line; a value joined to nothing is a dot.
void paint_line(QPainter& p, const Plot& plot, const std::vector<Column>& cols,
                const QColor& colour, Strokes& strokes) {
    strokes.joins.clear();
    strokes.dots.clear();
    const Column* previous = nullptr;
    std::size_t previous_i = 0;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const Column& c = cols[i];
        if (!c.has) continue;
        const double cx = plot.x_of(i);
        const bool joined = c.joined && previous != nullptr;
        const bool adjacent_before = joined && i == previous_i + 1;
        const bool adjacent_after = i + 1 < cols.size() && cols[i + 1].has && cols[i + 1].joined;
        float top = c.max, bottom = c.min;
        if (adjacent_before) {
            top = std::max(top, previous->last);
            bottom = std::min(bottom, previous->last);
        } else if (joined) {
            strokes.joins.emplace_back(plot.x_of(previous_i), plot.y_of(previous->last), cx,
                                       plot.y_of(c.first));
        }
        if (top != bottom || adjacent_before || adjacent_after) {
            const int y_top = static_cast<int>(std::lround(plot.y_of(top)));
            const int y_bottom = static_cast<int>(std::lround(plot.y_of(bottom)));
            p.fillRect(QRect(plot.area.left() + static_cast<int>(i), y_top - line_width / 2,
                             line_width, y_bottom - y_top + line_width),
                       colour);
        } else if (!joined && !(i + 1 < cols.size() && cols[i + 1].joined)) {
            strokes.dots.emplace_back(cx, plot.y_of(c.first));
        }
        previous = &c;
        previous_i = i;
    }
    paint_strokes(p, strokes, colour);
}

// What one column of a line holds, as the pointer shows it: its value, or the range of its
// values; a column without values takes the nearest one with values a few pixels either side.
QString column_text(const std::vector<Column>& cols, std::size_t x) {
    constexpr std::size_t reach = 4;
    for (std::size_t d = 0; d <= reach; ++d)
        for (const std::size_t i : {x - d, x + d}) {
            if (i >= cols.size() || !cols[i].has) continue;
            const Column& c = cols[i];
            if (c.min == c.max) return QString::fromStdString(value_text(c.last));
            return QString::fromStdString(value_text(c.min)) + QStringLiteral(" … ") +
                   QString::fromStdString(value_text(c.max));
        }
    return QStringLiteral("—");
}

// The pointer's line down the plot and the box of its texts beside it, on the side with room.
void paint_hover(QPainter& p, const QRect& area, double x, const QStringList& lines,
                 const std::vector<QColor>& colours, const QPalette& pal, const QFontMetrics& fm) {
    p.setPen(QPen(pal.color(QPalette::WindowText), 1, Qt::DashLine));
    p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    int text_width = 0;
    for (const QString& l : lines) text_width = std::max(text_width, fm.horizontalAdvance(l));
    const int pad = fm.averageCharWidth();
    const int swatch = fm.ascent();
    const QSize box(text_width + swatch + 3 * pad,
                    fm.height() * static_cast<int>(lines.size()) + pad);
    const int left = x + pad + box.width() <= area.right()
                         ? static_cast<int>(x) + pad
                         : static_cast<int>(x) - pad - box.width();
    const QRect r(QPoint(left, area.top() + pad), box);
    p.fillRect(r, pal.color(QPalette::ToolTipBase));
    p.setPen(pal.color(QPalette::Mid));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    for (int i = 0; i < lines.size(); ++i) {
        const int top = r.top() + pad / 2 + fm.height() * i;
        if (i > 0 && static_cast<std::size_t>(i - 1) < colours.size())
            p.fillRect(QRect(r.left() + pad, top + (fm.height() - swatch) / 2, swatch, swatch),
                       colours[static_cast<std::size_t>(i - 1)]);
        p.setPen(pal.color(QPalette::ToolTipText));
        p.drawText(QPointF(r.left() + 2 * pad + swatch, top + fm.ascent()), lines[i]);
    }
}

}  // namespace

QColor channel_colour(int channel, const QPalette& palette) {
    const bool on_dark = dark(palette);
    switch (channel) {
        case 1:
            return on_dark ? QColor(0x56, 0xB4, 0xE9) : QColor(0x00, 0x72, 0xB2);  // blue
        case 2:
            return on_dark ? QColor(0xE6, 0x9F, 0x00) : QColor(0xD5, 0x5E, 0x00);  // orange
        case 3:
            return QColor(0x00, 0x9E, 0x73);  // green
        default:
            return QColor(0xCC, 0x79, 0xA7);  // purple
    }
}

std::vector<QString> axis_labels(std::optional<std::pair<double, double>> range) {
    const Scale s = range ? scale_for(range->first, range->second) : empty_scale;
    std::vector<QString> out;
    for (double v : s.ticks()) out.push_back(tick_text(v, s.step));
    return out;
}

ChannelMark::ChannelMark(int channel, QWidget* parent) : QWidget(parent), channel_(channel) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ChannelMark::sizeHint() const {
    const int side = fontMetrics().ascent();
    return {side, side};
}

void ChannelMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int side = std::min(width(), height());
    const QRect square((width() - side) / 2, (height() - side) / 2, side, side);
    p.fillRect(square, colour());
}

FlowTrend::FlowTrend(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title), clock_([] {
          return Now{Clock::now(), QDateTime::currentMSecsSinceEpoch()};
      }) {
    setAccessibleName(QStringLiteral("Тренд расхода"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMouseTracking(true);
    repaint_.setSingleShot(true);
    connect(&repaint_, &QTimer::timeout, this, [this] { refresh(); });
}

void FlowTrend::set_clock(std::function<Now()> clock) {
    clock_ = std::move(clock);
    refresh();
}

QWidget* FlowTrend::make_bar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    window_choice = new QComboBox(bar);
    for (const Window& w : windows) window_choice->addItem(QString::fromUtf8(w.choice));
    window_choice->setCurrentIndex(static_cast<int>(window_));
    auto* label = new QLabel(QStringLiteral("Окно тренда"), bar);
    label->setBuddy(window_choice);
    window_choice->setAccessibleName(label->text());
    save_picture_button = new QPushButton(QStringLiteral("Сохранить график"), bar);
    save_data_button = new QPushButton(QStringLiteral("Сохранить данные"), bar);
    row->addWidget(label);
    row->addWidget(window_choice);
    row->addWidget(save_picture_button);
    row->addWidget(save_data_button);
    row->addStretch();
    connect(window_choice, &QComboBox::currentIndexChanged, this,
            [this](int index) { set_window(static_cast<std::size_t>(std::max(0, index))); });
    connect(save_picture_button, &QPushButton::clicked, this, [this] { save_picture(); });
    connect(save_data_button, &QPushButton::clicked, this, [this] { save_data(); });
    return bar;
}

void FlowTrend::set_window(std::size_t index) {
    if (index >= windows.size() || index == window_) return;
    window_ = index;
    if (window_choice != nullptr && window_choice->currentIndex() != static_cast<int>(index))
        window_choice->setCurrentIndex(static_cast<int>(index));
    refresh();
}

void FlowTrend::save_picture() {
    const QString path =
        dialogs::save_path(QStringLiteral("Сохранить график"), QString(),
                           QStringLiteral("PNG (*.png);;All Files (*.*)"), QStringLiteral("png"));
    if (path.isEmpty()) return;
    dialogs::save_reported(
        path,
        [this](const std::string& file) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (!picture().save(&buffer, "PNG"))
                throw archive_export::ExportError(file + ": рисунок не получился");
            archive_export::replace_file(
                file, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        },
        QStringLiteral("График сохранен"));
}

QString FlowTrend::picture_caption() const {
    const Now n = now();
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(n.ms);
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(n.ms - length().count());
    const QString day_time = QStringLiteral("dd.MM.yyyy HH:mm");
    const QString period =
        from.date() == to.date()
            ? from.toString(day_time) + QStringLiteral("–") + to.toString(QStringLiteral("HH:mm"))
            : from.toString(day_time) + QStringLiteral(" – ") + to.toString(day_time);
    const QString when =
        period + QStringLiteral(" (") + QString::fromUtf8(windows[window_].description) + u')';
    const QString name = meter_name ? meter_name().trimmed() : QString();
    return name.isEmpty() ? when : QStringLiteral("Прибор: ") + name + QStringLiteral(" — ") + when;
}

QImage FlowTrend::picture() {
    hover_x_.reset();  // the picture of the trend, not of the pointer over it
    const QPixmap plot = grab();
    const QFontMetrics fm = fontMetrics();
    const int gap = fm.averageCharWidth();
    const int band = fm.height() + gap;
    const qreal ratio = plot.devicePixelRatio();
    QImage image(QSize(width(), height() + band) * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(palette().color(QPalette::Window));
    QPainter p(&image);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const int room = std::max(0, width() - 2 * gap);
    p.drawText(QRect(gap, 0, room, band), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(picture_caption(), Qt::ElideRight, room));
    p.drawPixmap(0, band, plot);
    return image;
}

std::string FlowTrend::data_text() const {
    std::vector<ExportLine> lines;
    for (const Line& l : lines_) lines.push_back({l.channel, &l.series});
    const Now n = now();
    return csv_text(lines, title_, n.at - length(), n.at, n.ms);
}

void FlowTrend::save_data() {
    dialogs::save_csv(
        QStringLiteral("Сохранить данные"), [this] { return data_text(); },
        QStringLiteral("Данные сохранены"));
}

QSize FlowTrend::sizeHint() const {
    return {600, fontMetrics().height() * 14};
}

QSize FlowTrend::minimumSizeHint() const {
    return {300, fontMetrics().height() * 8};
}

void FlowTrend::reset(const std::vector<int>& channels, const QString& initial_text) {
    lines_.clear();
    for (int channel : channels) lines_.push_back({channel, Series{}, initial_text});
    repaint_.stop();
    refresh();
}

void FlowTrend::show_texts(const QString& text) {
    for (Line& l : lines_) l.text = text;
    refresh();
}

void FlowTrend::add(int channel, const QString& text, Time at) {
    Line* l = line(channel);
    if (l == nullptr) return;
    bool number = false;
    const double value = text.toDouble(&number);
    l->series.add(at, number ? value : std::nan(""));
    l->text = text;
    if (!repaint_.isActive() || repaint_.remainingTime() > repaint_ms) repaint_.start(repaint_ms);
}

void FlowTrend::break_lines() {
    for (Line& l : lines_) l.series.gap();
}

std::vector<int> FlowTrend::channels() const {
    std::vector<int> out;
    for (const Line& l : lines_) out.push_back(l.channel);
    return out;
}

const Series* FlowTrend::series(int channel) const {
    const Line* l = line(channel);
    return l ? &l->series : nullptr;
}

QString FlowTrend::value_text(int channel) const {
    const Line* l = line(channel);
    return l ? l->text : QString();
}

FlowTrend::Line* FlowTrend::line(int channel) {
    const auto l = std::find_if(lines_.begin(), lines_.end(),
                                [channel](const Line& x) { return x.channel == channel; });
    return l == lines_.end() ? nullptr : &*l;
}

const FlowTrend::Line* FlowTrend::line(int channel) const {
    return const_cast<FlowTrend*>(this)->line(channel);
}

void FlowTrend::refresh() {
    QStringList values;
    for (const Line& l : lines_)
        values << QStringLiteral("Канал %1: %2").arg(l.channel).arg(l.text);
    const QString description = title_ + QStringLiteral(", ") +
                                QString::fromUtf8(windows[window_].description) +
                                QStringLiteral(". ") + values.join(QStringLiteral("; "));
    if (accessibleDescription() != description) setAccessibleDescription(description);
    update();
    const bool any =
        std::any_of(lines_.begin(), lines_.end(), [](const Line& l) { return !l.series.empty(); });
    if (any && isVisible()) repaint_.start(slide_ms(length()));
}

void FlowTrend::mouseMoveEvent(QMouseEvent* event) {
    hover_x_ = event->position().x();
    update();
}

void FlowTrend::leaveEvent(QEvent*) {
    hover_x_.reset();
    update();
}

void FlowTrend::showEvent(QShowEvent*) {
    refresh();
}

void FlowTrend::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    const QFontMetrics fm = fontMetrics();
    const int gap = fm.averageCharWidth();
    paint_legend(p, fm, gap);

    // The values in view set the scale.
    const Now present = now();
    const Time to = present.at;
    const Time from = to - length();
    const std::optional<std::pair<double, double>> range = range_in_view(from, to);
    const Scale s = range ? scale_for(range->first, range->second) : empty_scale;
    const std::vector<double> ticks = s.ticks();
    const int label_width = widest_tick_text(ticks, s.step, fm);
    const int legend_height = fm.height() + gap;
    const Plot plot{
        QRect(label_width + 2 * gap, legend_height + fm.height() / 2,
              width() - label_width - 4 * gap, height() - legend_height - 2 * fm.height()),
        s};
    hover_text_.clear();
    plot_area_ = plot.area;
    if (plot.area.width() < 2 || plot.area.height() < 2) return;
    p.fillRect(plot.area, pal.color(QPalette::Base));
    paint_value_grid(p, plot, ticks, pal, fm, gap);
    paint_time_grid(p, plot.area, pal, fm, width(), present.ms, length());
    p.setPen(pal.color(QPalette::Mid));
    p.drawRect(plot.area.adjusted(0, 0, -1, -1));

    p.setClipRect(plot.area);
    Strokes strokes;
    std::vector<std::vector<Column>> drawn;
    std::vector<QColor> colours;
    for (const Line& l : lines_) {
        drawn.push_back(columns(l.series, from, to, plot.area.width()));
        colours.push_back(colour(l.channel));
        paint_line(p, plot, drawn.back(), colours.back(), strokes);
    }

    if (!hover_x_ || *hover_x_ < plot.area.left() || *hover_x_ > plot.area.right()) return;
    const auto column = static_cast<std::size_t>(*hover_x_ - plot.area.left());
    const auto column_ms =
        static_cast<std::int64_t>(static_cast<double>(length().count()) *
                                  (static_cast<double>(column) + 0.5) / plot.area.width());
    QStringList texts{QDateTime::fromMSecsSinceEpoch(present.ms - length().count() + column_ms)
                          .toString(QStringLiteral("HH:mm:ss"))};
    for (std::size_t k = 0; k < lines_.size(); ++k)
        texts << QStringLiteral("Канал %1: %2")
                     .arg(lines_[k].channel)
                     .arg(column_text(drawn[k], column));
    hover_text_ = texts.join(u'\n');
    paint_hover(p, plot.area, plot.x_of(column), texts, colours, pal, fm);
}

// The legend: the quantity, then each channel's mark, name and current value.
void FlowTrend::paint_legend(QPainter& p, const QFontMetrics& fm, int gap) const {
    const QColor text_colour = palette().color(QPalette::WindowText);
    int x = gap;
    const int text_y = fm.ascent() + gap / 2;
    p.setPen(text_colour);
    p.drawText(x, text_y, title_);
    x += fm.horizontalAdvance(title_) + 3 * gap;
    for (const Line& l : lines_) {
        p.setPen(QPen(colour(l.channel), 3));
        const int mid = text_y - fm.ascent() / 2 + fm.descent() / 2;
        p.drawLine(x, mid, x + swatch_width, mid);
        x += swatch_width + gap;
        const QString entry = QStringLiteral("Канал %1: %2").arg(l.channel).arg(l.text);
        p.setPen(text_colour);
        p.drawText(x, text_y, entry);
        x += fm.horizontalAdvance(entry) + 3 * gap;
    }
}

std::optional<std::pair<double, double>> FlowTrend::range_in_view(Time from, Time to) const {
    double low = 0, high = 0;
    bool any = false;
    const std::size_t level = level_for(to - from);
    for (const Line& l : lines_)
        for (const Series::Bucket& b : l.series.buckets(level)) {
            if (b.at < from || b.at > to) continue;
            low = any ? std::min<double>(low, b.min) : b.min;
            high = any ? std::max<double>(high, b.max) : b.max;
            any = true;
        }
    if (!any) return std::nullopt;
    return std::pair{low, high};
}

}  // namespace trend
