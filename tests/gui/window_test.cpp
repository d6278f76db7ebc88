// The main window and the connection tab, driven offscreen against the virtual meter over a
// pty through the real link library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "dialogs.h"
#include "gelt_sim.h"
#include "main_window.h"
#include "measure.h"
#include "program_params.h"
#include "qt_print.h"
#include "serial_ports.h"
#include "system_settings.h"
#include "tab_index.h"

namespace {

using gelt::sim::Meter;
using main_window::MainWindow;
using program_params::Tab11;

// The real link, watched: every build_server and probe read is logged in order, and a test
// may change what the link reports without changing what goes over the line.
struct Spy {
    static inline const device_link::LinkTable* real = nullptr;
    static inline device_link::LinkTable table;
    static inline std::vector<std::string> calls;
    static inline std::optional<int> build_result;  // reported instead of the real result
    static inline bool zero_probe = false;          // 400001 reads 0
    // Runs after each logged call, with its log line: a test arms the meter between calls.
    static inline std::function<void(const std::string&)> after;

    static void log(std::string call) {
        calls.push_back(call);
        if (after) after(call);
    }
    static int build_server(int slave, const char* port, int baud, char parity, uint32_t rs,
                            uint32_t ru, uint32_t bs, uint32_t bu) {
        const int r = real->build_server(slave, port, baud, parity, rs, ru, bs, bu);
        log("build_server");
        return build_result ? *build_result : r;
    }
    static int read_holding(uint16_t* buf, int address) {
        const int r = real->read_discrete_output_type(buf, address);
        if (r == 0 && address == 0 && zero_probe) buf[0] = 0;
        log("read " + std::to_string(address));
        return r;
    }
    static int read_input(uint16_t* buf, int address) {
        const int r = real->read_discrete_input(buf, address);
        log("input " + std::to_string(address));
        return r;
    }
    static void install() {
        if (real == nullptr) real = config::c_program.load();
        table = *real;
        table.build_server = build_server;
        table.read_discrete_output_type = read_holding;
        table.read_discrete_input = read_input;
        calls.clear();
        build_result.reset();
        zero_probe = false;
        after = nullptr;
        config::c_program = &table;
    }
    static std::vector<std::string> pairs(int n) {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) v.insert(v.end(), {"build_server", "read 0"});
        return v;
    }
};

const QString kConnect = QStringLiteral("Соединение");
const QString kDisconnect = QStringLiteral("Разорвать");

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        config::tab_num = tab_index::connection;
        config::number_channel = 0;
        config::number_of_retries = 1;
        config::device_num = 1;
        config::configuration_device = 0;
        config::configuration_dev = 0;
        main_state::return_code = -1;
        Spy::install();

        gelt::sim::Options options;
        options.slave = 7;
        options.channels = 3;
        options.configuration = 5;
        options.link = link_path;
        meter = std::make_unique<Meter>(options);
        meter->set_device_name("Расходомер №7");
        // The port the newcomer's run script names; the box offers it first.
        ::setenv("GELT_PORTS", meter->path().c_str(), 1);
        win = std::make_unique<MainWindow>();
        tab = win->parametres_prog_tab;
        tab->adress_device->setText("7");
        tab->wait_response->setText("0.5");
        win->show();  // clicks reach visible buttons only
    }
    void TearDown() override {
        win.reset();
        Spy::real->close_connection();
        config::c_program = Spy::real;
        ::unsetenv("GELT_PORTS");
    }

    void expect_connected(const char* where) {
        SCOPED_TRACE(where);
        EXPECT_EQ(tab->chanel_connection->text(), kDisconnect);
        EXPECT_EQ(win->open_close_channel->text(), kDisconnect);
        EXPECT_EQ(win->status_channel->text(), "Канал открыт");
        EXPECT_EQ(win->device_name->text(), "Расходомер №7");  // without its padding
        EXPECT_EQ(tab->answer_label->text(), "Соединение\nустановлено");
        EXPECT_EQ(main_state::return_code, 0);
        expect_shared_values();
    }
    void expect_disconnected(const char* where) {
        SCOPED_TRACE(where);
        EXPECT_EQ(tab->chanel_connection->text(), kConnect);
        EXPECT_EQ(win->open_close_channel->text(), kConnect);
        EXPECT_EQ(win->status_channel->text(), "Канал закрыт");
        EXPECT_EQ(win->device_name->text(), "");
        EXPECT_EQ(tab->answer_label->text(), "Соединение\nразорвано");
        EXPECT_EQ(main_state::return_code, -1);
        expect_shared_values();  // a disconnect keeps what the connect read
        std::uint16_t word = 0;
        EXPECT_NE(config::c_program.load()->read_discrete_input(&word, 26), 0) << "link open";
    }
    void expect_shared_values() {
        EXPECT_EQ(config::number_channel, 3);
        EXPECT_EQ(config::device_num, 7);
        EXPECT_EQ(config::number_of_retries, 2);
        EXPECT_EQ(config::configuration_device, 1);
        EXPECT_EQ(config::configuration_dev, 5);
    }

    const std::string link_path = "/tmp/gelt-gui-test-" + std::to_string(::getpid());
    dialogs::Recorder dialogs;  // the connection tab shows no box: its log stays empty
    std::unique_ptr<Meter> meter;
    std::unique_ptr<MainWindow> win;
    Tab11* tab = nullptr;
};

TEST_F(Window, ShowsTheTenTabsInTheirOrderAndTheTopBarAboveThem) {
    EXPECT_EQ(win->windowTitle(), "Монитор для расходомера ЛИРАКС (исполнение ГЕЛТ-9ХХ)");
    EXPECT_EQ(win->minimumSize(), QSize(1390, 830));
    EXPECT_EQ(win->maximumSize(), QSize(1390, 830));
    EXPECT_EQ(win->notebook->size(), QSize(1390, 746));
    // Left to right, each with the place the tabs and their workers know it by.
    struct Tab {
        tab_index::Tab index;
        QString text;
        const char* class_name;
    };
    const std::vector<Tab> tabs = {
        {tab_index::connection, "Параметры программы", "program_params::Tab11"},
        {tab_index::periphery, "Периферия", "periphery::Tab1"},
        {tab_index::dosing, "Дозатор", "doser::Tab3"},
        {tab_index::archives, "Архивы", "archives::Tab4"},
        {tab_index::measurements, "Измерения", "measure::Tab5"},
        {tab_index::status, "Состояние", "status::Tab6"},
        {tab_index::calibration, "Калибровка", "calibration::Tab7"},
        {tab_index::parameters, "Параметры", "parameters::Tab8"},
        {tab_index::system_settings, "Сист. настр.", "system_settings::Tab10"},
        {tab_index::diagnostics, "Диагностика", "health::Tab12"}};
    ASSERT_EQ(win->notebook->count(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(tabs[i].index, i) << tabs[i].class_name;
        EXPECT_EQ(win->notebook->tabText(i), tabs[i].text);
        EXPECT_STREQ(win->notebook->widget(i)->metaObject()->className(), tabs[i].class_name);
    }
    win->show();
    EXPECT_LE(win->cont1->geometry().bottom(), win->notebook->geometry().top());
    EXPECT_LT(win->open_close_channel->x(), win->status_channel->x());
    EXPECT_LT(win->status_channel->x(), win->device_name->x());
    EXPECT_EQ(win->open_close_channel->text(), kConnect);
    EXPECT_EQ(win->status_channel->text(), "");
    EXPECT_EQ(win->device_name->text(), "");
}

TEST_F(Window, ConnectionTabStartsWithItsFieldsAndFrames) {
    // The program's own version, as the project is built.
    EXPECT_EQ(tab->version_label->text(), QStringLiteral("Версия ПО: " GELT_PROJECT_VERSION));
    EXPECT_EQ(tab->chanel_connection->text(), kConnect);
    EXPECT_EQ(tab->COM_port_choice->currentText(), QString::fromStdString(meter->path()));
    QStringList rates;
    for (int i = 0; i < tab->rate_choice->count(); ++i) rates << tab->rate_choice->itemText(i);
    EXPECT_EQ(rates.join(' '), "1200 2400 4800 9600 19200 38400 57600 115200");
    EXPECT_EQ(tab->rate_choice->currentText(), "19200");
    EXPECT_FALSE(tab->rate_choice->isEditable());
    EXPECT_TRUE(tab->COM_port_choice->isEditable());
    EXPECT_EQ(tab->bite_time->text(), "0.02");
    EXPECT_EQ(tab->count_request->text(), "1");
    EXPECT_EQ(tab->answer_label->text(), "");
    Tab11 fresh(nullptr);
    EXPECT_EQ(fresh.adress_device->text(), "1");
    EXPECT_EQ(fresh.wait_response->text(), "2.0");

    QStringList frames, about;
    for (auto* box : tab->findChildren<QGroupBox*>()) frames << box->title();
    EXPECT_EQ(frames, (QStringList{"Параметры соединения", "О проекте"}));
    for (auto* l : tab->findChildren<QGroupBox*>()[1]->findChildren<QLabel*>()) {
        EXPECT_TRUE(l->font().bold());
        about << l->text();
    }
    EXPECT_EQ(about, (QStringList{"Данный проект предназначен для работы с:",
                                  "расходомер ЛИРАКС (исполнение ГЕЛТ-9ХХ)"}));
}

TEST_F(Window, ConnectsAndDisconnectsFromEitherButton) {
    tab->count_request->setText("2");
    struct Round {
        const char* name;
        QPushButton* connect;
        QPushButton* disconnect;
    };
    for (const Round& r : {Round{"tab, tab", tab->chanel_connection, tab->chanel_connection},
                           Round{"top, top", win->open_close_channel, win->open_close_channel},
                           Round{"top, tab", win->open_close_channel, tab->chanel_connection},
                           Round{"tab, top", tab->chanel_connection, win->open_close_channel}}) {
        SCOPED_TRACE(r.name);
        QTest::mouseClick(r.connect, Qt::LeftButton);
        expect_connected("after connect");
        QTest::mouseClick(r.disconnect, Qt::LeftButton);
        expect_disconnected("after disconnect");
    }
    EXPECT_TRUE(dialogs.calls().empty());
}

// "Разорвать" while the measurements poll waits out a 5 s response wait on a meter gone
// silent, from either button: the window answers at once (an event posted just before the
// press is handled well within the wait), and the poll ends with the transaction cut short,
// sending nothing more. The bound is far from both the wait and the time a press takes.
TEST_F(Window, DisconnectDuringASilentPollLeavesTheWindowAtOnce) {
    config::c_program = Spy::real;  // the poll's thread calls the link: nothing logged
    tab->wait_response->setText("5");
    tab->count_request->setText("2");
    const struct {
        const char* name;
        QPushButton* button;
    } cases[] = {{"top bar", win->open_close_channel}, {"connection tab", tab->chanel_connection}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
        ASSERT_EQ(main_state::return_code, 0);
        win->notebook->setCurrentIndex(tab_index::measurements);
        meter->inject_fault(gelt::sim::Fault::no_answer, 1'000'000);
        meter->clear_logs();
        QTest::mouseClick(win->measure_tab->start_button, Qt::LeftButton);
        // The poll's first request has come: its call waits for an answer that never comes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !meter->request_log().empty(); }, 5000));

        QElapsedTimer since;
        double answered_ms = -1;
        QTimer::singleShot(0, win.get(),
                           [&] { answered_ms = static_cast<double>(since.nsecsElapsed()) / 1e6; });
        since.start();
        QTest::mouseClick(c.button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered_ms >= 0; }, 30000));
        std::printf(
            "[ figure ] disconnect (%s) during a 5 s response wait: the window answered "
            "after %.1f ms\n",
            c.name, answered_ms);
        EXPECT_LT(answered_ms, 1000.0);
        expect_disconnected("after the press");

        ASSERT_TRUE(QTest::qWaitFor([&] { return !win->measure_tab->poll.active(); }, 30000));
        EXPECT_EQ(meter->request_log().size(), 1u) << "nothing after the transaction cut short";
        EXPECT_TRUE(win->measure_tab->start_button->isEnabled());
        meter->inject_fault(gelt::sim::Fault::none, 0);
        win->notebook->setCurrentIndex(tab_index::connection);
    }
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(Window, EachReactionRunsOncePerWriteOfItsText) {
    int tab_runs = 0, top_runs = 0;
    tab->textvariable_connection.react([&] { ++tab_runs; });
    win->textvariable_connection.react([&] { ++top_runs; });

    QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
    EXPECT_EQ(tab_runs, 1);
    EXPECT_EQ(top_runs, 1);

    // The same text again, outside the reactions: both run once more, to the same end.
    tab->textvariable_connection.set(kDisconnect);
    EXPECT_EQ(tab_runs, 2);
    EXPECT_EQ(top_runs, 2);
    EXPECT_EQ(win->open_close_channel->text(), kDisconnect);
    EXPECT_EQ(win->status_channel->text(), "Канал открыт");

    QTest::mouseClick(win->open_close_channel, Qt::LeftButton);
    EXPECT_EQ(top_runs, 3);
    EXPECT_EQ(tab_runs, 3);
    EXPECT_EQ(tab->chanel_connection->text(), kConnect);
}

TEST_F(Window, RefusesFieldsInOrderBeforeAnyAttempt) {
    struct Case {
        const char* address;
        const char* wait;
        const char* count;
        const char* byte_time;
        const char* shown;
    };
    const char* bad_address = "Неверно введен\nномер устройства";
    const char* bad_wait = "Неверно введено\nвремя ожидания ответа";
    const char* bad_count = "Неверно введено\nколичество повторов";
    const char* bad_byte = "Межбайтовый таймаут\n введен неверно";
    const char* passed = "Устройство не выбрано\n";  // all checks passed, no port chosen
    const Case cases[] = {
        {"256", "2.0", "1", "0.02", bad_address}, {"-1", "2.0", "1", "0.02", bad_address},
        {"abc", "2.0", "1", "0.02", bad_address}, {"", "2.0", "1", "0.02", bad_address},
        {"0", "2.0", "1", "0.02", passed},        {" 255 ", "2.0", "1", "0.02", passed},
        {"1", "10", "1", "0.02", bad_wait},       {"1", "0", "1", "0.02", bad_wait},
        {"1", "", "1", "0.02", bad_wait},         {"1", "nan", "1", "0.02", bad_wait},
        {"1", "9.99", "1", "0.02", passed},       {"1", "2.0", "0", "0.02", bad_count},
        {"1", "2.0", "1.5", "0.02", bad_count},   {"1", "2.0", "99999999999", "0.02", bad_count},
        {"1", "2.0", "1", "0,02", bad_byte},      {"1", "2.0", "1", "10", bad_byte},
        {"x", "0", "0", "0,02", bad_address},     {"1", "0", "0", "0,02", bad_wait},
        {"1", "1", "0", "0,02", bad_count},
    };
    tab->textvariable_port.set("");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " | " + c.wait + " | " + c.count + " | " +
                     c.byte_time);
        tab->adress_device->setText(c.address);
        tab->wait_response->setText(c.wait);
        tab->count_request->setText(c.count);
        tab->bite_time->setText(c.byte_time);
        QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
        EXPECT_EQ(tab->answer_label->text(), c.shown);
        EXPECT_EQ(tab->chanel_connection->text(), kConnect);
    }
    EXPECT_TRUE(Spy::calls.empty());
    EXPECT_TRUE(meter->request_log().empty());
}

TEST_F(Window, EmptyPortEndsAfterTheAttemptCountIsTaken) {
    tab->count_request->setText("3");
    tab->textvariable_port.set("");
    QTest::mouseClick(win->open_close_channel, Qt::LeftButton);
    EXPECT_EQ(tab->answer_label->text(), "Устройство не выбрано\n");
    EXPECT_EQ(config::number_of_retries, 3);
    EXPECT_TRUE(Spy::calls.empty());
    EXPECT_EQ(win->open_close_channel->text(), kConnect);
    EXPECT_EQ(win->status_channel->text(), "");
}

TEST_F(Window, SilentMeterGetsOneProbePerAttempt) {
    tab->count_request->setText("3");
    tab->wait_response->setText("0.2");
    meter->inject_fault(gelt::sim::Fault::no_answer, 100);
    QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);

    EXPECT_EQ(Spy::calls, Spy::pairs(3));
    const auto log = meter->request_log();
    ASSERT_EQ(log.size(), 3u);
    for (const auto& request : log) {
        EXPECT_EQ(request.slave, 7);
        EXPECT_EQ(request.function, 3);
        EXPECT_EQ(request.address, 0);
        EXPECT_FALSE(request.answered);
    }
    EXPECT_EQ(tab->answer_label->text(), "Соединение\nне установлено");
    EXPECT_EQ(main_state::return_code, 0);  // the port opened; the meter did not answer
    EXPECT_EQ(config::number_of_retries, 3);
    EXPECT_EQ(config::number_channel, 0);
    EXPECT_EQ(tab->chanel_connection->text(), kConnect);
    EXPECT_EQ(win->open_close_channel->text(), kConnect);
    EXPECT_EQ(win->status_channel->text(), "");
}

TEST_F(Window, MeterAddressZeroCountsAsNoAnswerAndEndsTheAttempts) {
    tab->count_request->setText("3");
    Spy::zero_probe = true;
    QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
    EXPECT_EQ(Spy::calls, Spy::pairs(1));  // a value, so no more attempts; but not a meter
    EXPECT_EQ(tab->answer_label->text(), "Соединение\nне установлено");
    EXPECT_EQ(config::number_channel, 0);
    EXPECT_EQ(tab->chanel_connection->text(), kConnect);
}

TEST_F(Window, PortsThatCannotBeOpenedSayWhyWithoutAProbe) {
    struct Case {
        int code;
        const char* shown;
        bool probed;  // no probe can make a port usable that the link could not open
    };
    tab->count_request->setText("2");
    for (const Case& c :
         {Case{-3, "Нет доступа к порту\n", false}, Case{-4, "Неверный номер порта\n", false},
          Case{-1, "Соединение\nНЕ установлено", true},
          Case{-2, "Соединение\nНЕ установлено", true}}) {
        SCOPED_TRACE(c.code);
        config::number_channel = 0;
        Spy::calls.clear();
        Spy::build_result = c.code;
        QTest::mouseClick(win->open_close_channel, Qt::LeftButton);
        EXPECT_EQ(tab->answer_label->text(), c.shown);
        EXPECT_EQ(main_state::return_code, c.code);
        if (c.probed) {
            EXPECT_EQ(config::number_channel, 3);  // read before the result is looked at
        } else {
            EXPECT_EQ(Spy::calls, (std::vector<std::string>{"build_server", "build_server"}));
            EXPECT_EQ(config::number_channel, 0);
            // The status says how to get at the port.
            EXPECT_FALSE(tab->answer_label->toolTip().isEmpty());
            EXPECT_EQ(tab->answer_label->accessibleDescription(),
                      "Состояние соединения. " + tab->answer_label->toolTip());
        }
        // A screen reader reads the status itself, and what it is as the description.
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(tab->answer_label);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(QAccessible::Name), c.shown);
        EXPECT_TRUE(status->text(QAccessible::Description).startsWith("Состояние соединения"));
        EXPECT_EQ(win->open_close_channel->text(), kConnect);
        EXPECT_EQ(tab->chanel_connection->text(), kConnect);
        EXPECT_EQ(win->status_channel->text(), "");
    }
}

// A path no device has, and paths that hold something other than a device (a FIFO without a
// writer among them: it is never opened, so nothing waits for one).
TEST_F(Window, APortPathThatDoesNotExistIsNamedAsSuch) {
    config::c_program = Spy::real;  // the real link
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& port : {QStringLiteral("/dev/ttyUSB-none-here"), dir.path(), fifo}) {
        SCOPED_TRACE(port.toStdString());
        main_state::return_code = -1;
        tab->textvariable_port.set(port);
        QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
        EXPECT_EQ(tab->answer_label->text(), "Неверный номер порта\n");
        EXPECT_EQ(main_state::return_code, -4);
        EXPECT_TRUE(tab->answer_label->toolTip().contains(QStringLiteral("/dev/ttyUSB")));
        EXPECT_EQ(tab->chanel_connection->text(), kConnect);
    }
}

TEST_F(Window, UnreadableNameStillConnectsAndSaysWhy) {
    // The meter answers the link, then truncates its answer to the name request.
    Spy::after = [&](const std::string& call) {
        if (call == "input 26") meter->inject_fault(gelt::sim::Fault::truncated, 1);
    };
    QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
    EXPECT_EQ(tab->chanel_connection->text(), kDisconnect);
    EXPECT_EQ(win->device_name->text(), program_params::name_no_answer);
    QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);

    // The port is gone by the time the name is asked (the link holds it open already).
    Spy::after = [&](const std::string& call) {
        if (call == "input 26") ::unlink(link_path.c_str());
    };
    QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
    EXPECT_EQ(tab->chanel_connection->text(), kDisconnect);
    EXPECT_EQ(win->device_name->text(), program_params::name_port_failed);
    EXPECT_EQ(main_state::return_code, 0);
}

TEST_F(Window, ChannelCountThatFailsLeavesTheLastOneAndDoesNotConnect) {
    config::number_channel = 2;
    Spy::after = [&](const std::string& call) {
        if (call == "read 0") meter->inject_fault(gelt::sim::Fault::no_answer, 100);
    };
    tab->count_request->setText("2");
    QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
    EXPECT_EQ(Spy::calls,
              (std::vector<std::string>{"build_server", "read 0", "input 26", "input 26"}));
    EXPECT_EQ(tab->answer_label->text(), "Соединение\nне установлено");
    EXPECT_EQ(config::number_channel, 2);
    EXPECT_EQ(tab->chanel_connection->text(), kConnect);
}

TEST_F(Window, DispatchRunsTheSevenHandlersInOrderOnceAChannelCountIsKnown) {
    std::vector<std::string> ran;
    for (auto& h : win->dispatch) {
        h.run = [&ran, name = h.name, run = h.run] {
            ran.push_back(std::string(name) + "@" + std::to_string(config::tab_num));
            run();
        };
    }
    auto seven = [](int at) {
        std::vector<std::string> v;
        for (const char* n :
             {"change_tab_doser", "change_tab_archives", "change_tab_measure", "change_tab_status",
              "change_tab_parameters", "change_tab_calibration", "change_settings_tab"})
            v.push_back(std::string(n) + "@" + std::to_string(at));
        return v;
    };
    auto& selector = win->settings_tab->textvariable_configuration_device;

    // Before any connect: tab_num follows, nothing runs.
    for (int i : {tab_index::archives, tab_index::system_settings, tab_index::periphery}) {
        win->notebook->setCurrentIndex(i);
        EXPECT_EQ(config::tab_num, i);
    }
    selector.set("Многолучевой");
    EXPECT_TRUE(ran.empty());

    win->notebook->setCurrentIndex(tab_index::connection);
    QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
    ASSERT_EQ(tab->chanel_connection->text(), kDisconnect);
    EXPECT_TRUE(ran.empty()) << "the connect itself runs no handler";

    win->notebook->setCurrentIndex(tab_index::measurements);
    EXPECT_EQ(ran, seven(tab_index::measurements));
    EXPECT_EQ(config::tab_num, tab_index::measurements);

    ran.clear();
    selector.set("Многолучевой");  // unchanged text, still a write
    EXPECT_EQ(ran, seven(tab_index::measurements));

    // An inner notebook of a tab changes nothing.
    ran.clear();
    auto* inner = new QTabWidget(win->measure_tab);
    inner->addTab(new QWidget, "Канал 1");
    inner->addTab(new QWidget, "Канал 2");
    inner->setCurrentIndex(1);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(config::tab_num, tab_index::measurements);

    QTest::mouseClick(win->open_close_channel, Qt::LeftButton);
    ASSERT_EQ(win->open_close_channel->text(), kConnect);
    win->notebook->setCurrentIndex(tab_index::dosing);
    EXPECT_EQ(ran, seven(tab_index::dosing));
    EXPECT_EQ(config::tab_num, tab_index::dosing);
}

TEST_F(Window, EveryPressOnThePortBoxRefreshesTheListAndKeepsTheText) {
    ::setenv("GELT_PORTS", "/tmp/gelt-a::/tmp/gelt-b:/tmp/gelt-a", 1);
    auto* box = tab->COM_port_choice;
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), "/dev/my-bridge");
    QTest::mousePress(box->lineEdit(), Qt::LeftButton);
    QTest::mouseRelease(box->lineEdit(), Qt::LeftButton);

    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    QStringList expected{"/tmp/gelt-a", "/tmp/gelt-b"};
    expected << serial_ports::list().mid(2);  // whatever adapters this machine has
    EXPECT_EQ(items, expected);
    EXPECT_EQ(box->currentText(), "/dev/my-bridge");
    EXPECT_EQ(tab->textvariable_port.text(), "/dev/my-bridge");

    ::setenv("GELT_PORTS", "/tmp/gelt-c", 1);
    QTest::mouseClick(box, Qt::RightButton);  // only the first button refreshes
    EXPECT_EQ(box->itemText(0), "/tmp/gelt-a");
    QTest::mousePress(box, Qt::LeftButton);
    EXPECT_EQ(box->itemText(0), "/tmp/gelt-c");
    QTest::mouseRelease(box, Qt::LeftButton);
    box->hidePopup();
}

TEST_F(Window, KeyboardAndAssistiveToolsFindEveryControlByItsText) {
    win->show();
    // Activated at once, without spinning the event loop: no painting, whose image work Qt
    // hands to its own thread pool, out of ThreadSanitizer's sight.
    QApplication::setActiveWindow(win.get());
    ASSERT_EQ(QApplication::activeWindow(), win.get());

    struct Field {
        QWidget* widget;
        const char* name;
        bool labelled = false;
    };
    // clang-format off
    const Field order[] = {
        {win->open_close_channel, "Соединение"},
        {win->status_channel, "Состояние канала"},
        {win->device_name, "Имя прибора"},
        {win->notebook->tabBar(), nullptr},
        {tab->chanel_connection, "Соединение"},
        {tab->adress_device, "Адрес прибора", true},
        {tab->COM_port_choice, "COM-порт", true},
        {tab->rate_choice, "Скорость обмена, бит/с", true},
        {tab->bite_time, "Байтовый таймаут, с", true},
        {tab->wait_response, "Ожидание ответа, с", true},
        {tab->count_request, "Количество повторов", true},
    };
    // clang-format on
    win->open_close_channel->setFocus(Qt::TabFocusReason);
    for (const Field& f : order) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(focus == f.widget || f.widget->isAncestorOf(focus))
            << "expected " << f.widget->metaObject()->className() << ", focus on "
            << focus->metaObject()->className();
        if (f.name != nullptr) {
            // Buttons and fields without a visible label answer with their name; a labelled
            // field names its label as well (comboboxes announce their text as the name and
            // the label through this relation).
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(f.widget);
            ASSERT_NE(iface, nullptr);
            const QString name = QString::fromUtf8(f.name);
            EXPECT_EQ(f.widget->accessibleName().isEmpty() ? iface->text(QAccessible::Name)
                                                           : f.widget->accessibleName(),
                      name);
            QStringList labels;
            for (const auto& [other, relation] : iface->relations(QAccessible::Label))
                labels << other->text(QAccessible::Name);
            EXPECT_EQ(labels.value(0), f.labelled ? name : QString());  // then its frame
        }
        QTest::keyClick(focus, Qt::Key_Tab);
    }

    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(win->notebook->tabBar());
    ASSERT_NE(bar, nullptr);
    QStringList names;
    for (int i = 0; i < bar->childCount(); ++i) {
        if (bar->child(i)->role() == QAccessible::PageTab)
            names << bar->child(i)->text(QAccessible::Name);
    }
    EXPECT_EQ(names.size(), 10);
    EXPECT_EQ(names.value(8), "Сист. настр.");
    EXPECT_EQ(names.value(9), "Диагностика");

    // A connect by keyboard alone.
    tab->chanel_connection->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tab->chanel_connection, Qt::Key_Space);
    EXPECT_EQ(tab->chanel_connection->text(), kDisconnect);
}

}  // namespace
