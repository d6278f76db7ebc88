// The flow trend of the measurements tab against the virtual meter: it holds what the value
// labels show, in each column's colour, from the poll's own reads; it breaks its lines where
// the poll stopped, the tab was left or a value is no number, and empties with a rebuild of the
// value area for other channels.
#include "flow_trend.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "archive_export.h"
#include "change_log.h"
#include "dialogs.h"
#include "live_meter.h"
#include "measure.h"
#include "tab_index.h"

using live_test::LiveMeter;
using live_test::wait_for;
using measure::Tab5;

namespace {

int wire(int reference) {
    return reference % 100000 - 1;
}

QString flow_label(const Tab5& tab, std::size_t column) {
    return tab.columns.at(column).values[measure::consumption]->text();
}

bool idle(const Tab5& tab) {
    return !tab.poll.active() && tab.start_button->isEnabled();
}

// Pixels of `colour`, give or take the blending of a smoothed line, below the legend.
int pixels_of(const QImage& image, const QColor& colour, int from_y) {
    int n = 0;
    for (int y = from_y; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                24)
                ++n;
        }
    return n;
}

class FlowTrendTab : public ::testing::Test {
  protected:
    void SetUp() override { config::tab_num = tab_index::measurements; }
    void start(Tab5& tab) { QTest::mouseClick(tab.start_button, Qt::LeftButton); }
    void stop(Tab5& tab) {
        QTest::mouseClick(tab.stop_button, Qt::LeftButton);
        ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    }
    // Requests of the virtual meter after the log was cleared: enough for `rounds` of
    // `channels` channels.
    bool rounds_done(const LiveMeter& m, int rounds, int channels) {
        return wait_for([&] {
            return m.meter.request_log().size() >= static_cast<std::size_t>(rounds * channels * 8);
        });
    }

    dialogs::Recorder dialogs_;
};

TEST_F(FlowTrendTab, HoldsWhatTheLabelsShowInTheColumnsColoursFromThePollsOwnReads) {
    LiveMeter m(3);
    const float flows[] = {12.5f, -3.0f, 0.0f};
    for (int k = 1; k <= 3; ++k)
        m.meter.set_float(measure::channel_registers[static_cast<std::size_t>(k - 1)].consumption,
                          flows[k - 1]);
    Tab5 tab(nullptr);
    tab.change_tab_measure();
    m.meter.clear_logs();
    start(tab);
    ASSERT_TRUE(rounds_done(m, 3, 3));
    stop(tab);

    trend::FlowTrend& t = *tab.flow_trend;
    EXPECT_EQ(t.channels(), (std::vector<int>{1, 2, 3}));
    std::vector<QColor> colours;
    for (std::size_t k = 0; k < tab.columns.size(); ++k) {
        const Tab5::Column& c = tab.columns[k];
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(t.value_text(c.channel), flow_label(tab, k));
        const trend::Series* s = t.series(c.channel);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->has_current());
        EXPECT_FLOAT_EQ(s->current(), flows[k]);
        EXPECT_EQ(QString::number(static_cast<double>(s->current()), 'f', 5), flow_label(tab, k));
        EXPECT_EQ(t.colour(c.channel), c.mark->colour());
        colours.push_back(c.mark->colour());
        // The label's own text is what a screen reader reads; the description says what it is.
        const QLabel* value = c.values[measure::consumption];
        EXPECT_TRUE(value->accessibleName().isEmpty());
        EXPECT_EQ(value->accessibleDescription(),
                  QStringLiteral("Канал %1: Расход, м3/ч").arg(c.channel));
    }
    EXPECT_NE(colours[0], colours[1]);
    EXPECT_NE(colours[1], colours[2]);
    EXPECT_NE(colours[0], colours[2]);

    // The legend's values reach assistive tools with the coalesced repaint.
    EXPECT_EQ(t.accessibleName(), "Тренд расхода");
    const QString description =
        "Расход, м3/ч, последние 10 минут. Канал 1: 12.50000; Канал 2: -3.00000; "
        "Канал 3: 0.00000";
    EXPECT_TRUE(wait_for([&] { return t.accessibleDescription() == description; }))
        << t.accessibleDescription().toStdString();

    // Nothing but the poll's rounds went to the meter: every request is the next of a round.
    std::vector<int> round;
    for (int k = 1; k <= 3; ++k) {
        const auto& r = measure::channel_registers[static_cast<std::size_t>(k - 1)];
        const int rates[] = {wire(r.consumption), wire(r.rate_stream)};
        const int volumes[] = {wire(r.vplus), wire(r.vminus)};
        for (int a : k == 1 ? rates : volumes) round.push_back(a);
        for (int a : k == 1 ? volumes : rates) round.push_back(a);
        for (int ref : {r.rate_uzs, r.time_difference, r.half_sum, r.text_channel})
            round.push_back(wire(ref));
    }
    const auto log = m.meter.request_log();
    ASSERT_EQ(log.size() % round.size(), 0U);
    for (std::size_t i = 0; i < log.size(); ++i)
        ASSERT_EQ(log[i].address, round[i % round.size()]) << "request " << i;
    EXPECT_TRUE(dialogs_.calls().empty());
}

TEST_F(FlowTrendTab, KeepsItsPointsOverAStopBreaksWhereNoValueWasAndEmptiesOnARebuild) {
    LiveMeter m(2);
    m.meter.set_float(measure::consumption_label1_reg, 1.0f);
    m.meter.set_float(measure::consumption_label2_reg, 2.0f);
    Tab5 tab(nullptr);
    tab.change_tab_measure();
    trend::FlowTrend& t = *tab.flow_trend;
    start(tab);
    ASSERT_TRUE(wait_for([&] { return t.series(2)->has_current(); }));
    stop(tab);
    const trend::Time first = t.series(1)->buckets().front().at;
    const std::size_t before = t.series(1)->buckets().size();

    // A new poll: the old points stay, the new ones start a stretch of their own.
    m.meter.set_float(measure::consumption_label1_reg, 5.0f);
    start(tab);
    ASSERT_TRUE(wait_for([&] { return t.value_text(1) == "5.00000"; }));
    stop(tab);
    const auto& buckets = t.series(1)->buckets();
    ASSERT_GT(buckets.size(), before);
    EXPECT_EQ(buckets.front().at, first);
    EXPECT_FALSE(buckets[before].joined) << "the lines run across the stop";
    EXPECT_FLOAT_EQ(buckets.back().last, 5.0f);

    // A value that is no number shows as the label shows it, and as a gap in the line.
    m.meter.set_float(measure::consumption_label2_reg, std::numeric_limits<float>::quiet_NaN());
    start(tab);
    ASSERT_TRUE(wait_for([&] { return flow_label(tab, 1) == "nan"; }));
    stop(tab);
    EXPECT_EQ(t.value_text(2), "nan");
    EXPECT_FALSE(t.series(2)->has_current());
    EXPECT_FLOAT_EQ(t.series(2)->buckets().back().last, 2.0f) << "no zero for it";

    // Another tab while the poll runs, and this one again (the dispatch runs on both): the
    // poll ends, the points stay, the legend shows the labels' initial texts, and the next poll
    // starts a stretch of its own after the gap.
    m.meter.set_float(measure::consumption_label2_reg, 2.0f);
    start(tab);
    ASSERT_TRUE(wait_for([&] { return t.series(2)->has_current(); }));
    config::tab_num = tab_index::status;
    tab.change_tab_measure();
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    config::tab_num = tab_index::measurements;
    tab.change_tab_measure();
    const std::size_t kept = t.series(1)->buckets().size();
    EXPECT_EQ(t.series(1)->buckets().front().at, first);
    EXPECT_EQ(t.value_text(1), "0.00000");
    EXPECT_EQ(flow_label(tab, 0), "0.00000");
    m.meter.set_float(measure::consumption_label1_reg, 7.0f);
    start(tab);
    ASSERT_TRUE(wait_for([&] { return t.value_text(1) == "7.00000"; }));
    stop(tab);
    ASSERT_GT(t.series(1)->buckets().size(), kept);
    EXPECT_EQ(t.series(1)->buckets().front().at, first);
    EXPECT_FALSE(t.series(1)->buckets()[kept].joined) << "the gap of the other tab";
    EXPECT_FALSE(t.series(2)->empty());

    // A rebuild for other channels empties every line: another configuration, another channel
    // count.
    const struct {
        int configuration_device, channels;
        std::vector<int> shown;
    } rebuilds[] = {{1, 2, {1}}, {0, 2, {1, 2}}, {0, 1, {1}}};
    for (const auto& r : rebuilds) {
        SCOPED_TRACE(r.channels + 10 * r.configuration_device);
        t.add(1, QStringLiteral("3.00000"));
        config::configuration_device = r.configuration_device;
        config::number_channel = r.channels;
        tab.change_tab_measure();
        ASSERT_EQ(t.channels(), r.shown);
        for (int k : t.channels()) {
            EXPECT_TRUE(t.series(k)->empty());
            EXPECT_EQ(t.value_text(k), "0.00000");
        }
    }
    EXPECT_EQ(t.series(2), nullptr);
    EXPECT_EQ(t.accessibleDescription(), "Расход, м3/ч, последние 10 минут. Канал 1: 0.00000");

    // Another meter with the same channels: its trend is not the last one's.
    const change_log::Meter was = change_log::meter();
    t.add(1, QStringLiteral("3.00000"));
    change_log::set_meter("ГЭЛТ-2", was.address + 1);
    tab.change_tab_measure();
    EXPECT_TRUE(t.series(1)->empty());
    change_log::set_meter(was.device_name, was.address, was.numbers);
}

// Five minutes of values, as a poll would have given them: each line in its channel's colour,
// with nothing drawn where the poll stopped.
TEST(FlowTrend, DrawsEachLineInItsChannelsColour) {
    trend::FlowTrend t(QStringLiteral("Расход, м3/ч"), nullptr);
    t.resize(700, 300);
    t.reset({1, 2, 4}, QStringLiteral("0.00000"));
    const trend::Time now = trend::Clock::now();
    const double levels[] = {10.0, 0.0, -10.0};
    const int channels[] = {1, 2, 4};
    const auto count = [&](int channel) {
        return pixels_of(t.grab().toImage(), t.colour(channel), t.fontMetrics().height() * 2);
    };
    for (int second = 300; second >= 0; --second)
        for (std::size_t k = 0; k < 3; ++k)
            t.add(channels[k], QString::number(levels[k], 'f', 5),
                  now - std::chrono::seconds(second));
    for (int channel : channels) EXPECT_GT(count(channel), 300) << "channel " << channel;
    EXPECT_EQ(count(3), 0);

    // The same values with the poll stopped for most of them: far less line.
    t.reset({1}, QStringLiteral("0.00000"));
    for (int second = 300; second >= 0; --second) {
        if (second % 60 == 4) t.break_lines();  // a start
        if (second % 60 < 5)
            t.add(1, QStringLiteral("10.00000"), now - std::chrono::seconds(second));
    }
    EXPECT_LT(count(1), 150);
    EXPECT_GT(count(1), 0);
}

// A day up to a fixed present, a value a second: channel 1 the whole minutes before the
// present, channel 2 the whole hours.
constexpr std::int64_t present_ms = 1'706'781'600'000;  // a winter day's 10:00 UTC
const trend::Time present_at = trend::Time{} + std::chrono::hours(1000);

void fill_day(trend::FlowTrend& t) {
    t.set_clock([] { return trend::FlowTrend::Now{present_at, present_ms}; });
    for (int ago = 24 * 3600; ago >= 0; --ago) {
        const trend::Time at = present_at - std::chrono::seconds(ago);
        t.add(1, QString::number(ago / 60, 'f', 5), at);
        t.add(2, QString::number(ago / 3600, 'f', 5), at);
    }
}

// The pointer over the widget at `x` of the plot's width, and the repaint that reads it.
QString hover_at(trend::FlowTrend& t, double x) {
    t.grab();  // lays out the plot
    const QRect plot = t.plot_area();
    const QPointF at(plot.left() + x * plot.width(), plot.center().y());
    QMouseEvent move(QEvent::MouseMove, at, t.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&t, &move);
    t.grab();
    return t.hover_text();
}

int data_rows(const std::string& csv) {
    int lines = 0;
    for (std::size_t at = 0; (at = csv.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    return lines - 1;
}

// Each window shows its own span: the pointer reads the time and the values there, from the
// finest level that covers it, and "Сохранить данные" has a row per slot of that level.
TEST(FlowTrend, EachWindowShowsItsSpanAndThePointerReadsTimeAndValues) {
    trend::FlowTrend t(QStringLiteral("Расход, м3/ч"), nullptr);
    t.resize(1000, 400);
    t.reset({1, 2}, QStringLiteral("0.00000"));
    const std::unique_ptr<QWidget> bar(t.make_bar(nullptr));
    fill_day(t);
    const struct {
        const char* choice;
        const char* description;
        double minutes_ago;  // where the pointer is
        QString channel_1, channel_2;
        int rows;  // slots of a second, two seconds, two seconds, half a minute
    } cases[] = {
        {"10 мин", "последние 10 минут", 5.5, "5.00000", "0.00000", 601},
        {"1 ч", "последний час", 30.5, "30.00000", "0.00000", 1801},
        {"8 ч", "последние 8 часов", 270, "", "4.00000", 14401},
        {"24 ч", "последние 24 часа", 1230, "", "20.00000", 2881},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        t.window_choice->setCurrentText(QString::fromUtf8(c.choice));
        EXPECT_EQ(t.window(), static_cast<std::size_t>(t.window_choice->currentIndex()));
        EXPECT_TRUE(t.accessibleDescription().startsWith(QStringLiteral("Расход, м3/ч, ") +
                                                         QString::fromUtf8(c.description)));

        const double window_minutes =
            std::chrono::duration<double, std::ratio<60>>(trend::windows[t.window()].length)
                .count();
        const QStringList lines = hover_at(t, 1 - c.minutes_ago / window_minutes).split(u'\n');
        ASSERT_EQ(lines.size(), 3);
        // The time under the pointer, to the width of a column.
        const QTime shown = QTime::fromString(lines[0], QStringLiteral("HH:mm:ss"));
        const QTime expected = QDateTime::fromMSecsSinceEpoch(
                                   present_ms - static_cast<std::int64_t>(c.minutes_ago * 60'000))
                                   .time();
        EXPECT_LE(std::abs(shown.secsTo(expected)), window_minutes * 60 / t.plot_area().width() + 1)
            << lines[0].toStdString();
        // A column of a day's plot spans more than a minute: the range of channel 1's values.
        if (c.channel_1.isEmpty())
            EXPECT_TRUE(lines[1].contains(QStringLiteral(" … "))) << lines[1].toStdString();
        else
            EXPECT_EQ(lines[1], QStringLiteral("Канал 1: ") + c.channel_1);
        EXPECT_EQ(lines[2], QStringLiteral("Канал 2: ") + c.channel_2);

        const std::string csv = t.data_text();
        EXPECT_NEAR(data_rows(csv), c.rows, 1);
        const std::size_t first = csv.find("\r\n") + 2;
        // "dd/MM/yy": the century is this one.
        const QDateTime oldest =
            QDateTime::fromString(QString::fromStdString(csv.substr(first, 21)).insert(6, "20"),
                                  QStringLiteral("dd/MM/yyyy HH:mm:ss.zzz"));
        ASSERT_TRUE(oldest.isValid());
        EXPECT_LE(std::abs(oldest.toMSecsSinceEpoch() -
                           (present_ms - trend::windows[t.window()].length.count())),
                  30'000)
            << "the window's first slot";
    }
    // The pointer gone, nothing is read.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&t, &leave);
    t.grab();
    EXPECT_TRUE(t.hover_text().isEmpty());
}

TEST(FlowTrend, SavesThePictureAndTheWindowsDataWhereTheEngineerChooses) {
    dialogs::Recorder dialogs;
    QTemporaryDir dir;
    trend::FlowTrend t(QStringLiteral("Расход, м3/ч"), nullptr);
    t.resize(800, 300);
    t.reset({1, 2}, QStringLiteral("0.00000"));
    const std::unique_ptr<QWidget> bar(t.make_bar(nullptr));
    fill_day(t);
    t.set_window(1);
    dialogs.choose_files(
        {dir.filePath("trend"), dir.filePath("data.csv"), dir.filePath("missing/data.csv")});
    QTest::mouseClick(t.save_picture_button, Qt::LeftButton);
    QTest::mouseClick(t.save_data_button, Qt::LeftButton);
    QTest::mouseClick(t.save_data_button, Qt::LeftButton);

    // The plot as the screen shows it, under a band with its caption.
    const QImage picture(dir.filePath("trend.png"), "PNG");
    ASSERT_EQ(picture.width(), t.width());
    const int band = picture.height() - t.height();
    ASSERT_GE(band, t.fontMetrics().height());
    EXPECT_GT(pixels_of(picture, t.colour(1), band + t.fontMetrics().height() * 2), 300);
    EXPECT_EQ(pixels_of(picture.copy(0, 0, picture.width(), band), t.colour(1), 0), 0);
    EXPECT_EQ(picture.copy(0, band, t.width(), t.height()),
              t.grab().toImage().convertToFormat(picture.format()));
    // The caption's text fills the band's middle rows from the left, and no more than it takes.
    const QColor ink = t.palette().color(QPalette::WindowText);
    const int text_width = t.fontMetrics().horizontalAdvance(t.picture_caption());
    int inked_right = -1;
    for (int y = 0; y < band; ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                    std::abs(c.blue() - ink.blue()) <
                96)
                inked_right = std::max(inked_right, x);
        }
    EXPECT_GT(inked_right, text_width / 2);
    EXPECT_LE(inked_right, text_width + t.fontMetrics().averageCharWidth() + 2);
    QFile data(dir.filePath("data.csv"));
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    EXPECT_EQ(data.readAll().toStdString(), archive_export::to_cp1251(t.data_text()));
    using Call = dialogs::Recorder::Call;
    using Kind = dialogs::Recorder::Kind;
    EXPECT_EQ(dialogs.calls(),
              (std::vector<Call>{{Kind::save_file, "Сохранить график", ""},
                                 {Kind::info, "Информация", "График сохранен"},
                                 {Kind::save_file, "Сохранить данные", ""},
                                 {Kind::info, "Информация", "Данные сохранены"},
                                 {Kind::save_file, "Сохранить данные", ""},
                                 {Kind::error, "Ошибка",
                                  "Ошибка сохранения файла\n" + dir.filePath("missing/data.csv") +
                                      ": папка не найдена"}}));
}

// The value axis's labels follow its grid, with the decimals its step takes.
TEST(FlowTrend, AxisLabelsTakeTheDecimalsOfTheirStep) {
    using Range = std::optional<std::pair<double, double>>;
    const struct {
        Range range;
        std::vector<QString> labels;
    } cases[] = {
        {std::nullopt, {"0.00", "0.25", "0.50", "0.75", "1.00"}},  // the empty trend
        {std::pair{12.5, 12.5}, {"11", "12", "13", "14"}},
        {std::pair{0.0, 0.0}, {"-1.0", "-0.5", "0.0", "0.5", "1.0"}},
        {std::pair{-3.0, 0.0}, {"-4", "-3", "-2", "-1", "0", "1"}},
        {std::pair{0.0, 100.0}, {"-50", "0", "50", "100", "150"}},
        {std::pair{0.001, 0.002}, {"0.0005", "0.0010", "0.0015", "0.0020", "0.0025"}},
        {std::pair{1234.0, 1235.0}, {"1233.5", "1234.0", "1234.5", "1235.0", "1235.5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range ? c.range->first : -1.0);
        EXPECT_EQ(trend::axis_labels(c.range), c.labels);
    }
}

// The saved picture's caption: the meter, the date and time of the window, and the window.
TEST(FlowTrend, ThePicturesCaptionNamesTheMeterTheDateAndTheWindow) {
    trend::FlowTrend t(QStringLiteral("Расход, м3/ч"), nullptr);
    t.set_clock([] { return trend::FlowTrend::Now{present_at, present_ms}; });
    const auto at = [](std::int64_t ms, const char* format) {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QString::fromUtf8(format));
    };
    constexpr std::int64_t hour_ms = 3'600'000;
    // A window within one day gives the date once.
    t.set_window(1);
    EXPECT_EQ(t.picture_caption(), at(present_ms - hour_ms, "dd.MM.yyyy HH:mm") + "–" +
                                       at(present_ms, "HH:mm") + " (последний час)")
        << "no meter named";
    t.meter_name = [] { return QStringLiteral(" ГЭЛТ-4 "); };
    t.set_window(3);
    EXPECT_EQ(t.picture_caption(), "Прибор: ГЭЛТ-4 — " +
                                       at(present_ms - 24 * hour_ms, "dd.MM.yyyy HH:mm") + " – " +
                                       at(present_ms, "dd.MM.yyyy HH:mm") + " (последние 24 часа)");
}

// The tab with four channels and an hour of values, the pointer in the middle of the plot:
// saved as a PNG where GELT_SCREENSHOT says, for a look at the screen without a display.
TEST(FlowTrend, AnHourOfFourChannelsOnTheTab) {
    config::tab_num = tab_index::measurements;
    config::number_channel = 4;
    config::configuration_device = 0;
    Tab5 tab(nullptr);
    tab.change_tab_measure();
    tab.resize(1390, 760);
    tab.show();
    trend::FlowTrend& t = *tab.flow_trend;
    t.set_clock([] { return trend::FlowTrend::Now{present_at, present_ms}; });
    for (int ago = 3600; ago >= 0; ago -= 1)
        for (int k = 1; k <= 4; ++k) {
            const trend::Time at = present_at - std::chrono::seconds(ago);
            if (k == 3 && ago > 1200 && ago < 1500) {  // five minutes of no number
                t.add(k, QStringLiteral("nan"), at);
                continue;
            }
            const double v = 40.0 + 10.0 * k + 6.0 * std::sin(ago / 600.0 + k) +
                             (k == 2 ? std::sin(ago / 7.0) : 0.0);
            t.add(k, QString::number(v, 'f', 5), at);
        }
    t.window_choice->setCurrentText(QStringLiteral("1 ч"));
    const QString hover = hover_at(t, 0.5);
    EXPECT_EQ(hover.split(u'\n').size(), 5);
    const QImage screen = tab.grab().toImage();
    for (int k = 1; k <= 4; ++k)
        EXPECT_GT(pixels_of(screen, t.colour(k), t.mapTo(&tab, QPoint(0, 0)).y()), 300) << k;
    if (const char* path = std::getenv("GELT_SCREENSHOT")) {
        EXPECT_TRUE(screen.save(path, "PNG"));
    }
    if (const char* path = std::getenv("GELT_TREND_PICTURE")) {
        t.meter_name = [] { return QStringLiteral("ГЭЛТ-4"); };
        EXPECT_TRUE(t.picture().save(path, "PNG"));
    }
    config::number_channel = 0;
}

}  // namespace
