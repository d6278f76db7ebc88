// The kept connection: what is written comes back, and a file that is
// damaged, foreign or out of date gives the defaults value by value.
#include "kept_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

namespace {

using kept_settings::Connection;
using kept_settings::Kept;

const QStringList ports = {"/tmp/meter", "/dev/ttyUSB0", "/dev/ttyUSB1"};

// What an engineer set, each value other than its default.
Kept engineers() {
    Kept k;
    k.connection = {"/dev/ttyUSB1", "9600", "7", "0.5", "0.05", "3", true};
    return k;
}
const char engineers_file[] =
    "[connection]\nport=/dev/ttyUSB1\nspeed=9600\naddress=7\nresponse_wait=0.5\n"
    "byte_timeout=0.05\nattempts=3\nblock_reads=true\n";

// Nothing kept: the defaults, with the first port of the list.
Kept defaults() {
    Kept k;
    k.connection.port = ports.front();
    return k;
}

std::string print(const Kept& k) {
    const Connection& c = k.connection;
    return QStringList{c.port,
                       c.rate,
                       c.address,
                       c.response_wait,
                       c.byte_timeout,
                       c.attempts,
                       c.block_reads ? "block_reads" : "singly"}
        .join(u' ')
        .toStdString();
}

class KeptSettings : public ::testing::Test {
  protected:
    // A settings file of its own for each name (Qt caches what it has read by file).
    QString file(const QString& name) const { return dir.filePath(name + ".conf"); }
    void put(const QString& name, const QByteArray& text) const {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(text), text.size());
    }
    static Kept read(const QString& path, const QStringList& offered = ports,
                     const QStringList& named = {}) {
        const QSettings store(path, QSettings::NativeFormat);
        return kept_settings::read(store, offered, named);
    }
    static void write(const QString& path, const Kept& kept) {
        QSettings store(path, QSettings::NativeFormat);
        kept_settings::write(store, kept);
    }

    QTemporaryDir dir;
};

TEST_F(KeptSettings, WhatIsWrittenComesBackAndTheRestOfTheFileStays) {
    put("shared", "[other]\nkey=value\n\n[connection]\nnote=someone else's\n");
    write(file("shared"), engineers());
    EXPECT_EQ(print(read(file("shared"))), print(engineers()));
    const QSettings store(file("shared"), QSettings::NativeFormat);
    EXPECT_EQ(store.value("other/key").toString().toStdString(), "value");
    EXPECT_EQ(store.value("connection/note").toString().toStdString(), "someone else's");
    EXPECT_EQ(print(read(file("none"))), print(defaults())) << "no file";
}

// One value a field would not take, the others as the engineer set them: that value alone
// gives its default.
TEST_F(KeptSettings, AValueTheFieldWouldNotTakeGivesItsOwnDefault) {
    struct Case {
        const char* key;
        const char* text;
        QString Connection::*field;
    };
    const Case cases[] = {
        {"port", "/dev/ttyUSB7", &Connection::port},  // unplugged since
        {"port", "", &Connection::port},
        {"speed", "19201", &Connection::rate},
        {"speed", "019200", &Connection::rate},
        {"address", "256", &Connection::address},
        {"address", "-1", &Connection::address},
        {"address", "seven", &Connection::address},
        {"response_wait", "10", &Connection::response_wait},
        {"response_wait", "0", &Connection::response_wait},
        {"response_wait", "nan", &Connection::response_wait},
        {"response_wait", "1e-300", &Connection::response_wait},
        {"response_wait", "0.05", &Connection::response_wait},  // shorter than the line needs
        {"byte_timeout", "0.005", &Connection::byte_timeout},
        {"byte_timeout", "1e-300", &Connection::byte_timeout},
        {"byte_timeout", "0,02", &Connection::byte_timeout},  // a list to the file's reader
        {"byte_timeout", "@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)", &Connection::byte_timeout},
        {"attempts", "0", &Connection::attempts},
        {"attempts", "1.5", &Connection::attempts},
        {"attempts", "2147483648", &Connection::attempts},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        QByteArray text(engineers_file);
        const QByteArray key = QByteArray("\n") + c.key + '=';
        const qsizetype at = text.indexOf(key) + key.size();
        text.replace(at, text.indexOf('\n', at) - at, c.text);
        const QString name = QString::number(++n);
        put(name, text);

        Kept expected = engineers();
        expected.connection.*c.field = defaults().connection.*c.field;
        EXPECT_EQ(print(read(file(name))), print(expected));
    }
}

// The tick is on only for the text it is written as; anything else leaves it off.
TEST_F(KeptSettings, BlockReadsAreOnOnlyForTrue) {
    const std::pair<const char*, bool> cases[] = {
        {"true", true}, {"false", false}, {"1", false}, {"yes", false}, {"", false}};
    int n = 0;
    for (const auto& [text, on] : cases) {
        SCOPED_TRACE(text);
        const QString name = QStringLiteral("tick") + QString::number(++n);
        put(name, QByteArray("[connection]\nblock_reads=") + text + '\n');
        EXPECT_EQ(read(file(name)).connection.block_reads, on);
    }
}

TEST_F(KeptSettings, ADamagedOrForeignFileGivesTheDefaultsAndIsKeptOverAfterwards) {
    struct Case {
        const char* what;
        QByteArray text;
    };
    const Case cases[] = {
        {"binary", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x05\x6e", 20)},
        {"cut off", QByteArray("[connection\nport=/dev/ttyUSB1\nspeed=9600\naddress=7")},
        {"another format", R"({"connection": {"port": "/dev/ttyUSB1", "speed": 9600}})"},
        {"another program's", "[General]\nport=/dev/ttyUSB1\nspeed=9600\n"},
        {"empty", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QString::number(++n);
        put(name, c.text);
        EXPECT_EQ(print(read(file(name))), print(defaults()));
        // The next keeping is not refused for what the file held.
        write(file(name), engineers());
        EXPECT_EQ(print(read(file(name))), print(engineers()));
    }
    // Not a file at all: the defaults; nothing can be kept there.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.conf"));
    EXPECT_EQ(print(read(file("folder"))), print(defaults()));
}

// GELT_PORTS names the ports of this run: a kept port that is not one of them yields to the
// first of them, even when it is plugged in.
TEST_F(KeptSettings, TheKeptPortIsTakenOnlyFromTheOfferedPorts) {
    struct Case {
        const char* what;
        QString kept;
        QStringList offered;
        QStringList named;
        QString expected;
    };
    const Case cases[] = {
        {"present", "/dev/ttyUSB1", {"/dev/ttyUSB0", "/dev/ttyUSB1"}, {}, "/dev/ttyUSB1"},
        {"unplugged", "/dev/ttyUSB1", {"/dev/ttyUSB0"}, {}, "/dev/ttyUSB0"},
        {"no port at all", "/dev/ttyUSB1", {}, {}, ""},
        {"named this run",
         "/tmp/b",
         {"/tmp/a", "/tmp/b", "/dev/ttyUSB1"},
         {"/tmp/a", "/tmp/b"},
         "/tmp/b"},
        {"not named this run", "/dev/ttyUSB1", {"/tmp/a", "/dev/ttyUSB1"}, {"/tmp/a"}, "/tmp/a"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QString::number(++n);
        put(name, "[connection]\nport=" + c.kept.toUtf8() + "\n");
        EXPECT_EQ(read(file(name), c.offered, c.named).connection.port.toStdString(),
                  c.expected.toStdString());
    }
}

// The network ports the port field offers: what is written comes back in its order; from the
// file, only network ports the link would take, once each and at most five; a kept network
// port is the port while GELT_PORTS names none.
TEST_F(KeptSettings, NetworkPortsComeBackCheckedAndBounded) {
    Kept kept = engineers();
    kept.connection.port = "mbtcp://[::1]:502";
    kept.network_ports = {"mbtcp://[::1]:502", "tcp://gw.local:4001"};
    write(file("written"), kept);
    EXPECT_EQ(read(file("written")).network_ports, kept.network_ports);
    EXPECT_EQ(read(file("written")).connection.port, kept.connection.port);
    EXPECT_EQ(read(file("written"), ports, {"/tmp/meter"}).connection.port, "/tmp/meter");
    kept.network_ports = {"tcp://a:1"};
    write(file("written"), kept);
    EXPECT_EQ(read(file("written")).network_ports, QStringList{"tcp://a:1"}) << "replaced";

    put("file",
        "[connection]\nport=tcp://host\nnetwork_port_1=tcp://a:1\nnetwork_port_2=tcp://host\n"
        "network_port_3=tcp://a:1\nnetwork_port_4=udp://a:1\nnetwork_port_5=tcp://a:65536\n"
        "network_port_6=tcp://b:2\n");
    const Kept from_file = read(file("file"));
    EXPECT_EQ(from_file.network_ports, QStringList{"tcp://a:1"});
    EXPECT_EQ(from_file.connection.port, ports.front()) << "a port the link would refuse";

    QStringList recent;
    for (const char* port : {"tcp://a:1", "tcp://b:2", "tcp://c:3", "tcp://a:1", "tcp://d:4",
                             "tcp://e:5", "tcp://f:6"})
        recent = kept_settings::with_network_port(recent, port);
    EXPECT_EQ(recent,
              (QStringList{"tcp://f:6", "tcp://e:5", "tcp://d:4", "tcp://a:1", "tcp://c:3"}));
    for (const char* port : {"tcp://a:1", "mbtcp://10.0.0.1:65535", "tcp://[fe80::1]:502"})
        EXPECT_TRUE(kept_settings::network_port(port)) << port;
    for (const char* port : {"tcp://a", "tcp://:1", "tcp://a:0", "tcp://a:1x", "tcp://a:000001",
                             "tcp://a b:1", "tcp://[]:1", "/dev/ttyUSB0", "TCP://a:1"})
        EXPECT_FALSE(kept_settings::network_port(port)) << port;
}

// Kept again at a close with a field mistyped: the mistyped value keeps what was kept.
TEST_F(KeptSettings, AValueTheFieldWouldNotTakeIsNotWritten) {
    write(file("kept"), engineers());
    Kept typed = engineers();
    typed.connection.port.clear();
    typed.connection.address = "7a";
    typed.connection.attempts = "0";
    typed.connection.response_wait = "1.5";  // this one is taken
    write(file("kept"), typed);

    Kept expected = engineers();
    expected.connection.response_wait = "1.5";
    EXPECT_EQ(print(read(file("kept"))), print(expected));
}

// The user's settings file when it is a FIFO without a writer, a device, a folder or far too
// large: never opened (the toolkit would wait or read for ever), the defaults, and nothing
// written to it.
TEST_F(KeptSettings, AFileThatIsNoRegularFileOfBoundedSizeIsNeverOpened) {
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    const QString folder = dir.filePath("gelt-monitor");
    const QString user = folder + "/gelt-monitor.conf";
    const QByteArray name = QFile::encodeName(user);
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"FIFO", [&] { return ::mkfifo(name.constData(), 0600) == 0; }},
        {"/dev/zero", [&] { return ::symlink("/dev/zero", name.constData()) == 0; }},
        {"folder", [&] { return QDir().mkdir(user); }},
        {"too large",
         [&] {
             QFile f(user);
             return f.open(QIODevice::WriteOnly) && f.resize(17 * 1024 * 1024);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.make());
        EXPECT_EQ(kept_settings::user_store(), nullptr);
        EXPECT_EQ(print(kept_settings::read(nullptr, ports, {})), print(defaults()));
        ASSERT_TRUE(QFile::remove(user) || QDir().rmdir(user));
    }

    // A file that became a FIFO after it was read is not written either.
    {
        QFile f(user);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(engineers_file);
    }
    std::unique_ptr<QSettings> store = kept_settings::user_store();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->fileName(), user);
    EXPECT_EQ(print(kept_settings::read(*store, ports, {})), print(engineers()));
    ASSERT_TRUE(QFile::remove(user));
    ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
    kept_settings::write(*store, defaults());  // would wait for a reader for ever
    store.reset();
    EXPECT_FALSE(QFileInfo(user).isFile());
    qputenv("XDG_CONFIG_HOME", saved);
}

}  // namespace
