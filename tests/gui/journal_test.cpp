// The line journal against the virtual meter: rows in the order of the line while a worker
// polls, counters that match what reached the meter, pause and clear, the saved file, and
// the ways to open the window.
#include "journal.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_name.h"
#include "dialogs.h"
#include "gelt_link.h"
#include "gelt_sim.h"
#include "handler_runner.h"
#include "live_meter.h"
#include "main_window.h"
#include "meter_connection.h"
#include "program_params.h"
#include "registers.h"
#include "status.h"
#include "tab_index.h"

using live_test::LiveMeter;
using live_test::wait_for;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const QByteArray& a) {
    return Bytes(a.begin(), a.end());
}

class Journal : public ::testing::Test {
  protected:
    void SetUp() override {
        window = std::make_unique<main_window::MainWindow>();
        journal = window->journal_window;
        journal->clear();  // whatever an earlier test left
        meter = std::make_unique<LiveMeter>(4);
        meter->meter.clear_logs();
    }
    void TearDown() override {
        meter.reset();
        window.reset();
    }

    const device_link::LinkTable& link() const { return *config::c_program.load(); }

    // Waits until the journal shows `rows` rows.
    bool wait_rows(int rows) {
        return wait_for([&] {
            journal->take();
            return journal->model->rowCount() >= rows;
        });
    }

    dialogs::Recorder dialogs;
    std::unique_ptr<main_window::MainWindow> window;
    journal::Window* journal = nullptr;
    std::unique_ptr<LiveMeter> meter;
};

TEST_F(Journal, APollFillsRowsInTheOrderOfTheLineAndTheCountersMatchTheMeter) {
    config::tab_num = tab_index::status;
    status::Tab6& tab = *window->status_tab;
    tab.change_tab_status();
    journal->open();
    meter->meter.clear_logs();
    journal->clear();  // the configuration read of the rebuild
    QTest::mouseClick(tab.start_button, Qt::LeftButton);
    ASSERT_TRUE(wait_rows(40));
    QTest::mouseClick(tab.stop_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !tab.poll.active(); }));
    // Two failures of the test's own: one the meter refuses, one it never answers.
    std::array<std::uint16_t, 2> pair{};
    meter->meter.inject_fault(gelt::sim::Fault::exception);
    EXPECT_EQ(link().read_reg_entry(pair.data(), 10), -1);
    meter->meter.inject_fault(gelt::sim::Fault::no_answer);
    EXPECT_EQ(link().read_reg_entry(pair.data(), 10), -1);
    journal->take();

    const auto requests = meter->meter.request_log();
    const journal::Model& model = *journal->model;
    ASSERT_EQ(model.rowCount(), static_cast<int>(requests.size()));
    for (int row = 0; row < model.rowCount(); ++row) {
        SCOPED_TRACE(row);
        const journal::Entry& e = model.entry(row);
        const auto& r = requests[static_cast<std::size_t>(row)];
        ASSERT_EQ(bytes_of(e.request), r.frame);
        EXPECT_EQ(e.function, r.function);
        EXPECT_EQ(e.reference, (r.function == 4 ? 300001 : 400001) + r.address);
        EXPECT_EQ(e.count, r.count);
        if (row > 0) {
            EXPECT_GE(e.time_ms, model.entry(row - 1).time_ms);
        }
    }
    const journal::Counters& c = model.counters();
    EXPECT_EQ(c.transactions, static_cast<std::int64_t>(requests.size()));
    EXPECT_EQ(c.by_result[GELT_JOURNAL_ANSWERED], c.transactions - 2);
    EXPECT_EQ(c.by_result[GELT_JOURNAL_EXCEPTION], 1);
    EXPECT_EQ(c.by_result[GELT_JOURNAL_NO_ANSWER], 1);
    EXPECT_GT(c.worst_us, 0);
    EXPECT_LE(c.mean_ms() * 1000, static_cast<double>(c.worst_us));
    const QString counters = journal->counters->text();
    EXPECT_TRUE(counters.startsWith(QStringLiteral("Транзакций: %1").arg(requests.size())))
        << counters.toStdString();
    EXPECT_TRUE(counters.contains(QStringLiteral("нет ответа: 1"))) << counters.toStdString();
    EXPECT_TRUE(counters.contains(QStringLiteral("исключение: 1"))) << counters.toStdString();
    // A screen reader reads the figures themselves.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(journal->counters)->text(QAccessible::Name),
              counters);
    const int last = model.rowCount() - 1;
    EXPECT_EQ(model.data(model.index(last - 1, journal::Model::result)).toString(), "исключение 4");
    EXPECT_EQ(model.data(model.index(last, journal::Model::result)).toString(), "нет ответа");
    EXPECT_EQ(model.data(model.index(last, journal::Model::answer)).toString(), "");
}

// The device-name request goes out beside the link on the same line: the journal has it too.
TEST_F(Journal, TheDeviceNameRequestIsJournaledWithItsOutcome) {
    struct Case {
        const char* what;
        std::string port;
        bool silent;
        int result;
        std::size_t request_length;
        std::size_t answer_length;
    };
    const std::string port = meter->meter.port();
    for (const Case& c :
         {Case{"answered", port, false, GELT_JOURNAL_ANSWERED, 4, 24},
          Case{"silent", port, true, GELT_JOURNAL_NO_ANSWER, 4, 0},
          Case{"no port", "/dev/gelt-no-such-port", false, GELT_JOURNAL_PORT_ERROR, 0, 0}}) {
        SCOPED_TRACE(c.what);
        journal->clear();
        if (c.silent) meter->meter.inject_fault(gelt::sim::Fault::no_answer);
        device_name::read(c.port, 115200, 1, std::chrono::milliseconds(300));
        ASSERT_TRUE(wait_rows(1));
        ASSERT_EQ(journal->model->rowCount(), 1);
        const journal::Entry& e = journal->model->entry(0);
        EXPECT_EQ(e.function, 17);
        EXPECT_EQ(e.slave, 1);
        EXPECT_EQ(e.result, c.result);
        EXPECT_EQ(static_cast<std::size_t>(e.request.size()), c.request_length);
        if (c.request_length > 0) {
            EXPECT_EQ(bytes_of(e.request), (Bytes{1, 17, 0xC0, 0x2C}));
        }
        EXPECT_EQ(static_cast<std::size_t>(e.answer.size()), c.answer_length);
        // The request names no register and no count: their cells stay blank.
        const journal::Model& model = *journal->model;
        EXPECT_EQ(model.data(model.index(0, journal::Model::reference)).toString(), "");
        EXPECT_EQ(model.data(model.index(0, journal::Model::count)).toString(), "");
        EXPECT_EQ(model.data(model.index(0, journal::Model::function)).toString(), "17");
    }
}

// An answer after the response time-out shows as a row of its own after the failed request,
// with its bytes, and is counted apart: it is not a transaction.
TEST_F(Journal, ALateAnswerIsARowOfItsOwnCountedApartFromTheTransactions) {
    gelt::sim::Options options;
    options.late_delay = std::chrono::milliseconds(600);
    gelt::sim::Meter late_meter(options);
    late_meter.freeze(true);
    late_meter.set(400001 + 40, 0x1234);
    ASSERT_EQ(link().build_server(1, late_meter.port().c_str(), 115200, 'N', 0, 400000, 0, 50000),
              0);
    std::uint16_t word = 0;
    late_meter.inject_fault(gelt::sim::Fault::late);
    EXPECT_EQ(link().read_discrete_output_type(&word, 40), -1);
    ASSERT_EQ(link().read_discrete_output_type(&word, 40), 0);
    ASSERT_TRUE(wait_rows(3));

    const journal::Model& model = *journal->model;
    ASSERT_EQ(model.rowCount(), 3);
    auto cell = [&](int row, int column) {
        return model.data(model.index(row, column)).toString();
    };
    EXPECT_EQ(cell(0, journal::Model::result), "нет ответа");
    EXPECT_EQ(cell(1, journal::Model::result), "поздний ответ");
    EXPECT_EQ(cell(1, journal::Model::reference), "400041");
    EXPECT_EQ(cell(1, journal::Model::request), "");
    EXPECT_EQ(cell(1, journal::Model::answer), cell(2, journal::Model::answer))
        << "the late bytes are the meter's answer to the same request";
    EXPECT_GE(model.entry(1).duration_us, 600000);
    EXPECT_EQ(cell(2, journal::Model::result), "ответ");
    EXPECT_EQ(journal->counters->text().section('\n', 0, 0),
              "Транзакций: 2   ответов: 1   сбоев: 1 (нет ответа: 1)   поздний ответ: 1");
}

TEST_F(Journal, PauseHoldsRowsForTheResumeAndClearEmptiesRowsAndCounters) {
    std::uint16_t word = 0;
    ASSERT_EQ(link().read_discrete_output_type(&word, 1), 0);
    ASSERT_TRUE(wait_rows(1));

    QTest::mouseClick(journal->pause_button, Qt::LeftButton);
    EXPECT_EQ(journal->pause_button->text(), "Продолжить");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(link().read_discrete_output_type(&word, 2 + i), 0);
    journal->take();
    EXPECT_EQ(journal->model->rowCount(), 1) << "a paused table took rows";
    EXPECT_EQ(journal->model->counters().transactions, 1);

    QTest::mouseClick(journal->pause_button, Qt::LeftButton);
    EXPECT_EQ(journal->pause_button->text(), "Пауза");
    EXPECT_EQ(journal->model->rowCount(), 4) << "the rows of the pause come with the resume";
    EXPECT_EQ(journal->model->entry(3).reference, 400005);

    QTest::mouseClick(journal->clear_button, Qt::LeftButton);
    EXPECT_EQ(journal->model->rowCount(), 0);
    EXPECT_EQ(journal->model->counters().transactions, 0);
    EXPECT_TRUE(journal->counters->text().startsWith("Транзакций: 0"));
}

// Texts that come from the line stay text: an answer that spells markup is shown and saved
// as its bytes, and the counters are never read as rich text.
TEST_F(Journal, SaveWritesAHeaderAndOneLinePerTransactionAndShowsNoMarkup) {
    meter_connection::note_line(meter->meter.port(), 115200);  // as a connect notes its line
    meter->meter.set(400001 + 20, 0x3C62);                     // "<b"
    meter->meter.set(400001 + 21, 0x3E21);                     // ">!"
    std::array<std::uint16_t, 2> pair{};
    ASSERT_EQ(link().read_reg_entry(pair.data(), 20), 0);
    const std::uint16_t value = 0x0102;
    ASSERT_EQ(link().write_discrete_output_type(&value, 30), 0);
    ASSERT_TRUE(wait_rows(2));
    EXPECT_EQ(journal->counters->textFormat(), Qt::PlainText);
    const journal::Model& model = *journal->model;
    const QString answer = model.data(model.index(0, journal::Model::answer)).toString();
    EXPECT_TRUE(answer.startsWith("01 03 04 3C 62 3E 21 ")) << answer.toStdString();

    QTemporaryDir dir;
    const QString path = dir.filePath("journal.txt");
    dialogs.choose_files({path});
    QTest::mouseClick(journal->save_button, Qt::LeftButton);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    ASSERT_EQ(lines.size(), 4);  // header, two transactions, the end of the last line
    EXPECT_EQ(lines[0],
              "Время\tАдрес\tФункция\tРегистр\tКол-во\tДлит., мс\tРезультат\tЗапрос\tОтвет\t"
              "Вид порта");
    const QStringList read = lines[1].split('\t');
    ASSERT_EQ(read.size(), 10);
    EXPECT_EQ(read[9], "последовательный порт");
    EXPECT_EQ(read.mid(1, 4), (QStringList{"1", "3", "400021", "2"}));
    EXPECT_EQ(read[6], "ответ");
    EXPECT_EQ(read[7], model.data(model.index(0, journal::Model::request)).toString());
    EXPECT_EQ(read[8], answer);
    const QStringList write = lines[2].split('\t');
    ASSERT_EQ(write.size(), 10);
    EXPECT_EQ(write.mid(1, 4), (QStringList{"1", "6", "400031", "1"}));
    EXPECT_EQ(write[7], write[8]) << "a single write's echo is its request";
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(dialogs.calls().back().text, "Журнал сохранен");

    // A folder that does not exist: the house error box, no file.
    dialogs.clear();
    dialogs.choose_files({dir.filePath("missing/journal.txt")});
    QTest::mouseClick(journal->save_button, Qt::LeftButton);
    const auto calls = dialogs.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (dialogs::Recorder::Call{dialogs::Recorder::Kind::error, "Ошибка",
                                                 "Ошибка сохранения файла\n" +
                                                     dir.filePath("missing/journal.txt") +
                                                     ": папка не найдена"}));
}

// Each row knows the kind of port it went over: the window names the line as typed and its
// kind, and the saved file gives each row's kind in its last column.
TEST_F(Journal, NamesThePortAndItsKindInTheWindowAndEachSavedRow) {
    const struct {
        gelt::sim::Transport transport;
        std::string scheme;
        QString kind;
        meter_connection::PortKind port;
    } cases[] = {
        {gelt::sim::Transport::tcp, "tcp://", "RTU поверх TCP",
         meter_connection::PortKind::rtu_over_tcp},
        {gelt::sim::Transport::mbtcp, "mbtcp://", "Modbus TCP",
         meter_connection::PortKind::modbus_tcp},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        gelt::sim::Options options;
        options.transport = c.transport;
        gelt::sim::Meter network(options);
        const std::string port = c.scheme + network.port();
        journal->clear();
        meter_connection::note_line(port, 0);
        ASSERT_EQ(link().build_server(1, port.c_str(), 0, 'N', 0, 300000, 0, 50000), 0);
        std::uint16_t word = 0;
        ASSERT_EQ(link().read_discrete_output_type(&word, 1), 0);
        ASSERT_TRUE(wait_rows(1));
        EXPECT_EQ(journal->model->entry(0).port, c.port);
        EXPECT_EQ(journal->port->text(),
                  QString::fromStdString("Порт: " + port + " (") + c.kind + ")");
        const QString path = dir.filePath("journal.txt");
        dialogs.choose_files({path});
        QTest::mouseClick(journal->save_button, Qt::LeftButton);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        ASSERT_EQ(lines.size(), 3);  // header, the read, the end of its line
        EXPECT_EQ(lines[1].split('\t').value(9), c.kind);
        link().close_connection();
    }
}

// While a handler waits for the meter the window takes no input but Esc; the journal still
// does, since nothing in it calls the link.
TEST_F(Journal, TakesInputWhileAHandlerWaitsAndTheMainWindowStillDoesNot) {
    window->show();
    journal->open();
    QLineEdit* address = window->parametres_prog_tab->adress_device;
    const QString address_before = address->text();
    bool waited = false;
    QTimer::singleShot(0, qApp, [&] {
        waited = runner::busy();
        QTest::mouseClick(journal->pause_button, Qt::LeftButton);
        QTest::keyClicks(address, QStringLiteral("9"));
    });
    meter->meter.inject_fault(gelt::sim::Fault::no_answer);
    dialogs::read_action([] { registers::read_discrete(400002); });
    EXPECT_TRUE(waited);
    EXPECT_TRUE(journal->paused()) << "the journal took no click during the wait";
    EXPECT_EQ(address->text(), address_before) << "the main window took keys during the wait";
    journal->set_paused(false);
    EXPECT_EQ(journal->model->rowCount(), 1);
    EXPECT_EQ(journal->model->entry(0).result, GELT_JOURNAL_NO_ANSWER);
}

TEST_F(Journal, TheTopButtonAndCtrlJOpenTheOneWindow) {
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_FALSE(journal->isVisible());
    QTest::keyClick(window.get(), Qt::Key_J, Qt::ControlModifier);
    EXPECT_TRUE(journal->isVisible());
    EXPECT_EQ(journal->windowTitle(), "Журнал обмена");
    EXPECT_TRUE(journal->isWindow());

    journal->close();
    EXPECT_FALSE(journal->isVisible());
    QTest::mouseClick(window->journal_button, Qt::LeftButton);
    EXPECT_TRUE(journal->isVisible());
    EXPECT_EQ(window->findChildren<journal::Window*>().size(), 1);
}

}  // namespace
