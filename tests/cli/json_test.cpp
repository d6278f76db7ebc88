// gelt-cli's --json outputs of config diff, archive read, report and search against the virtual
// meter:
// each parses as one object holding what the text output and the files hold (the differences
// against the meter, every cell of the CSV file, what the PDF was made of), and an error is one
// line on standard error with the status it has without --json, and nothing on standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "archive_export.h"
#include "archive_records.h"
#include "cli_process.h"
#include "config_file.h"
#include "gelt_sim.h"
#include "meter_model.h"
#include "registers.h"

namespace {

using cli_test::Outcome;
using ::testing::HasSubstr;

// The tests alter this one register between two reads, so the expected result is exactly one
// difference, and its row can be checked field by field.
constexpr int rts_reg = 400003;  // "Сист. настр." / "RTS, мс"

// A failed parse is recorded but does not end the test: the caller then gets an empty object, and
// its own checks fail on the missing keys. Qt's parser refuses anything but whitespace after the
// document, so a stray line printed beside the object is caught here too.
QJsonObject json_of(const Outcome& o) {
    QJsonParseError error{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(o.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << o.out;
    EXPECT_TRUE(d.isObject()) << o.out;
    return d.object();
}

// A file that cannot be opened gives a marker text, not an empty string, so it cannot pass for a
// file that was written empty.
std::string bytes_of(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
}

std::uint32_t seconds_of(const char* date) {
    return static_cast<std::uint32_t>(registers::date_seconds(date));
}

// GoogleTest builds this fixture anew for each test, so a register set, a record added or a file
// written by one test is not there for the next. The folder is removed with its contents when the
// fixture goes.
class Json : public ::testing::Test {
  protected:
    Json() { meter.freeze(true); }
    // The port goes in front of the subcommand, so callers pass just the command and its own
    // options. A test that needs another port has to call cli_test::run itself.
    Outcome cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", meter.port()});
        return cli_test::run(std::move(args));
    }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    gelt::sim::Meter meter;
    QTemporaryDir dir;
};

// The order of steps makes the cases: file a is read first, then RTS is set to 75, then file b is
// read. From there on the meter agrees with b, and a is out of date by one value.
TEST_F(Json, ConfigDiffGivesTheDifferencesWithTheStatusOfTheLines) {
    const std::string a = path("a.json");
    ASSERT_EQ(cli({"config", "read", "-o", a}).status, 0);
    const std::string b = path("b.json");
    meter.set(rts_reg, 75);
    ASSERT_EQ(cli({"config", "read", "-o", b}).status, 0);
    // An explicit null is expected. Looking up a missing key in a const QJsonObject gives an
    // undefined value, which does not equal null, so leaving "first" out of the output would fail
    // the comparison.
    const QJsonValue absent(QJsonValue::Null);
    // File b against the meter shows nothing and ends with 0. File a against the meter shows 75 on
    // the left and 0 on the right. With a and b both given, a takes the left side, so the same
    // pair comes out reversed, 0 and 75. Both differing cases end with 1.
    const struct {
        std::vector<std::string> files;
        int status;
        QJsonValue first;     // the left side: null for the meter
        QString meter_value;  // the left side's RTS, empty: no difference
        QString file_value;
    } cases[] = {
        {{b}, 0, absent, {}, {}},
        {{a}, 1, absent, "75", "0"},
        {{a, b}, 1, QString::fromStdString(a), "0", "75"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.files));
        std::vector<std::string> args{"config", "diff"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        args.emplace_back("--json");
        const Outcome o = cli(args);
        EXPECT_EQ(o.status, c.status) << o.err;
        // Status 1 here means that differences were found, not that the command failed, so
        // standard error has to stay empty even then.
        EXPECT_EQ(o.err, "");
        const QJsonObject diff = json_of(o);
        EXPECT_EQ(diff["format"].toString(), "gelt-cli-config-diff");
        EXPECT_EQ(diff["version"].toInt(), 1);
        EXPECT_EQ(diff["first"], c.first);
        // The last file named is the right side in both forms of the command, with one file or
        // with two.
        EXPECT_EQ(diff["second"].toString().toStdString(), c.files.back());
        const QJsonArray rows = diff["differences"].toArray();
        EXPECT_EQ(diff["count"].toInt(), rows.size());
        if (c.meter_value.isEmpty()) {
            EXPECT_TRUE(rows.isEmpty());
            continue;
        }
        // This has to be an ASSERT: the lines below index the first row, which would not be there
        // if the list were empty.
        ASSERT_EQ(rows.size(), 1);
        const QJsonObject row = rows[0].toObject();
        EXPECT_EQ(row["section"].toString(), "Сист. настр.");
        EXPECT_EQ(row["field"].toString(), "RTS, мс");
        EXPECT_EQ(row["register"].toInt(), rts_reg);
        EXPECT_EQ(row["first"].toString(), c.meter_value);
        EXPECT_EQ(row["second"].toString(), c.file_value);
        EXPECT_EQ(row["state"].toString(), "differs");
        EXPECT_EQ(row["state_text"].toString(), "различается");
    }
}

// The CSV file a JSON output stands for: the header of its column headings, then each row's
// values as the file writes them, in the file's encoding.
std::string csv_of(const QJsonObject& archive) {
    // The text is gathered in UTF-8 and converted once at the end, so the result can be compared
    // byte for byte with what bytes_of returns for the file.
    std::string text;
    const QJsonArray columns = archive["columns"].toArray();
    // The separator goes before each field but the first, so no line ends in a semicolon. Fields
    // pass through the program's own csv_field, so its rules for writing a field are not repeated
    // here.
    const auto line = [&text](const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) text += ';';
            text += archive_export::csv_field(fields[i]);
        }
        text += "\r\n";
    };
    std::vector<std::string> fields;
    for (const QJsonValue c : columns) fields.push_back(c["heading"].toString().toStdString());
    line(fields);
    for (const QJsonValue row : archive["rows"].toArray()) {
        // The loop below looks up just the keys that the columns name. Comparing the counts as
        // well catches a row that carries an extra key, which the rebuilt text would not show.
        EXPECT_EQ(row.toObject().size(), columns.size()) << "one key per column";
        fields.clear();
        // The cells follow the order of the columns array, since QJsonObject sorts its keys and
        // the order within a row says nothing about the file.
        for (const QJsonValue c : columns) {
            const QJsonValue v = row[c["key"].toString()];
            // The type is tested before the key, because "row" may itself hold a text, as in an
            // empty record of the free-interval archive. JSON does not tell whole numbers from
            // decimals, so the two whole-number columns are picked by key and other numbers go
            // through short_decimal.
            if (v.isString())
                fields.push_back(v.toString().toStdString());
            else if (c["key"].toString() == "row" || c["key"].toString() == "doser")
                fields.push_back(std::to_string(v.toInteger()));
            else
                fields.push_back(archives::short_decimal(v.toDouble()));
        }
        line(fields);
    }
    return archive_export::to_cp1251(text);
}

TEST_F(Json, ArchiveReadGivesEveryCellOfTheFileAndNeedsNoFile) {
    auto& model = meter.model();
    // Clearing comes first so that the record and row counts below depend only on the records
    // added here.
    model.clear_archives();
    auto hour = gelt::sim::archive::make_record(0, seconds_of("01/01/24 10:00:00"));
    gelt::sim::put_float(hour, 9, 2.5F);
    model.add_record(0, std::move(hour));
    model.add_record(3, gelt::sim::archive::make_record(3, seconds_of("01/01/24 00:06:00")));
    // The record starts at 10:00:00 and both times put into it are 10:05:30, which gives the
    // duration 00:05:30 checked at the end of the test. The 2.5 is exact in binary, so it survives
    // the way from float to JSON double and can be compared for equality.
    auto dose = gelt::sim::archive::make_record(5, seconds_of("01/02/24 10:00:00"));
    gelt::sim::put_u32(dose, 5, seconds_of("01/02/24 10:05:30"));
    gelt::sim::put_u32(dose, 9, seconds_of("01/02/24 10:05:30"));
    gelt::sim::put_float(dose, 13, 2.5F);
    gelt::sim::put_float(dose, 17, 2.498F);
    model.add_record(5, std::move(dose));
    model.add_record(5, gelt::sim::archive::empty_record(5));
    // Records read and rows written differ where empty records are dropped. The hourly range reads
    // two records but only the one of 10:00 was added, so one row is left. The modes case has no
    // rows, and its file is compared as a line of headings alone.
    const struct {
        std::vector<std::string> args;
        int records;  // read
        int rows;     // in the file
    } cases[] = {
        {{"hourly", "--from", "01/01/24 10:00:00", "--to", "01/01/24 12:00:00"}, 2, 1},
        // The free-interval archive's file has its empty records, as texts.
        {{"free", "--from", "01/01/24", "--to", "01/01/24 00:12:00", "--period", "360"}, 2, 2},
        {{"dose2"}, 3, 1},
        {{"modes", "--first", "510", "--count", "2"}, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args{"archive", "read"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Each case writes over the same two names, which is why the count of files in the folder
        // stays at two through the whole loop.
        const std::string text_file = path("text.csv");
        const std::string json_file = path("json.csv");
        std::vector<std::string> text_args = args;
        text_args.insert(text_args.end(), {"-o", text_file});
        const Outcome text = cli(text_args);
        ASSERT_EQ(text.status, 0) << text.err;
        std::vector<std::string> json_args = args;
        json_args.insert(json_args.end(), {"--json", "-o", json_file});
        const Outcome o = cli(json_args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(bytes_of(json_file), bytes_of(text_file)) << "the file is the same";
        const QJsonObject archive = json_of(o);
        EXPECT_EQ(archive["format"].toString(), "gelt-cli-archive");
        EXPECT_EQ(archive["version"].toInt(), 1);
        EXPECT_EQ(archive["archive"].toString().toStdString(), c.args.front());
        EXPECT_EQ(archive["records"].toInt(), c.records);
        EXPECT_EQ(archive["rows"].toArray().size(), c.rows);
        EXPECT_EQ(archive["file"].toString().toStdString(), json_file);
        // This is the main check: the file written without --json is rebuilt from the JSON alone,
        // so a cell that is lost, rounded or moved shows up as a difference in bytes.
        EXPECT_EQ(csv_of(archive), bytes_of(text_file));
        EXPECT_EQ(archive["columns"][0]["key"].toString(), "row");

        // Without -o: the same object but for the file, and no file.
        json_args = args;
        json_args.emplace_back("--json");
        const Outcome bare = cli(json_args);
        EXPECT_EQ(bare.status, 0) << bare.err;
        QJsonObject without = json_of(bare);
        EXPECT_TRUE(without["file"].isNull());
        // The one member meant to differ is made equal, so the comparison of whole objects covers
        // all the others.
        without["file"] = archive["file"];
        EXPECT_EQ(without, archive);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no other file";
    }
    // The numbers are the meter's, as numbers.
    const QJsonObject dose2 = json_of(cli({"archive", "read", "dose2", "--json"}));
    const QJsonObject first = dose2["rows"][0].toObject();
    EXPECT_TRUE(first["row"].isDouble());
    EXPECT_EQ(first["row"].toDouble(), 1);
    EXPECT_EQ(first["set_dose"].toDouble(), 2.5);
    EXPECT_EQ(first["duration"].toString(), "00:05:30");
    // The range starts at 00:00:00, while the only record added to this archive is of 00:06:00.
    // The first row is therefore an empty record, and its "row" holds the text for no entry in
    // place of a number.
    const QJsonObject free = json_of(cli({"archive", "read", "free", "--from", "01/01/24", "--to",
                                          "01/01/24 00:06:00", "--period", "360", "--json"}));
    EXPECT_EQ(free["rows"][0]["row"].toString().toStdString(), archives::no_archive_entry);
}

TEST_F(Json, ReportTellsWhatTheFileWasMadeOf) {
    meter.set_device_name("ГЕЛТ-4");
    const std::string before = path("before.json");
    ASSERT_EQ(cli({"config", "read", "-o", before}).status, 0);
    meter.set(rts_reg, 90);
    // The logs are cleared after the test's own preparation, so the empty write log below speaks
    // for the report command alone.
    meter.clear_logs();
    const std::string pdf = path("report.pdf");
    const Outcome o = cli({"report", "-o", pdf, "--before", before, "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(meter.write_log().empty());
    const QJsonObject report = json_of(o);
    EXPECT_EQ(report["format"].toString(), "gelt-cli-report");
    EXPECT_EQ(report["version"].toInt(), 1);
    EXPECT_EQ(report["file"].toString().toStdString(), pdf);
    EXPECT_GE(report["pages"].toInt(), 1);
    EXPECT_EQ(report["bytes"].toInteger(), QFileInfo(QString::fromStdString(pdf)).size());
    EXPECT_EQ(bytes_of(pdf).substr(0, 5), "%PDF-");
    EXPECT_EQ(report["unread"].toInt(), 0);
    const QJsonObject device = report["device"].toObject();
    EXPECT_EQ(device["name"].toString(), "ГЕЛТ-4");
    EXPECT_EQ(device["address"].toInt(), 1);
    EXPECT_EQ(device["channels"].toInt(), 4);
    EXPECT_FALSE(device["meter_clock"].toString().isEmpty());
    EXPECT_EQ(report["connection"]["port"].toString().toStdString(), meter.port());
    EXPECT_GT(report["exchanges"]["transactions"].toInt(), 0);
    EXPECT_EQ(report["measurements"]["read"].toArray().size(), 4);
    EXPECT_TRUE(report["situations"]["read"].toBool());
    // The expected count is taken from the file read earlier from the same meter, so the test need
    // not change when the number of configuration values does.
    const std::size_t values = config_file::load(before).values.size();
    EXPECT_EQ(report["configuration"]["values"].toInteger(), static_cast<qint64>(values));
    EXPECT_EQ(report["configuration"]["unread"].toInt(), 0);
    EXPECT_EQ(report["before"]["file"].toString().toStdString(), before);
    EXPECT_EQ(report["before"]["differences"].toInt(), 1) << "RTS";
    // RTS was changed on the virtual meter directly and not by a gelt-cli write, so it counts as a
    // difference from the file but not as a logged change.
    EXPECT_EQ(report["changes"]["count"].toInt(), 0);
    EXPECT_TRUE(report["reference"].isNull());
    // Which verdict the virtual meter earns is left open. What is fixed is the set of names, and
    // that "set_by" is empty exactly when the verdict is "normal".
    const QString verdict = report["verdict"]["name"].toString();
    EXPECT_THAT(
        (std::vector<QString>{"normal", "maintenance", "out_of_spec", "function_check", "failure"}),
        ::testing::Contains(verdict));
    EXPECT_EQ(report["verdict"]["set_by"].toArray().isEmpty(), verdict == "normal");
}

// Each error is the line it is without --json, with its status, and standard output stays empty.
TEST_F(Json, AnErrorIsOneLineOnStandardErrorAndNothingOnStandardOutput) {
    const std::string missing = path("none.json");
    // The parent folders are never made, so saving a file under this path has to fail.
    const std::string no_folder = path("no/such/folder/out");
    // Every case must contain --json, because the loop erases it by search to make the second run.
    // The message is only a part of the line expected, and the status is 2 for all of them.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"config", "diff", missing, "--json"}, "none.json"},
        {{"archive", "read", "hourly", "--json"}, "не указана дата --from"},
        {{"archive", "read", "dose2", "--count", "0", "--json"},
         "Неверно введено количество записей"},
        {{"archive", "read", "dose2", "--json", "-o", no_folder + ".csv"},
         "Ошибка сохранения файла"},
        {{"--port", "/dev/ttyUSB-none-here", "archive", "read", "dose2", "--json"},
         "Неверный номер порта"},
        {{"report", "--json"}, "не указан файл: -o FILE.pdf"},
        {{"report", "-o", no_folder + ".pdf", "--json"}, "Ошибка сохранения файла"},
        {{"report", "-o", path("r.pdf"), "--since", "вчера", "--json"}, "время указано неверно"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        // A case that names its own port keeps it, and the others get the virtual meter's.
        if (args.front() != "--port") args.insert(args.begin(), {"--port", meter.port()});
        const Outcome o = cli_test::run(args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_THAT(o.err, HasSubstr(c.message));
        // Searching backwards from position 0 can match only at the very start, so this checks the
        // prefix of the line. The count of line ends after it makes sure that nothing follows.
        EXPECT_EQ(o.err.rfind("gelt-cli: ", 0), 0U) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        // Without --json (and with the file archive read then needs): the same line and status.
        args.erase(std::find(args.begin(), args.end(), "--json"));
        // Without --json, archive read refuses to run with no output file. If none were added,
        // that refusal would take the place of the error under test and the two lines would
        // differ.
        if (std::find(args.begin(), args.end(), "archive") != args.end() &&
            std::find(args.begin(), args.end(), "-o") == args.end())
            args.insert(args.end(), {"-o", path("text.csv")});
        const Outcome text = cli_test::run(args);
        EXPECT_EQ(text.status, 2);
        EXPECT_EQ(text.err, o.err);
    }
    // Without --json archive read still needs its file, and asks the meter nothing.
    meter.clear_logs();
    const Outcome o = cli({"archive", "read", "dose2"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "gelt-cli: не указан файл: -o FILE.csv (gelt-cli --help)\n");
    EXPECT_TRUE(meter.request_log().empty());
}

// The meters a search found, with the speed a serial line found them at and none on a network
// port; none found is an object too, with the status it has without --json.
TEST(JsonSearch, TheMetersFoundWithTheirSpeedOrNone) {
    for (const auto transport : {gelt::sim::Transport::pty, gelt::sim::Transport::mbtcp}) {
        const bool network = transport == gelt::sim::Transport::mbtcp;
        SCOPED_TRACE(network ? "mbtcp" : "pty");
        gelt::sim::Options options;
        options.transport = transport;
        // Both addresses lie inside the first range searched, and the gap between them holds the
        // second range, 4-5, where nothing answers.
        options.slaves = {3, 7};
        gelt::sim::Meter line(options);
        line.slave(7).set_device_name("Расходомер 7");
        const std::string port = (network ? "mbtcp://" : "") + line.port();
        // A network port has no speed to narrow the search to.
        const auto search = [&](const char* addresses) {
            std::vector<std::string> args = {"--port",    port,      "search",
                                             "--address", addresses, "--json"};
            // On the serial line one speed is fixed, so each address is tried once there as well
            // and both transports can expect the same number of probes.
            if (!network) args.insert(args.end(), {"--baud", "19200"});
            return cli_test::run(args);
        };
        Outcome o = search("2-8");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        QJsonObject j = json_of(o);
        EXPECT_EQ(j["format"].toString(), "gelt-cli-search");
        EXPECT_EQ(j["port"].toString().toStdString(), port);
        EXPECT_EQ(j["network"].toBool(), network);
        // Addresses 2 to 8 at one speed make 7 probes. "made" equals "probes" because the search
        // ran to its end.
        EXPECT_EQ(j["probes"].toInt(), 7);
        EXPECT_EQ(j["made"].toInt(), 7);
        EXPECT_FALSE(j["interrupted"].toBool());
        const QJsonArray found = j["found"].toArray();
        ASSERT_EQ(found.size(), 2);
        EXPECT_EQ(found[0].toObject()["address"].toInt(), 3);
        EXPECT_EQ(found[1].toObject()["address"].toInt(), 7);
        EXPECT_EQ(found[1].toObject()["device_name"].toString(), "Расходомер 7");
        for (const auto& f : found) {
            if (network)
                EXPECT_TRUE(f.toObject()["baud"].isNull());
            else
                EXPECT_EQ(f.toObject()["baud"].toInt(), 19200);
        }
        // Finding nothing differs from the errors tested above: the status is 1, and the line on
        // standard error comes together with a complete object whose list is empty.
        o = search("4-5");
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "gelt-cli: Приборы не найдены\n");
        EXPECT_TRUE(json_of(o)["found"].toArray().isEmpty());
    }
}

}  // namespace
