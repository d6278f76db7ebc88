// The change log against the virtual meter: writes of a tab and of a plain handler become
// lines with the value read before, the value written and the result (taken, not taken,
// refused before sending, cut short); the file outlives the process, a full log turns over,
// and a log that cannot be written never stops a write.
#include "change_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "config.h"
#include "connected_meter.h"
#include "dialogs.h"
#include "full_disk.h"
#include "registers.h"
#include "system_settings.h"
#include "tab_index.h"
#include "write_progress.h"

namespace {

using connected_test::type;

class ChangeLog : public connected_test::ConnectedMeter {
  protected:
    void SetUp() override {
        ConnectedMeter::SetUp();
        ASSERT_TRUE(data.isValid());
        ::setenv("XDG_DATA_HOME", data.path().toUtf8().constData(), 1);
        change_log::start();
        change_log::set_meter("ГЕЛТ-1", 1);
        change_log::on_failure([this](const std::string& why) { failures.push_back(why); });
    }
    void TearDown() override {
        change_log::stop();
        change_log::on_failure(nullptr);
        ::unsetenv("XDG_DATA_HOME");
        ConnectedMeter::TearDown();
    }

    QTemporaryDir data;
    dialogs::Recorder dialogs;
    std::vector<std::string> failures;
};

TEST_F(ChangeLog, EveryWriteIsALineWithWhatWasBeforeAndWhatCameOfIt) {
    system_settings::Tab10 tab(nullptr);
    config::tab_num = tab_index::system_settings;
    meter.set(400003, 40);
    tab.read_settings->click();  // RTS 40 is what the engineer saw
    type(tab.rts, QStringLiteral("75"));
    tab.write_rts->click();
    type(tab.rts, QStringLiteral("300"));  // does not fit: refused, nothing sent
    tab.write_rts->click();

    meter.inject_fault(gelt::sim::Fault::exception, 1, 400376);
    dialogs::write_action([] { registers::write_discrete(5, 400376); });

    // A run of three writes ended after its first, as Esc ends it.
    dialogs::write_action([] {
        const write_progress::Sequence run({"Qвп, м3/ч", "Qнп, м3/ч", "Kфильтра"});
        registers::write_entry(12.5, 449191);
        throw wire::Cancelled(wire::Cancelled::Cause::escape);
    });

    const std::vector<change_log::Entry> log = change_log::read_all();  // from the file
    ASSERT_EQ(log.size(), 6U);
    struct Expected {
        const char* place;
        const char* field;
        int ref;
        const char* before;
        const char* written;
        const char* result_start;
    };
    const Expected expected[] = {
        {"Сист. настр.", "RTS, мс", 400003, "40", "75", "принято"},
        {"Сист. настр.", "—", 0, "—", "—", "отказ: неверное значение"},
        {"HART", "Короткий адрес HART", 400376, "не прочитано", "5", "не принято"},
        {"Токовый выход", "Qвп, м3/ч", 449191, "не прочитано", "12.500", "принято"},
        {"—", "Qнп, м3/ч", 0, "—", "—", "прервано"},
        {"—", "Kфильтра", 0, "—", "—", "прервано"},
    };
    for (std::size_t i = 0; i < log.size(); ++i) {
        const change_log::Entry& e = log[i];
        const Expected& x = expected[i];
        SCOPED_TRACE(change_log::line_of(e));
        EXPECT_EQ(e.device_name, "ГЕЛТ-1");
        EXPECT_EQ(e.address, 1);
        EXPECT_EQ(e.place, x.place);
        EXPECT_EQ(e.field, x.field);
        EXPECT_EQ(e.ref, x.ref);
        EXPECT_EQ(e.before, x.before);
        EXPECT_EQ(e.written, x.written);
        EXPECT_EQ(e.result.rfind(x.result_start, 0), 0U);
    }
    EXPECT_TRUE(failures.empty());
}

TEST_F(ChangeLog, FullLogTurnsOverAndKeepsTheOlderFile) {
    const QString path = QString::fromStdString(change_log::path());
    registers::write_discrete(7, 400003);
    {
        QFile full(path);
        ASSERT_TRUE(full.open(QIODevice::Append));
        ASSERT_TRUE(full.resize(change_log::rotate_bytes));
    }
    registers::write_discrete(8, 400003);
    EXPECT_TRUE(QFile::exists(path + QStringLiteral(".1")));
    EXPECT_LT(QFile(path).size(), 1000);
    const auto log = change_log::read_all();  // the older file's lines come first
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0].written, "7");
    EXPECT_EQ(log[1].written, "8");
    EXPECT_EQ(log[1].before, "7");  // the value the last write left
}

TEST_F(ChangeLog, LogThatCannotBeWrittenNeverStopsAWrite) {
    ::setenv("XDG_DATA_HOME", "/proc/no-such-place", 1);
    dialogs::write_action([] {
        registers::write_discrete(11, 400003);
        registers::write_discrete(12, 400376);
    });
    EXPECT_EQ(meter.write_log().size(), 2U);
    EXPECT_EQ(meter.get(400376), 12);
    ASSERT_EQ(failures.size(), 1U);  // told once
    EXPECT_NE(failures[0].find("Журнал изменений не записывается"), std::string::npos);
    EXPECT_TRUE(dialogs.calls().empty());
}

// The whole text of the log, and its lines after the header.
QByteArray log_text() {
    QFile f(QString::fromStdString(change_log::path()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(ChangeLog, LinesAreWholeWhenTheDiskFillsAndAfter) {
    const std::string path = change_log::path();
    registers::write_discrete(1, 400003);
    const QByteArray one = log_text();
    ASSERT_TRUE(one.endsWith('\n'));
    {
        // Room for a part of the next line only.
        const test_support::FullDisk full(static_cast<rlim_t>(one.size()) + 20);
        registers::write_discrete(2, 400003);
    }
    EXPECT_EQ(meter.get(400003), 2) << "the write itself went out";
    EXPECT_EQ(log_text(), one) << "the cut line is taken back";
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_EQ(failures[0],
              "Журнал изменений не записывается: " + path + ": файл достиг предельного размера");

    // A tail without its line end (cut by an older version, or a kill) is no line: the next
    // one starts on a line of its own.
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("2027-01-04T21:07:");
    }
    registers::write_discrete(3, 400003);
    registers::write_discrete(4, 400003);
    const QList<QByteArray> lines = log_text().split('\n');
    ASSERT_EQ(lines.size(), 5) << log_text().toStdString();  // header, 3 lines, the last end
    EXPECT_TRUE(lines.back().isEmpty());
    for (qsizetype i = 1; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(change_log::entry_of(lines[i].toStdString())) << lines[i].toStdString();
    std::vector<std::string> written;
    for (const change_log::Entry& e : change_log::read_all()) written.push_back(e.written);
    EXPECT_EQ(written, (std::vector<std::string>{"1", "3", "4"}));
}

TEST_F(ChangeLog, ALineGluedOntoATornOneStillCounts) {
    const std::string path = change_log::path();
    registers::write_discrete(5, 400003);
    const QByteArray whole = log_text();
    const QList<QByteArray> lines = whole.split('\n');
    ASSERT_EQ(lines.size(), 3);
    // As an older version left it: the torn line, then the next one glued onto it.
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines[0] + '\n' + lines[1] + '\n' + lines[1].left(17) + lines[1] + '\n');
    }
    const auto log = change_log::read_all();
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(change_log::line_of(log[1]), lines[1].toStdString());
}

TEST_F(ChangeLog, ALogThatIsAFifoHoldsNothingUp) {
    const std::string path = change_log::path();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath()));
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    registers::write_discrete(6, 400003);  // would wait for a reader for ever
    EXPECT_EQ(meter.get(400003), 6);
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_EQ(failures[0], "Журнал изменений не записывается: " + path + ": это не файл");
    EXPECT_TRUE(change_log::read_all().empty());
}

}  // namespace
