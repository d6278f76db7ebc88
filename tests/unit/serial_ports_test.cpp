// The ports a connection is offered: the environment's first, then the USB adapters by their
// kernel names, then by the names that survive a replug, each once.
#include "serial_ports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(SerialPorts, TheEnvironmentsPortsThenTtyUsbThenTheById) {
    QTemporaryDir dev;
    ASSERT_TRUE(dev.isValid());
    const QString root = dev.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("serial/by-id")));
    for (const char* name : {"ttyUSB0", "ttyS0", "ttyUSB1"}) {
        QFile f(root + u'/' + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString by_id = root + QStringLiteral("/serial/by-id/");
    const QString ftdi = by_id + QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
    const QString ch340 = by_id + QStringLiteral("usb-1a86_USB_Serial-if00-port0");
    ASSERT_EQ(::symlink("../../ttyUSB0", ftdi.toLocal8Bit().constData()), 0);
    ASSERT_EQ(::symlink("../../ttyUSB1", ch340.toLocal8Bit().constData()), 0);

    const QString usb0 = root + QStringLiteral("/ttyUSB0");
    ::setenv("GELT_PORTS", (usb0 + QStringLiteral(":/tmp/meter:") + usb0).toLocal8Bit(), 1);
    const QStringList ports = serial_ports::list(root);
    ::unsetenv("GELT_PORTS");

    // ttyS0 is no USB adapter; ttyUSB0 is named once, where the environment put it.
    ASSERT_EQ(ports.size(), 5) << ports.join(u' ').toStdString();
    EXPECT_EQ(ports.mid(0, 3),
              (QStringList{usb0, QStringLiteral("/tmp/meter"), root + QStringLiteral("/ttyUSB1")}));
    EXPECT_EQ(ports.mid(3), (QStringList{ch340, ftdi}));  // alphabetical
}

TEST(SerialPorts, AMachineWithoutAdaptersOffersOnlyTheEnvironments) {
    QTemporaryDir dev;  // no serial/ folder at all, as before the first adapter is plugged in
    ::setenv("GELT_PORTS", "/tmp/meter", 1);
    const QStringList ports = serial_ports::list(dev.path());
    ::unsetenv("GELT_PORTS");
    EXPECT_EQ(ports, QStringList{QStringLiteral("/tmp/meter")});
}

}  // namespace
