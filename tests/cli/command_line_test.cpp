// gelt-cli's command line: what --help lists, what it refuses (exit status 2, one line on
// standard error, not a byte to the meter) and how a connect that fails is told, in the
// connection tab's words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_records.h"
#include "cli_process.h"
#include "gelt_sim.h"
#include "serial_ports.h"

namespace {

using cli_test::Outcome;
using cli_test::run;
using ::testing::HasSubstr;

const char* const archive_names[] = {"hourly",
                                     "daily",
                                     "monthly",
                                     "free",
                                     "dose1",
                                     "dose2",
                                     "dose3",
                                     "dose4",
                                     "situations1",
                                     "situations2",
                                     "situations3",
                                     "situations4",
                                     "situations-outputs",
                                     "failures",
                                     "modes"};

TEST(Help, ListsEveryArchiveByNameAndEndsWell) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"archive", "read", "--help"},
                                                 {"archive", "--help"},
                                                 {"archive", "read", "hourly", "--bogus", "-h"}}) {
        const Outcome o = run(args);
        SCOPED_TRACE(o.out);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        for (const char* name : archive_names)
            EXPECT_THAT(o.out, HasSubstr(std::string("  ") + name + " "));
    }
    for (const auto& [command, option] :
         {std::pair{"read", "-o FILE"}, {"diff", "FILE2"}, {"write", "--include-calibration"}}) {
        const Outcome o = run({"config", command, "--help"});
        EXPECT_EQ(o.status, 0);
        EXPECT_THAT(o.out, HasSubstr(option)) << command;
        EXPECT_THAT(o.out, HasSubstr("--attempts N")) << "the connection options too";
    }
    // Every command's exit statuses, search's among them.
    for (const char* command : {"config", "archive", "search", "report"}) {
        const Outcome o = run({command, "--help"});
        EXPECT_THAT(o.out, HasSubstr("search: no meter found")) << command;
        EXPECT_THAT(o.out, HasSubstr("config read and report: values")) << command;
    }
}

// Every refusal: exit status 2, the reason on one line, nothing on standard output and not a
// request to the meter, which is there and would answer.
TEST(Refusals, BadArgumentsSayWhyOnOneLineAndSendNothing) {
    gelt::sim::Meter meter;
    const std::string port = meter.port();
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "не указана команда (gelt-cli --help)"},
        {{"config"}, "не указано действие команды config (gelt-cli --help)"},
        {{"config", "show"}, "неизвестная команда config show (gelt-cli --help)"},
        {{"--verbose", "config", "read", "-o", "f"},
         "неизвестный параметр --verbose (gelt-cli --help)"},
        {{"config", "read"}, "не указан файл: -o FILE (gelt-cli --help)"},
        {{"config", "read", "-o"}, "у параметра -o нет значения (gelt-cli --help)"},
        {{"config", "diff", "a", "b", "c"}, "лишний аргумент c (gelt-cli --help)"},
        {{"config", "diff", "a", "--yes"},
         "параметр --yes не для команды config diff (gelt-cli --help)"},
        {{"config", "write", "a", "--yes=1"},
         "параметр --yes не принимает значения (gelt-cli --help)"},
        {{"archive", "read", "weekly", "-o", "f"},
         "неизвестный архив weekly (gelt-cli archive read --help)"},
        {{"archive", "read", "hourly", "--to", "02/01/24", "-o", "f"},
         "не указана дата --from (gelt-cli --help)"},
        {{"archive", "read", "modes", "--from", "01/01/24", "-o", "f"},
         "параметр --from не для команды archive read (gelt-cli --help)"},
        {{"archive", "read", "daily", "--period", "60", "--from", "01/01/24", "--to", "02/01/24",
          "-o", "f"},
         "параметр --period не для команды archive read (gelt-cli --help)"},
        {{"report"}, "не указан файл: -o FILE.pdf (gelt-cli --help)"},
        {{"report", "-o", "r.pdf", "--yes"},
         "параметр --yes не для команды report (gelt-cli --help)"},
        // A report that could not be written is known before the meter is read.
        {{"report", "-o", "/no-such-folder-here/r.pdf"},
         "Ошибка сохранения файла: /no-such-folder-here/r.pdf: папка не найдена"},
        // The connection tab's checks and texts, in its order.
        {{"--address", "256", "--timeout", "0", "config", "read", "-o", "f"},
         "Неверно введен номер устройства"},
        {{"--timeout", "10", "config", "read", "-o", "f"}, "Неверно введено время ожидания ответа"},
        {{"--timeout", "0,5", "config", "read", "-o", "f"},
         "Неверно введено время ожидания ответа"},
        {{"--attempts", "0", "config", "read", "-o", "f"}, "Неверно введено количество повторов"},
        {{"--baud", "19201", "config", "read", "-o", "f"}, "Неверно введена скорость обмена"},
        // A wait that is no wait once given to the link in microseconds.
        {{"--timeout", "1e-300", "config", "read", "-o", "f"},
         "Неверно введено время ожидания ответа"},
        // The archive tab's checks and texts, before the meter is asked for anything.
        {{"archive", "read", "hourly", "--from", "31/02/24", "--to", "01/03/24", "-o", "f"},
         "Дата 1 введена неверно"},
        {{"archive", "read", "hourly", "--from", "01/03/24", "--to", "1/3/24", "-o", "f"},
         "Дата 2 введена неверно"},
        {{"archive", "read", "daily", "--from", "02/03/24", "--to", "01/03/24", "-o", "f"},
         "Дата 'До' меньше даты 'От'"},
        {{"archive", "read", "free", "--from", "01/01/24", "--to", "02/01/24", "--period", "0",
          "-o", "f"},
         "Неверно введен интервал"},
        {{"archive", "read", "free", "--from", "01/01/24", "--to", "01/03/24", "--period", "359",
          "-o", "f"},
         "Слишком большое время считывания"},
        {{"archive", "read", "failures", "--first", "1", "--count", "60", "-o", "f"},
         "Запрашиваемые записи находятся за пределами архива"},
        {{"archive", "read", "dose1", "--first", "x", "-o", "f"}, "Неверно введен номер записи"},
        {{"archive", "read", "modes", "--count", "всё", "-o", "f"},
         "Неверно введено количество записей"},
        // The command line's own bounds: no date before the meter's clock begins, no reading of
        // years on end, and the counts and periods of the tab's fields, in the tab's words.
        {{"archive", "read", "hourly", "--from", "01/01/69", "--to", "01/01/68", "-o", "f"},
         "Дата 1 введена неверно: раньше 01/01/70"},
        {{"archive", "read", "hourly", "--from", "01/01/20", "--to", "02/01/25", "-o", "f"},
         "Слишком большое время считывания: между датами больше 5 лет (1827 суток)"},
        {{"archive", "read", "free", "--from", "01/01/24", "--to", "02/01/24", "--period",
          "99999999999", "-o", "f"},
         "Неверно введен интервал"},
        {{"archive", "read", "free", "--from", "01/01/24", "--to", "02/01/24", "--period", "86401",
          "-o", "f"},
         "Неверно введен интервал"},
        {{"archive", "read", "modes", "--count", "0", "-o", "f"},
         "Неверно введено количество записей"},
        {{"archive", "read", "dose1", "--first", "-1", "-o", "f"}, "Неверно введен номер записи"},
        {{"archive", "read", "dose1", "--first", "99999999999999999999", "-o", "f"},
         "Неверно введен номер записи"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--port", port});
        const Outcome o = run(args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "gelt-cli: " + c.message + "\n");
        EXPECT_EQ(o.out, "");
    }
    EXPECT_TRUE(meter.request_log().empty());
}

TEST(Connect, FailuresAreTheConnectionTabsTexts) {
    gelt::sim::Meter meter;
    const std::string port = meter.port();

    // No device at that path: the port is never opened, so nothing is asked.
    Outcome o = run({"--port", "/dev/ttyUSB-none-here", "config", "read", "-o", "f"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "gelt-cli: Неверный номер порта\n");

    // A meter that stays silent gets one probe of its address per attempt.
    meter.inject_fault(gelt::sim::Fault::no_answer, 100);
    o = run({"--port", port, "--timeout", "0.2", "--attempts", "3", "archive", "read", "modes",
             "-o", "f"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "gelt-cli: Соединение не установлено\n");
    const auto log = meter.request_log();
    ASSERT_EQ(log.size(), 3U);
    for (const auto& request : log) {
        EXPECT_EQ(request.function, 3);
        EXPECT_EQ(request.address, 0);
    }
}

// Without --port: the first port of the monitor's list, GELT_PORTS first; no port at all is
// refused as the tab refuses it.
TEST(Connect, WithoutAPortTakesTheFirstOfTheList) {
    gelt::sim::Meter meter;
    meter.freeze(true);
    const Outcome o =
        run({"archive", "read", "modes", "--count", "1", "-o", "/dev/null"},
            cli_test::with_environment({"GELT_PORTS=" + meter.port() + ":/dev/ttyUSB-x"}));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(meter.request_log().empty());

    if (serial_ports::list().size() > serial_ports::named().size())
        GTEST_SKIP() << "this machine has /dev/ttyUSB* ports";
    const Outcome none = run({"archive", "read", "modes", "-o", "/dev/null"},
                             cli_test::with_environment({"GELT_PORTS="}));
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "gelt-cli: Устройство не выбрано\n");
}

}  // namespace
