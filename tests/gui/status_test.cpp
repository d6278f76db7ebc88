// The status tab against the virtual meter: the grid for the configuration, the indicators
// of each bit, and how the poll ends.
#include "status.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <set>
#include <vector>

#include "archive_export.h"
#include "circles.h"
#include "dialogs.h"
#include "event_list.h"
#include "live_meter.h"
#include "tab_index.h"

using live_test::FailingReads;
using live_test::LiveMeter;
using live_test::settle;
using live_test::wait_for;
using status::Tab6;

namespace {

std::set<int> lit(const Tab6& tab) {
    std::set<int> red;
    const auto& c = tab.circles();
    for (std::size_t i = 0; i < c.size(); ++i)
        if (c[i].fill == circles::red) red.insert(static_cast<int>(i));
    return red;
}

bool idle(const Tab6& tab) {
    return !tab.poll.active() && tab.start_button->isEnabled() && !tab.stop_button->isEnabled();
}

// Records every error box with the state of "Старт чтения" at the time it was shown.
class BoxWatch final : public dialogs::Dialogs {
  public:
    explicit BoxWatch(const Tab6& tab) : tab_(tab), previous_(dialogs::install(this)) {}
    ~BoxWatch() override { dialogs::install(previous_); }
    void error(const QString& title, const QString& text) override {
        boxes.push_back({title + " / " + text, tab_.start_button->isEnabled()});
    }
    void info(const QString&, const QString&) override { ++others; }
    void warning(const QString&, const QString&) override { ++others; }
    bool ask_yes_no(const QString&, const QString&) override { return ++others, false; }
    QString save_file(const QString&, const QString&, const QString&) override {
        return ++others, QString();
    }
    QString open_file(const QString&, const QString&) override { return ++others, QString(); }

    struct Box {
        QString text;
        bool start_enabled;
        bool operator==(const Box&) const = default;
    };
    std::vector<Box> boxes;
    int others = 0;

  private:
    const Tab6& tab_;
    dialogs::Dialogs* previous_;
};

const BoxWatch::Box read_error{"Ошибка / Ошибка чтения данных", false};

class StatusTab : public ::testing::Test {
  protected:
    void SetUp() override { config::tab_num = tab_index::status; }
    void start(Tab6& tab) { QTest::mouseClick(tab.start_button, Qt::LeftButton); }
    void stop(Tab6& tab) { QTest::mouseClick(tab.stop_button, Qt::LeftButton); }
};

TEST_F(StatusTab, EachSetBitOfTheFirstTwelveLightsItsIndicatorOfItsChannel) {
    LiveMeter m(4);
    m.meter.set(status::f_max_1_reg, 0x0005);  // "Нет УЗС в канале", "Нет УЗС в луче 3"
    m.meter.set(status::f_max_2_reg, 0xF000);  // bits 12 to 15 are not shown
    m.meter.set(status::f_max_3_reg, 0x0020);  // circle 5 of channel 3
    m.meter.set(status::f_max_4_reg, 0x0800);
    Tab6 tab(nullptr);
    tab.change_tab_status();
    ASSERT_EQ(tab.circles().size(), 48U);
    EXPECT_EQ(tab.circles()[29].name, "Канал 3: Ошибка оператора в луче 2");

    start(tab);
    ASSERT_TRUE(wait_for([&] { return !lit(tab).empty(); }));
    stop(tab);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(lit(tab), (std::set<int>{0, 2, 29, 47}));
    EXPECT_EQ(tab.circles()[0].name, "Канал 1: Нет УЗС в канале");
    EXPECT_EQ(tab.circles()[2].name, "Канал 1: Нет УЗС в луче 3");
    // A screen reader reads the grid as the situations it shows.
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(tab.grid);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->text(QAccessible::Name),
              "Нештатные ситуации по измерениям: Канал 1: Нет УЗС в канале; Канал 1: Нет УЗС в "
              "луче 3; Канал 3: Ошибка оператора в луче 2; Канал 4: Набор времени инерции");

    m.meter.set(status::f_max_1_reg, 0x0002);
    m.meter.set(status::f_max_3_reg, 0);
    start(tab);
    EXPECT_TRUE(wait_for([&] { return lit(tab) == std::set<int>{1, 47}; }));
    stop(tab);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(grid->text(QAccessible::Value),
              "Канал 1: Нет УЗС в луче 2; Канал 4: Набор времени инерции");

    m.meter.set(status::f_max_1_reg, 0);
    m.meter.set(status::f_max_4_reg, 0);
    start(tab);
    EXPECT_TRUE(wait_for([&] { return lit(tab).empty(); }));
    stop(tab);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(grid->text(QAccessible::Value), "нет нештатных ситуаций");
}

TEST_F(StatusTab, TheGridShowsTheChannelsOfTheConfigurationReadAtEveryRebuild) {
    LiveMeter m(4);
    Tab6 tab(nullptr);
    EXPECT_EQ(tab.headers(), std::vector<QString>{"Канал  1"}) << "as built";
    ASSERT_EQ(tab.circles().size(), 12U);
    EXPECT_EQ(tab.circles()[11].box,
              QRectF(QPointF(10, 2 + 22.9 * 11), QPointF(27, 19 + 22.9 * 11)));
    EXPECT_EQ(tab.frame->title(), "Нештатные ситуации по измерениям");

    const struct {
        int device, dev, meter_configuration, channels;
        bool read_fails;
        std::size_t shown;
    } cases[] = {
        {1, 7, 1, 4, false, 1},  // multibeam read back from the meter
        {1, 3, 0, 4, false, 1},  // multibeam other than 7: whatever the meter says
        {1, 7, 0, 4, false, 4}, {0, 0, 0, 3, false, 3},
        {0, 0, 0, 4, true, 1},  // the configuration could not be read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.device << "/" << c.dev << ", meter " << c.meter_configuration << ", "
                     << c.channels << " channels" << (c.read_fails ? ", read fails" : ""));
        config::configuration_device = c.device;
        config::configuration_dev = c.dev;
        config::number_channel = c.channels;
        m.meter.set(status::configuration_device_reg,
                    static_cast<std::uint16_t>(c.meter_configuration));
        if (c.read_fails) m.meter.inject_fault(gelt::sim::Fault::exception);
        tab.change_tab_status();
        EXPECT_EQ(tab.circles().size(), 12 * c.shown);
        EXPECT_EQ(tab.channel_2 + tab.channel_3 + tab.channel_4, static_cast<int>(c.shown) - 1);
        const std::vector<QString> headers{"  Канал 1", "   Канал  2", "    Канал 3",
                                           "       Канал 4"};
        EXPECT_EQ(tab.headers(),
                  std::vector(headers.begin(), headers.begin() + static_cast<long>(c.shown)));
        for (const auto& circle : tab.circles()) EXPECT_EQ(circle.fill, circles::grey);
    }
    EXPECT_EQ(tab.circles()[11].box,
              QRectF(QPointF(10, 4 + 24.3 * 11), QPointF(28, 22 + 24.3 * 11)));
}

// Channel 2's word fails: one error box, shown while the buttons still say "reading", then
// idle; channel 1 keeps the colours of the last complete round although its word changed.
TEST_F(StatusTab, AFailedReadShowsTheBoxOnceBeforeTheButtonsChangeAndNothingOfItsRound) {
    LiveMeter m(2);
    FailingReads failing;
    m.meter.set(status::f_max_1_reg, 0x0001);
    Tab6 tab(nullptr);
    BoxWatch boxes(tab);
    tab.change_tab_status();
    start(tab);
    ASSERT_TRUE(wait_for([&] { return lit(tab) == std::set<int>{0}; }));
    {
        std::lock_guard<std::mutex> between_rounds(tab.poll.lock());
        m.meter.set(status::f_max_1_reg, 0x0002);
        failing.fail_at(status::f_max_2_reg % 100000 - 1);
    }
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    settle();
    EXPECT_EQ(boxes.boxes, std::vector<BoxWatch::Box>{read_error});
    EXPECT_EQ(lit(tab), std::set<int>{0});
    EXPECT_EQ(status::flag_stop_read, 1);

    // A fault of the meter itself, mid-poll: the same message; the next start works.
    failing.fail_at(-1);
    start(tab);
    ASSERT_TRUE(wait_for([&] { return lit(tab) == std::set<int>{1}; }));
    m.meter.set(status::f_max_2_reg, 0x0001);
    m.meter.inject_fault(gelt::sim::Fault::exception);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(boxes.boxes, (std::vector<BoxWatch::Box>{read_error, read_error}));
    start(tab);
    EXPECT_TRUE(wait_for([&] { return lit(tab) == std::set<int>{1, 12}; }));
    stop(tab);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    EXPECT_EQ(boxes.boxes.size(), 2U);
    EXPECT_EQ(boxes.others, 0);
}

TEST_F(StatusTab, SelectingAnotherTabEndsThePollAfterItsRoundWithAnAllGreyGrid) {
    LiveMeter m(2);
    m.meter.set(status::f_max_2_reg, 0x0800);
    Tab6 tab(nullptr);
    dialogs::Recorder recorder;
    tab.change_tab_status();
    start(tab);
    ASSERT_TRUE(wait_for([&] { return lit(tab) == std::set<int>{23}; }));

    config::tab_num = tab_index::measurements;
    tab.change_tab_status();  // as the tab-change dispatch does
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    settle();
    EXPECT_TRUE(lit(tab).empty());
    EXPECT_EQ(tab.circles().size(), 24U);
    EXPECT_TRUE(recorder.calls().empty());

    // "Стоп чтения" while the worker waits for its next round: no further read.
    config::tab_num = tab_index::status;
    start(tab);
    ASSERT_TRUE(wait_for([&] { return lit(tab) == std::set<int>{23}; }));
    std::size_t reads_at_stop = 0;
    {
        std::lock_guard<std::mutex> between_rounds(tab.poll.lock());
        stop(tab);
        reads_at_stop = m.register_reads().size();
    }
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    settle();
    EXPECT_EQ(m.register_reads().size(), reads_at_stop);
}

// Every change of a bit between two rounds is an event at the top of the list, and a new
// poll's first round reports what is lit; "Сохранить" writes the list as it shows.
TEST_F(StatusTab, BitsSetAndClearedBetweenRoundsAreEventsNewestFirstAndSaveAsShown) {
    LiveMeter m(2);
    m.meter.set(status::f_max_1_reg, 0x0001);
    Tab6 tab(nullptr);
    dialogs::Recorder recorder;
    tab.change_tab_status();
    const QAbstractItemModel& list = *tab.event_view->model();
    auto row = [&](int r) {
        QStringList cells;
        for (int c = 1; c < 4; ++c) cells << list.index(r, c).data().toString();
        return cells.join(" / ");
    };
    start(tab);
    ASSERT_TRUE(wait_for([&] { return list.rowCount() == 1; }));
    {
        std::lock_guard<std::mutex> between_rounds(tab.poll.lock());
        m.meter.set(status::f_max_1_reg, 0x0004);
        m.meter.set(status::f_max_2_reg, 0x0800);
    }
    ASSERT_TRUE(wait_for([&] { return list.rowCount() == 4; }));
    stop(tab);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    settle();
    EXPECT_EQ(list.headerData(2, Qt::Horizontal).toString(), "Нештатная ситуация");
    const std::vector<QString> shown{
        "Канал 1 / Нет УЗС в канале / исчезла", "Канал 1 / Нет УЗС в луче 3 / возникла",
        "Канал 2 / Набор времени инерции / возникла", "Канал 1 / Нет УЗС в канале / возникла"};
    ASSERT_EQ(list.rowCount(), 4);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(row(r), shown[static_cast<std::size_t>(r)]) << r;
    const QRegularExpression time(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d$)");
    for (int r = 0; r < 4; ++r)
        EXPECT_TRUE(time.match(list.index(r, 0).data().toString()).hasMatch()) << r;
    EXPECT_EQ(list.index(0, 0).data(), list.index(2, 0).data()) << "one round";

    // A new poll starts from nothing; the list keeps what it had, over a rebuild too.
    tab.change_tab_status();
    start(tab);
    ASSERT_TRUE(wait_for([&] { return list.rowCount() == 6; }));
    stop(tab);
    ASSERT_TRUE(wait_for([&] { return idle(tab); }));
    settle();
    EXPECT_EQ(row(0), "Канал 1 / Нет УЗС в луче 3 / возникла");
    EXPECT_EQ(row(1), "Канал 2 / Набор времени инерции / возникла");
    EXPECT_EQ(row(2), shown[0]);

    QTemporaryDir dir;
    recorder.choose_files({dir.filePath("events")});
    QTest::mouseClick(tab.save_events_button, Qt::LeftButton);
    QFile saved(dir.filePath("events.csv"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    EXPECT_EQ(bytes.toStdString(), archive_export::to_cp1251(status_events::csv_text(
                                       tab.events->log(), status::indicator_texts)));
    EXPECT_TRUE(bytes.startsWith(
        archive_export::to_cp1251("Дата и время;Канал;Нештатная ситуация;Событие\r\n").c_str()));
    EXPECT_EQ(bytes.count("\r\n"), 7);
    using Kind = dialogs::Recorder::Kind;
    EXPECT_EQ(recorder.calls(), (std::vector<dialogs::Recorder::Call>{
                                    {Kind::save_file, "Сохранить события", ""},
                                    {Kind::info, "Информация", "События сохранены"}}));
}

}  // namespace
