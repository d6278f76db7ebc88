// "Поиск прибора" on the connection tab, driven against virtual meters over a pty: meters are
// found at their own address and speed and connected to through the tab; "Стоп", Esc and
// closing the window end a search after the probe under way; a port that cannot be opened
// says so as the tab does; a search is refused while connected or with a bad margin; and
// nothing is ever written to a meter.
#include "meter_search_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "config.h"
#include "device_link.h"
#include "dialogs.h"
#include "gelt_sim.h"
#include "main_window.h"
#include "program_params.h"
#include "qt_print.h"
#include "tab_index.h"

namespace {

using namespace std::chrono_literals;
using meter_search_view::View;

const QString kConnect = QStringLiteral("Соединение");
const QString kDisconnect = QStringLiteral("Разорвать");

class MeterSearchView : public ::testing::Test {
  protected:
    // The window over a line of meters made with `options`; its searches try `bauds` and
    // the addresses 1 to `to`, with a small margin.
    void build(gelt::sim::Options options) {
        config::tab_num = tab_index::connection;
        config::number_channel = 0;
        config::number_of_retries = 1;
        main_state::return_code = -1;
        meter = std::make_unique<gelt::sim::Meter>(std::move(options));
        win = std::make_unique<main_window::MainWindow>();
        tab = win->parametres_prog_tab;
        view = tab->search_view;
        tab->textvariable_port.set(QString::fromStdString(meter->port()));
        tab->wait_response->setText("0.5");
        view->narrow = [this](meter_search::Settings& s) {
            s.bauds = bauds;
            s.to = to;
            s.margin = 10ms;
        };
        win->show();  // clicks reach visible buttons only
    }
    void TearDown() override {
        win.reset();
        config::c_program.load()->close_connection();
        main_state::return_code = -1;
    }

    void open_and_start() {
        QTest::mouseClick(tab->search_button, Qt::LeftButton);
        ASSERT_TRUE(view->isVisible());
        QTest::mouseClick(view->start_button, Qt::LeftButton);
    }
    bool ended() {
        return QTest::qWaitFor([&] { return !view->searching(); }, 30000);
    }
    QStringList row(int i) const {
        const QTreeWidgetItem* item = view->found_list->topLevelItem(i);
        if (item == nullptr) return {};
        return {item->text(0), item->text(1), item->text(2)};
    }
    void double_click(int i) {
        QTreeWidget* list = view->found_list;
        const QPoint at = list->visualItemRect(list->topLevelItem(i)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }
    void expect_connected_at(const char* address, const char* baud) {
        EXPECT_FALSE(view->isVisible());
        EXPECT_EQ(tab->adress_device->text(), address);
        EXPECT_EQ(tab->rate_choice->currentText(), baud);
        EXPECT_EQ(tab->chanel_connection->text(), kDisconnect);
        EXPECT_EQ(win->open_close_channel->text(), kDisconnect);
        EXPECT_EQ(main_state::return_code, 0);
    }

    dialogs::Recorder dialogs;
    std::unique_ptr<gelt::sim::Meter> meter;
    std::unique_ptr<main_window::MainWindow> win;
    program_params::Tab11* tab = nullptr;
    View* view = nullptr;
    std::vector<int> bauds{19200};
    int to = 20;
};

TEST_F(MeterSearchView, FindsAMeterAtItsOwnSpeedStopsThereAndConnectsThroughTheTab) {
    gelt::sim::Options options;
    options.slave = 17;
    options.baud = 9600;
    build(options);
    meter->set_device_name("ГЕЛТ-17");
    bauds = {19200, 9600};
    QTest::mouseClick(tab->search_button, Qt::LeftButton);
    QTest::keyClick(view->stop_at_first, Qt::Key_Space);
    ASSERT_TRUE(view->stop_at_first->isChecked());
    QTest::mouseClick(view->start_button, Qt::LeftButton);
    ASSERT_TRUE(ended());

    EXPECT_EQ(row(0), (QStringList{"17", "9600", "ГЕЛТ-17"}));
    EXPECT_EQ(view->found_list->topLevelItemCount(), 1);
    EXPECT_EQ(view->progress->maximum(), 40);
    EXPECT_LT(view->made(), 40U) << "it stops at the first find";
    // The search let the line go (a read fails without sending), and the tab is as it was.
    const std::size_t sent = meter->request_log().size();
    std::uint16_t word = 0;
    EXPECT_EQ(config::c_program.load()->read_discrete_output_type(&word, 0), -1);
    EXPECT_EQ(meter->request_log().size(), sent);
    EXPECT_EQ(main_state::return_code, -1);
    EXPECT_EQ(tab->chanel_connection->text(), kConnect);
    EXPECT_EQ(tab->adress_device->text(), "1");

    QTest::mouseClick(view->connect_button, Qt::LeftButton);
    expect_connected_at("17", "9600");
    EXPECT_TRUE(win->device_name->text().startsWith("ГЕЛТ-17"));
    EXPECT_TRUE(meter->write_log().empty());
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(MeterSearchView, FindsEveryMeterOnTheLineAndADoubleClickConnectsToOne) {
    gelt::sim::Options options;
    options.slaves = {5, 17};
    build(options);
    open_and_start();
    ASSERT_TRUE(ended());

    EXPECT_EQ(view->found_list->topLevelItemCount(), 2);
    EXPECT_EQ(row(0).mid(0, 2), (QStringList{"5", "19200"}));
    EXPECT_EQ(row(1).mid(0, 2), (QStringList{"17", "19200"}));
    EXPECT_EQ(view->made(), 20U);
    EXPECT_EQ(view->progress->value(), 20);
    EXPECT_EQ(view->status_label->text(), "Поиск завершён. Найдено приборов: 2");
    EXPECT_TRUE(view->probe_label->text().isEmpty());

    double_click(1);
    expect_connected_at("17", "19200");
    for (int address : {5, 17}) EXPECT_TRUE(meter->slave(address).write_log().empty());
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(MeterSearchView, ASearchThatFindsNothingSaysSo) {
    gelt::sim::Options options;
    options.slave = 30;  // beyond the addresses searched
    build(options);
    to = 3;
    open_and_start();
    ASSERT_TRUE(ended());
    EXPECT_EQ(view->made(), 3U);
    EXPECT_EQ(view->found_list->topLevelItemCount(), 0);
    EXPECT_EQ(view->status_label->text(), "Поиск завершён. Приборы не найдены");
    EXPECT_FALSE(view->connect_button->isEnabled());
}

// A double click while the search goes on: the search ends after its probe, then the tab
// connects, so the two never share the line.
TEST_F(MeterSearchView, ADoubleClickDuringTheSearchConnectsOnceItHasEnded) {
    gelt::sim::Options options;
    options.slave = 3;
    build(options);
    to = 247;
    open_and_start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->found_list->topLevelItemCount() == 1; }, 30000));
    ASSERT_TRUE(view->searching());
    double_click(0);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tab->chanel_connection->text() == kDisconnect; }, 30000));
    EXPECT_FALSE(view->searching());
    EXPECT_LT(view->made(), 247U);
    expect_connected_at("3", "19200");
    EXPECT_TRUE(meter->write_log().empty());
}

TEST_F(MeterSearchView, StopEscAndClosingEndTheSearchAfterTheProbeUnderWay) {
    gelt::sim::Options options;
    options.slave = 247;  // the last address: nothing answers before the stop
    build(options);
    to = 247;
    struct Case {
        const char* name;
        std::function<void()> end;
        bool stays_open;
    };
    const Case cases[] = {
        {"Стоп", [&] { QTest::mouseClick(view->stop_button, Qt::LeftButton); }, true},
        {"Esc", [&] { QTest::keyClick(view, Qt::Key_Escape); }, true},
        {"close", [&] { view->close(); }, false},
    };
    tab->adress_device->setText("200");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_and_start();
        // The first probe is the tab's own address and speed.
        EXPECT_EQ(view->probe_label->text(), "Адрес 200, 19200 бит/с");
        EXPECT_TRUE(view->time_label->text().startsWith("Осталось: 0 мин "));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->made() >= 3; }, 30000));
        const std::size_t sent = meter->request_log().size();
        c.end();
        EXPECT_TRUE(view->isVisible()) << "the window waits for the probe under way";
        ASSERT_TRUE(ended());
        // Each probe is one request here: at most the one under way went out after the stop.
        EXPECT_LE(meter->request_log().size(), sent + 1);
        EXPECT_LT(view->made(), 247U);
        EXPECT_EQ(view->isVisible(), c.stays_open);
        EXPECT_EQ(main_state::return_code, -1);
        if (c.stays_open) {
            EXPECT_EQ(view->status_label->text(), "Поиск остановлен. Приборы не найдены");
        }
        view->hide();
    }
    EXPECT_TRUE(meter->write_log().empty());
    EXPECT_TRUE(dialogs.calls().empty());
}

// The link as it is, but for a port the system refuses to open.
struct NoAccessLink {
    static inline device_link::LinkTable table;
    static int build_server(int, const char*, int, char, uint32_t, uint32_t, uint32_t, uint32_t) {
        return -3;
    }
};

TEST_F(MeterSearchView, APortThatCannotBeOpenedSaysSoAsTheTabDoes) {
    build({});
    const device_link::LinkTable* real = config::c_program.load();
    NoAccessLink::table = *real;
    NoAccessLink::table.build_server = NoAccessLink::build_server;
    struct Case {
        int code;
        QString port;
        const device_link::LinkTable* link;
    };
    for (const Case& c : {Case{-4, "/dev/ttyUSB-none-here", real},
                          Case{-3, QString::fromStdString(meter->port()), &NoAccessLink::table}}) {
        SCOPED_TRACE(c.code);
        config::c_program = c.link;
        tab->textvariable_port.set(c.port);
        open_and_start();
        ASSERT_TRUE(ended());
        config::c_program = real;
        const auto failure = program_params::port_failure(c.code);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(tab->answer_label->text(), failure->text);
        EXPECT_EQ(tab->answer_label->toolTip(), failure->hint);
        EXPECT_EQ(view->status_label->text(), QString::fromUtf8(failure->text).trimmed());
        EXPECT_EQ(view->status_label->toolTip(), failure->hint);
        EXPECT_EQ(view->made(), 0U);
        EXPECT_EQ(view->found_list->topLevelItemCount(), 0);
        EXPECT_EQ(main_state::return_code, -1);
        EXPECT_EQ(tab->chanel_connection->text(), kConnect);
    }
    EXPECT_TRUE(meter->request_log().empty());
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(MeterSearchView, RefusesABadMarginAndASearchWhileConnectedWithNothingSent) {
    build({});
    QTest::mouseClick(tab->search_button, Qt::LeftButton);
    for (const char* text : {"abc", "", "99", "10001", "1.5"}) {
        SCOPED_TRACE(text);
        dialogs.clear();
        view->margin->setText(text);
        QTest::mouseClick(view->start_button, Qt::LeftButton);
        EXPECT_FALSE(view->searching());
        ASSERT_EQ(dialogs.calls().size(), 1U);
        EXPECT_EQ(dialogs.calls()[0].kind, dialogs::Recorder::Kind::error);
        EXPECT_TRUE(dialogs.calls()[0].text.contains("запас ожидания ответа"));
    }
    EXPECT_TRUE(meter->request_log().empty());
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());

    QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
    ASSERT_EQ(tab->chanel_connection->text(), kDisconnect);
    meter->clear_logs();
    dialogs.clear();
    QTest::mouseClick(tab->search_button, Qt::LeftButton);
    EXPECT_FALSE(view->isVisible());
    ASSERT_EQ(dialogs.calls().size(), 1U);
    EXPECT_EQ(dialogs.calls()[0].kind, dialogs::Recorder::Kind::warning);
    EXPECT_TRUE(dialogs.calls()[0].text.contains("Разорвите соединение"));
    EXPECT_EQ(main_state::return_code, 0);
    EXPECT_EQ(tab->chanel_connection->text(), kDisconnect);
    EXPECT_TRUE(meter->request_log().empty());
    EXPECT_TRUE(meter->write_log().empty());
}

}  // namespace
