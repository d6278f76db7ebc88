// The connection tab over a network port, typed into the port field and connected through the
// real widgets against the virtual meter serving TCP on loopback (RTU frames over TCP, and
// Modbus TCP): the name and the values come through it, the speed is greyed and unused, the
// port is offered again and kept over a restart; a closed or mistyped port says so.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "connected_meter.h"
#include "dialogs.h"
#include "gelt_sim.h"
#include "handler_runner.h"
#include "kept_settings.h"
#include "main_window.h"
#include "meter_search_view.h"
#include "parameters.h"
#include "program_params.h"
#include "qt_print.h"
#include "tab_index.h"

namespace {

using connected_test::type;
using gelt::sim::Transport;
using main_window::MainWindow;

const QString kConnected = QStringLiteral("Соединение\nустановлено");

// The configuration folder of every test here, set before the first settings object of the
// program (Qt looks it up once).
QString config_home() {
    static QTemporaryDir dir;
    static const bool set =
        ::setenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()).constData(), 1) == 0;
    EXPECT_TRUE(set && dir.isValid());
    return dir.path();
}

// A loopback port where nothing listens: bound, never listening, so no one else takes it
// while the test runs and a connect to it is refused.
class ClosedPort {
  public:
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), size), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size), 0);
        port_ = ntohs(a.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

class NetworkPort : public ::testing::TestWithParam<Transport> {
  protected:
    void SetUp() override {
        const QString home = config_home();
        file = kept_settings::user_store()->fileName();
        ASSERT_TRUE(file.startsWith(home + u'/'));
        QFile::remove(file);
        ::unsetenv("GELT_PORTS");
        config::tab_num = tab_index::connection;
        config::number_channel = 0;
        config::number_of_retries = 1;
        main_state::return_code = -1;
        runner::set_pause_factor(0.0);
        QApplication::setQuitOnLastWindowClosed(false);  // a window closes mid-test

        gelt::sim::Options options;
        options.transport = GetParam();
        options.slave = 7;
        options.channels = 2;
        meter = std::make_unique<gelt::sim::Meter>(options);
        meter->freeze(true);
        meter->set_device_name("Шлюз №7");
        port = scheme() + QString::fromStdString(meter->port());
        start();
    }
    void TearDown() override {
        win.reset();
        config::c_program.load()->close_connection();
        main_state::return_code = -1;
        config::number_channel = 0;
        config::tab_num = tab_index::connection;
    }

    QString scheme() const {
        return GetParam() == Transport::mbtcp ? QStringLiteral("mbtcp://")
                                              : QStringLiteral("tcp://");
    }
    // The window as the monitor starts it, with what is kept.
    void start() {
        win = std::make_unique<MainWindow>();
        win->keep_settings(kept_settings::user_store());
        tab = win->parametres_prog_tab;
        win->show();  // clicks reach visible widgets only
    }
    // The engineer types `text` over the port field's text.
    void type_port(const QString& text) {
        QLineEdit* edit = tab->COM_port_choice->lineEdit();
        edit->selectAll();
        edit->del();
        QTest::keyClicks(edit, text);
    }
    void connect_at(const QString& text) {
        type_port(text);
        type(tab->adress_device, "7");
        type(tab->wait_response, "0.5");
        QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
    }
    QStringList offered() const {
        QStringList items;
        for (int i = 0; i < tab->COM_port_choice->count(); ++i)
            items << tab->COM_port_choice->itemText(i);
        return items;
    }

    dialogs::Recorder dialogs;
    QString file;
    QString port;
    std::unique_ptr<gelt::sim::Meter> meter;
    std::unique_ptr<MainWindow> win;
    program_params::Tab11* tab = nullptr;
};

TEST_P(NetworkPort, ConnectsReadsAndIsOfferedAndKeptWithTheSpeedGreyed) {
    connected_test::choose(tab->rate_choice, "9600");
    ASSERT_TRUE(tab->rate_choice->isEnabled());
    connect_at(port);
    EXPECT_FALSE(tab->rate_choice->isEnabled()) << "a network port has no speed here";
    EXPECT_EQ(tab->rate_choice->currentText(), "9600") << "the serial speed stays for later";
    ASSERT_EQ(tab->answer_label->text(), kConnected);
    EXPECT_EQ(tab->chanel_connection->text(), "Разорвать");
    EXPECT_EQ(win->device_name->text(), "Шлюз №7");
    EXPECT_EQ(config::number_channel, 2);
    EXPECT_EQ(tab->connected_settings.baud, 0);
    EXPECT_TRUE(offered().contains(port));

    // A tab's values come through the gateway.
    meter->set(400097, 1);  // insertion transducers, chord
    meter->set(400098, 4);
    meter->set_float(449277, 305.5f);
    win->notebook->setCurrentIndex(tab_index::parameters);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(win->parameters_tab->textvariable(parameters::F::d_in).text(), "305.50");

    // Kept: the next start shows the port in the field and in the list, the speed greyed,
    // and connects through it again.
    win->notebook->setCurrentIndex(tab_index::connection);
    win->close_connection();
    win->close();
    win.reset();
    start();
    EXPECT_EQ(tab->COM_port_choice->currentText(), port);
    EXPECT_TRUE(offered().contains(port));
    EXPECT_FALSE(tab->rate_choice->isEnabled());
    EXPECT_EQ(tab->rate_choice->currentText(), "9600");
    QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
    EXPECT_EQ(tab->answer_label->text(), kConnected);
    EXPECT_EQ(win->device_name->text(), "Шлюз №7");

    // A serial path gives the speed back.
    type_port("/dev/ttyUSB-none-here");
    EXPECT_TRUE(tab->rate_choice->isEnabled());
    EXPECT_TRUE(meter->write_log().empty());
    EXPECT_TRUE(dialogs.calls().empty());
}

// Ports that cannot be connected, each with its own status, the connection tab left as it
// was; the mistyped ones send nothing at all.
TEST_P(NetworkPort, AClosedOrMistypedPortSaysWhy) {
    const ClosedPort closed;
    const QString hint = QString::fromUtf8(program_params::network_port_hint);
    struct Case {
        QString port;
        QString status;
        QString tool_tip;
    };
    const std::vector<Case> cases = {
        {scheme() + QStringLiteral("127.0.0.1:%1").arg(closed.port()), "Соединение отклонено\n",
         ""},
        {scheme() + "127.0.0.1", "Неверно введен\nсетевой порт", hint},
        {scheme() + "127.0.0.1:70000", "Неверно введен\nсетевой порт", hint},
        {scheme() + ":502", "Неверно введен\nсетевой порт", hint},
        {"udp://127.0.0.1:502", "Неверно введен\nсетевой порт", hint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port.toStdString());
        meter->clear_logs();
        connect_at(c.port);
        EXPECT_EQ(tab->answer_label->text(), c.status);
        EXPECT_EQ(tab->answer_label->toolTip(), c.tool_tip);
        EXPECT_EQ(tab->chanel_connection->text(), "Соединение");
        EXPECT_EQ(tab->COM_port_choice->currentText(), c.port) << "the typed text stays";
        EXPECT_FALSE(offered().contains(c.port));
        EXPECT_TRUE(meter->request_log().empty());
    }
    EXPECT_TRUE(dialogs.calls().empty());
}

// "Поиск прибора" on a network port tries addresses only: no speed is offered or passed.
TEST_P(NetworkPort, TheSearchTriesAddressesOnly) {
    type_port(port);
    std::vector<meter_search::Settings> asked;
    tab->search_view->narrow = [&](meter_search::Settings& s) {
        asked.push_back(s);
        s.to = 0;  // no probe: what was asked is the point here
    };
    QTest::mouseClick(tab->search_button, Qt::LeftButton);
    ASSERT_TRUE(tab->search_view->isVisible());
    EXPECT_TRUE(tab->search_view->scope_label->text().startsWith("адреса 1–247"));
    QTest::mouseClick(tab->search_view->start_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->search_view->searching(); }, 30000));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].port, port.toStdString());
    EXPECT_EQ(asked[0].bauds, std::vector<int>{0});
    EXPECT_EQ(asked[0].first.baud, 0);
    EXPECT_EQ(asked[0].first.address, 1);
    tab->search_view->close();
}

// A search on a host that refuses says so, as the connect does; a mistyped port is refused
// before the search starts.
TEST_P(NetworkPort, TheSearchOnAClosedOrMistypedPortSaysWhy) {
    const ClosedPort closed;
    meter_search_view::View* view = tab->search_view;
    type_port(scheme() + QStringLiteral("127.0.0.1:%1").arg(closed.port()));
    QTest::mouseClick(tab->search_button, Qt::LeftButton);
    QTest::mouseClick(view->start_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->searching(); }, 30000));
    EXPECT_EQ(view->status_label->text(), "Соединение отклонено");
    EXPECT_EQ(tab->answer_label->text(), "Соединение отклонено\n");

    type_port(scheme() + "127.0.0.1");
    dialogs.clear();
    QTest::mouseClick(view->start_button, Qt::LeftButton);
    EXPECT_FALSE(view->searching());
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_TRUE(dialogs.calls()[0].text.startsWith("Неверно введен сетевой порт"));
    view->close();
    EXPECT_TRUE(meter->request_log().empty());
}

// A search over the gateway: the meter is found by its address alone, listed without a
// speed, and a double click connects through the tab with the speed field untouched.
TEST_P(NetworkPort, FindsTheMeterByAddressAndConnectsWithTheSpeedUntouched) {
    connected_test::choose(tab->rate_choice, "9600");
    type_port(port);
    type(tab->wait_response, "0.5");
    meter_search_view::View* view = tab->search_view;
    view->narrow = [](meter_search::Settings& s) {
        s.to = 9;
        s.margin = std::chrono::milliseconds(10);
    };
    QTest::mouseClick(tab->search_button, Qt::LeftButton);
    QTest::mouseClick(view->start_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->searching(); }, 30000));
    EXPECT_EQ(view->made(), 9u) << "each address once";
    ASSERT_EQ(view->found_list->topLevelItemCount(), 1);
    const QTreeWidgetItem* item = view->found_list->topLevelItem(0);
    EXPECT_EQ((QStringList{item->text(0), item->text(1), item->text(2)}),
              (QStringList{"7", "—", "Шлюз №7"}));

    const QPoint at = view->found_list->visualItemRect(item).center();
    QTest::mouseClick(view->found_list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->found_list->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->answer_label->text() == kConnected; }, 30000));
    EXPECT_EQ(tab->adress_device->text(), "7");
    EXPECT_EQ(tab->rate_choice->currentText(), "9600");
    EXPECT_FALSE(tab->rate_choice->isEnabled());
    EXPECT_TRUE(meter->write_log().empty());
}

std::string kind_name(const ::testing::TestParamInfo<Transport>& kind) {
    return kind.param == Transport::mbtcp ? "mbtcp" : "tcp";
}

INSTANTIATE_TEST_SUITE_P(Kinds, NetworkPort, ::testing::Values(Transport::tcp, Transport::mbtcp),
                         kind_name);

}  // namespace
