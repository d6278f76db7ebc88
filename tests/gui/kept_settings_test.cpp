// The connection kept over a restart of the window, against the virtual
// meter, in the settings file of a user whose configuration folder is a temporary one.
#include "kept_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>

#include "config.h"
#include "connected_meter.h"
#include "gelt_sim.h"
#include "main_window.h"
#include "program_params.h"
#include "qt_print.h"

namespace {

using connected_test::choose;
using connected_test::type;
using main_window::MainWindow;

// The configuration folder of every test here. Qt looks it up once, at the first settings
// object of the program, so it is set before that and shared.
QString config_home() {
    static QTemporaryDir dir;
    static const bool set =
        ::setenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()).constData(), 1) == 0;
    EXPECT_TRUE(set && dir.isValid());
    return dir.path();
}

class KeptSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString home = config_home();
        file = kept_settings::user_store()->fileName();
        ASSERT_TRUE(file.startsWith(home + u'/'))
            << qPrintable(file) << " is not under the test's folder";
        QFile::remove(file);

        config::number_channel = 0;
        config::number_of_retries = 1;
        config::device_num = 1;
        main_state::return_code = -1;
        QApplication::setQuitOnLastWindowClosed(false);  // the first window closes mid-test

        gelt::sim::Options options;
        options.slave = 7;
        options.channels = 2;
        options.link = "/tmp/gelt-kept-test-" + std::to_string(::getpid());
        meter = std::make_unique<gelt::sim::Meter>(options);
        meter_port = QString::fromStdString(meter->path());
        // The meter's port second: a port that came back shows it was kept, not defaulted.
        ::setenv("GELT_PORTS", qPrintable(other_port + u':' + meter_port), 1);
    }
    void TearDown() override {
        config::c_program.load()->close_connection();
        main_state::return_code = -1;
        ::unsetenv("GELT_PORTS");
    }

    // The window as the monitor starts it.
    static std::unique_ptr<MainWindow> start() {
        auto win = std::make_unique<MainWindow>();
        win->keep_settings(kept_settings::user_store());
        win->show();  // clicks reach visible buttons only
        return win;
    }
    static void expect_fields(const program_params::Tab11* tab,
                              const kept_settings::Connection& c) {
        EXPECT_EQ(tab->COM_port_choice->currentText(), c.port);
        EXPECT_EQ(tab->rate_choice->currentText(), c.rate);
        EXPECT_EQ(tab->adress_device->text(), c.address);
        EXPECT_EQ(tab->wait_response->text(), c.response_wait);
        EXPECT_EQ(tab->bite_time->text(), c.byte_timeout);
        EXPECT_EQ(tab->count_request->text(), c.attempts);
    }
    QString kept_value(const QString& key) const {
        return QSettings(file, QSettings::NativeFormat).value(key).toString();
    }

    const QString other_port = QStringLiteral("/tmp/gelt-kept-test-no-such-port");
    QString file;
    QString meter_port;
    std::unique_ptr<gelt::sim::Meter> meter;
};

TEST_F(KeptSettings, TheConnectionAndTheSizeComeBackAtTheNextStart) {
    auto win = start();
    program_params::Tab11* tab = win->parametres_prog_tab;
    expect_fields(tab, {other_port, "19200", "1", "2.0", "0.02", "1"});

    choose(tab->COM_port_choice, meter_port);
    choose(tab->rate_choice, "9600");
    type(tab->adress_device, "5");  // no meter there
    type(tab->wait_response, "0.3");
    QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
    ASSERT_EQ(tab->answer_label->text(), "Соединение\nне установлено");
    EXPECT_FALSE(QFile::exists(file)) << "a failed connect keeps nothing";

    type(tab->adress_device, "7");
    type(tab->bite_time, "0.05");
    type(tab->count_request, "2");
    QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
    ASSERT_EQ(tab->answer_label->text(), "Соединение\nустановлено");
    EXPECT_EQ(kept_value("connection/address"), "7") << "kept at the connect";
    EXPECT_EQ(kept_value("connection/port"), meter_port);

    // Changed after the connect: kept when the window closes, but for a text the field refuses.
    type(tab->count_request, "3");
    type(tab->wait_response, "0,3");  // refused: the connect's value stays
    win->close();
    win.reset();
    config::c_program.load()->close_connection();

    win = start();
    tab = win->parametres_prog_tab;
    expect_fields(tab, {meter_port, "9600", "7", "0.3", "0.05", "3"});
    QTest::mouseClick(tab->chanel_connection, Qt::LeftButton);
    EXPECT_EQ(tab->answer_label->text(), "Соединение\nустановлено") << "the restored fields work";
    EXPECT_EQ(config::number_of_retries, 3);
}

TEST_F(KeptSettings, ADamagedFileStartsTheWindowWithTheDefaults) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    // Cut off and overwritten in the middle: no value of it is taken.
    static const char junk[] =
        "[connection\n\xff\xfe\0port=/dev/ttyUSB0\nspeed=9600\naddress=7\n"
        "attempts=3\nresponse_wait=0.";
    QFile damaged(file);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    ASSERT_EQ(damaged.write(junk, sizeof junk - 1), qint64{sizeof junk - 1});
    damaged.close();

    auto win = start();
    expect_fields(win->parametres_prog_tab, {other_port, "19200", "1", "2.0", "0.02", "1"});
}

// A settings file that is a FIFO without a writer: the window starts with the defaults, and
// closing it writes nothing there.
TEST_F(KeptSettings, AFifoForAFileStartsTheWindowWithTheDefaults) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    auto win = start();
    expect_fields(win->parametres_prog_tab, {other_port, "19200", "1", "2.0", "0.02", "1"});
    win->close();
    win.reset();
    EXPECT_FALSE(QFileInfo(file).isFile());
    QFile::remove(file);  // the next test's user_store() finds no FIFO
}

}  // namespace
