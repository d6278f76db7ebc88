// gelt-cli's config commands against the virtual meter: a read into a file, the comparisons
// with the meter and between files, which values a write takes, that a write without --yes
// sends nothing, what a write reports (taken, not taken, left different) and that Ctrl+C
// ends it after the write under way, told truthfully.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <bit>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "change_log.h"
#include "cli_process.h"
#include "config_file.h"
#include "gelt_sim.h"
#include "meter_config.h"

namespace {

using cli_test::Outcome;
using meter_config::Configuration;
using meter_config::Value;
using ::testing::HasSubstr;

// A value with no flag (an ordinary setting, written by default when it differs).
bool plain(const Value& v) {
    return v.field.flags == 0;
}

// The next value of a field's words: the number plus one, the whole number or code plus one.
meter_config::Words changed(const Value& v) {
    meter_config::Words w = *v.words;
    if (v.field.codec == meter_config::Codec::number) {
        const std::uint32_t bits = std::uint32_t{w[0]} << 16 | w[1];
        const auto next = std::bit_cast<std::uint32_t>(std::bit_cast<float>(bits) + 1.0f);
        return {static_cast<std::uint16_t>(next >> 16), static_cast<std::uint16_t>(next)};
    }
    w.back() = static_cast<std::uint16_t>(w.back() == 0 ? 1 : 0);  // fits any list or range
    return w;
}

// Every entry of the change log that gelt-cli keeps for these tests, oldest first. A field
// in quotes may hold a line end (a label the tab shows on two lines).
std::vector<change_log::Entry> change_log_entries() {
    std::ifstream in(cli_test::change_log_path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<change_log::Entry> entries;
    std::string line;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') quoted = !quoted;
        if (c != '\n' || quoted) {
            line += c;
            continue;
        }
        if (auto e = change_log::entry_of(line)) entries.push_back(std::move(*e));
        line.clear();
    }
    return entries;
}

class ConfigCommands : public ::testing::Test {
  protected:
    explicit ConfigCommands(gelt::sim::Options options = {})
        : meter(std::move(options)), logged_before_(change_log_entries().size()) {
        meter.freeze(true);
    }

    // The change log's entries since the test began, as (field, result).
    std::vector<std::pair<std::string, std::string>> logged() const {
        const auto all = change_log_entries();
        std::vector<std::pair<std::string, std::string>> out;
        for (std::size_t i = logged_before_; i < all.size(); ++i)
            out.emplace_back(all[i].field, all[i].result);
        return out;
    }

    Outcome cli(std::vector<std::string> args, const cli_test::Start& start = {}) {
        args.insert(args.begin(), {"--port", meter.port()});
        return cli_test::run(std::move(args), start);
    }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    // The meter's configuration, read by the program into `file`.
    Configuration read_meter(const std::string& file) {
        const Outcome o = cli({"config", "read", "-o", file});
        EXPECT_EQ(o.status, 0) << o.err;
        return config_file::load(file);
    }
    // The values of `c` that pass `pick`, in order.
    static std::vector<Value*> values(Configuration& c,
                                      const std::function<bool(const Value&)>& pick) {
        std::vector<Value*> found;
        for (Value& v : c.values)
            if (pick(v)) found.push_back(&v);
        return found;
    }
    static Value& first(Configuration& c, const std::function<bool(const Value&)>& pick) {
        const auto found = values(c, pick);
        if (found.empty()) throw std::runtime_error("no such value in the configuration");
        return *found.front();
    }
    // The first two whole-number settings of `file` changed, and the file saved as file.json;
    // the logs emptied. Nothing when the file has fewer.
    std::vector<Value*> two_changed(Configuration& file) {
        auto settings = values(file, [](const Value& x) {
            return plain(x) && x.field.codec == meter_config::Codec::whole8;
        });
        if (settings.size() < 2) return {};
        settings.resize(2);
        for (Value* v : settings) v->words = changed(*v);
        config_file::save(path("file.json"), file);
        meter.clear_logs();
        return settings;
    }
    // A value's first cells on a line of the program: its section and label, on one line.
    static std::string row(const Value& v) {
        std::string cells = v.field.section + "\t" + v.field.label;
        for (char& c : cells)
            if (c == '\n') c = ' ';
        return cells;
    }

    gelt::sim::Meter meter;
    QTemporaryDir dir;

  private:
    std::size_t logged_before_;
};

TEST_F(ConfigCommands, ReadAndDiffWithTheMeterAndBetweenFiles) {
    const std::string a = path("a.json");
    Configuration before = read_meter(a);
    EXPECT_TRUE(meter.write_log().empty()) << "a read writes nothing";
    EXPECT_GT(before.values.size(), 100U);

    Outcome o = cli({"config", "diff", a});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Различий: 0\n");

    // The meter changes one setting: the diff shows that row, meter's value first.
    const Value& v = first(before, [](const Value& x) {
        return plain(x) && x.field.codec == meter_config::Codec::whole8;
    });
    const meter_config::Words now = changed(v);
    meter.set(v.field.ref, now[0]);
    o = cli({"config", "diff", a});
    EXPECT_EQ(o.status, 1);
    const std::string line =
        row(v) + "\t" + meter_config::text_of(v.field, now) + "\t" + v.text() + "\tразличается\n";
    EXPECT_EQ(o.out, line + "Различий: 1\n");

    // Two files need no meter: the port given is never opened.
    const std::string b = path("b.json");
    read_meter(b);
    meter.clear_logs();
    o = cli_test::run({"--port", "/dev/ttyUSB-none-here", "config", "diff", b, a});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out, line + "Различий: 1\n");
    EXPECT_TRUE(meter.request_log().empty());
}

TEST_F(ConfigCommands, AValueTheMeterDoesNotGiveIsMarkedAndTheStatusIsOne) {
    Configuration c = read_meter(path("a.json"));
    const Value& v = first(c, plain);
    meter.inject_fault(gelt::sim::Fault::exception, 10, v.field.ref);
    const Outcome o = cli({"config", "read", "-o", path("b.json")});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "gelt-cli: не прочитано: " + v.field.section + " / " + v.field.label + "\n");
    Configuration b = config_file::load(path("b.json"));
    EXPECT_TRUE(first(b, [&](const Value& x) { return x.field.key() == v.field.key(); }).failed());
}

// Which values a write takes, by its options. Nothing is sent without --yes.
TEST_F(ConfigCommands, WriteChoosesItsValuesByTheOptionsAndWithoutYesSendsNothing) {
    Configuration file = read_meter(path("meter.json"));
    Value& setting = first(file, plain);
    Value& communication =
        first(file, [](const Value& x) { return x.field.has(meter_config::communication); });
    Value& calibration =
        first(file, [](const Value& x) { return x.field.has(meter_config::calibration); });
    std::map<std::string, std::string> meter_text;
    for (Value* v : {&setting, &communication, &calibration}) {
        meter_text[v->field.key()] = v->text();
        v->words = changed(*v);
    }
    file.identity.device_name = "Другой прибор";
    config_file::save(path("other.json"), file);
    Configuration same = file;
    same.identity.device_name = config_file::load(path("meter.json")).identity.device_name;
    config_file::save(path("same.json"), same);

    // Every value --all may take: neither the address or speed nor, from another meter, the
    // calibration values unless asked; never what the meter only reports.
    const std::size_t all = values(file, [](const Value& x) {
                                return !x.field.has(meter_config::record_only) &&
                                       !x.field.has(meter_config::communication) &&
                                       !x.field.has(meter_config::calibration);
                            }).size();
    const std::size_t calibrations =
        values(file, [](const Value& x) { return x.field.has(meter_config::calibration); }).size();
    const struct {
        const char* file;
        std::vector<std::string> options;
        std::vector<const Value*> chosen;  // among them
        std::size_t count;
    } cases[] = {
        {"other.json", {}, {&setting}, 1},
        {"other.json", {"--include-comm"}, {&setting, &communication}, 2},
        {"other.json", {"--include-calibration"}, {&setting, &calibration}, 2},
        {"same.json", {}, {&setting, &calibration}, 2},
        {"other.json", {"--all"}, {&setting}, all},
        // The address and speed only where they differ: after one the meter answers anew.
        {"other.json",
         {"--all", "--include-comm", "--include-calibration"},
         {&setting, &communication, &calibration},
         all + calibrations + 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"config", "write", path(c.file)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const Outcome o = cli(args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "gelt-cli: ничего не отправлено: чтобы записать, добавьте --yes\n");
        const auto out = cli_test::lines(o.out);
        ASSERT_EQ(out.size(), c.count + 1);
        EXPECT_EQ(out.back(), "К записи: " + std::to_string(c.count));
        for (const Value* v : c.chosen)
            EXPECT_THAT(out, ::testing::Contains(row(*v) + "\t" + meter_text[v->field.key()] +
                                                 "\t" + v->text()));
    }
    EXPECT_TRUE(meter.write_log().empty());
    EXPECT_TRUE(logged().empty());
}

TEST_F(ConfigCommands, WriteSendsTheChosenValuesThenReadsBackWhatIsLeft) {
    Configuration file = read_meter(path("meter.json"));
    const auto settings = two_changed(file);
    ASSERT_EQ(settings.size(), 2U);
    Value& one = *settings[0];
    Value& two = *settings[1];

    Outcome o = cli({"config", "write", path("file.json"), "--yes"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_THAT(o.out, HasSubstr("К записи: 2\nЗаписано: 2 из 2\n"));
    EXPECT_THAT(o.out, HasSubstr("Осталось различий в записанных полях: 0\n"));
    using gelt::sim::Table;
    using gelt::sim::WriteEntry;
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{{Table::holding, one.field.ref, *one.words},
                                       {Table::holding, two.field.ref, *two.words}}));
    EXPECT_EQ(cli({"config", "diff", path("file.json")}).status, 0);
    using Logged = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(logged(),
              (Logged{{one.field.label, change_log::taken}, {two.field.label, change_log::taken}}));
    const auto entry = change_log_entries().back();
    EXPECT_EQ(entry.device_name,
              QString::fromStdString(file.identity.device_name).trimmed().toStdString());
    EXPECT_EQ(entry.address, 1);
    EXPECT_EQ(entry.ref, two.field.ref);

    // The meter takes no write of the first, nor gives its value: with --all it is written
    // anyway, the meter not taking it is told, the second goes on, and the read after says
    // what is still different. A file may hold only some values.
    Configuration two_values = file;
    two_values.values = {one, two};
    two_values.values[0].words = changed(one);
    two_values.values[1].words = changed(two);
    config_file::save(path("two.json"), two_values);
    meter.clear_logs();
    meter.inject_fault(gelt::sim::Fault::no_answer, 100, one.field.ref);
    o = cli({"--timeout", "0.2", "--attempts", "2", "config", "write", path("two.json"), "--all",
             "--yes"});
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.out, HasSubstr("Записано: 1 из 2\nНе принято прибором:\t" + row(one) + "\n"));
    EXPECT_THAT(o.out, HasSubstr("Осталось различий в записанных полях: 1\n"));
    EXPECT_EQ(
        meter.write_log(),
        (std::vector<WriteEntry>{{Table::holding, two.field.ref, *two_values.values[1].words}}));
}

// A file read from a meter of another shape: the value that decides the shape goes out first,
// then the rows of the file's shape, and one compare after shows nothing different.
TEST_F(ConfigCommands, AFileOfAnotherShapeIsWrittenWholeInOnePass) {
    const struct {
        int ref;
        std::uint16_t value;
        const char* what;
    } cases[] = {
        {400065, 2, "the user's daylight-saving dates"},
        {400010, 3, "slot 1 giving a frequency"},
        {400011, 1, "slot 2 as a logic output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gelt::sim::Options options;
        options.presets = {{c.ref, c.value}};
        gelt::sim::Meter source(options);
        source.freeze(true);
        const std::string file = path("shape.json");
        Outcome o = cli_test::run({"--port", source.port(), "config", "read", "-o", file});
        ASSERT_EQ(o.status, 0) << o.err;

        gelt::sim::Meter target;
        target.freeze(true);
        o = cli_test::run({"--port", target.port(), "config", "write", file, "--yes"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_THAT(o.out, HasSubstr("Осталось различий в записанных полях: 0\n"));
        const auto log = target.write_log();
        ASSERT_GE(log.size(), 2U) << o.out;
        EXPECT_EQ(log.front().reference, c.ref);
        EXPECT_EQ(log.front().words, (std::vector<std::uint16_t>{c.value}));
        o = cli_test::run({"--port", target.port(), "config", "diff", file});
        EXPECT_EQ(o.status, 0) << o.out;
    }
}

// One lost answer in the read before the write: that value is not written unasked, it is
// named, and the status says so, with and without --yes; the rest go out.
TEST_F(ConfigCommands, AValueNotReadBeforeTheWriteIsNamedAndCounted) {
    Configuration file = read_meter(path("meter.json"));
    const auto settings = two_changed(file);
    ASSERT_EQ(settings.size(), 2U);
    Value& lost = *settings[0];
    Value& other = *settings[1];

    const std::string named = "Не прочитано перед записью:\t" + row(lost) + "\n";
    meter.inject_fault(gelt::sim::Fault::no_answer, 2, lost.field.ref);  // block, alone
    Outcome o = cli({"--timeout", "0.3", "config", "write", path("file.json")});
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.out, HasSubstr(named + "К записи: 1\n"));
    EXPECT_TRUE(meter.write_log().empty());

    meter.inject_fault(gelt::sim::Fault::no_answer, 2, lost.field.ref);  // block, alone
    o = cli({"--timeout", "0.3", "config", "write", path("file.json"), "--yes"});
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.out, HasSubstr(named + "К записи: 1\nЗаписано: 1 из 1\n"));
    EXPECT_THAT(o.out, HasSubstr("Осталось различий в записанных полях: 0\n"));
    using gelt::sim::Table;
    using gelt::sim::WriteEntry;
    EXPECT_EQ(meter.write_log(),
              (std::vector<WriteEntry>{{Table::holding, other.field.ref, *other.words}}));
    // Read this time, it is chosen as ever.
    o = cli({"config", "write", path("file.json"), "--yes"});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(meter.get(lost.field.ref), (*lost.words)[0]);
}

TEST_F(ConfigCommands, WriteRefusesAFileBeforeSendingAnything) {
    Configuration file = read_meter(path("meter.json"));
    Value& whole = first(file, [](const Value& x) {
        return plain(x) && x.field.codec == meter_config::Codec::whole8;
    });
    whole.words = meter_config::Words{300};
    config_file::save(path("bad.json"), file);
    std::FILE* other = std::fopen(path("other.txt").c_str(), "w");
    ASSERT_NE(other, nullptr);
    std::fputs("not a configuration\n", other);
    std::fclose(other);
    ASSERT_EQ(::mkfifo(path("fifo.json").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", path("zero.json").c_str()), 0);
    meter.clear_logs();
    const struct {
        std::string file;
        std::string message;
        bool connects;  // the meter is read to plan the writes
    } cases[] = {
        {path("none.json"),
         "gelt-cli: " + path("none.json") + ": Не удалось открыть файл: файл не найден\n", false},
        // Without a writer a FIFO would wait for ever; a device would never end.
        {path("fifo.json"),
         "gelt-cli: " + path("fifo.json") + ": Не удалось открыть файл: это не файл\n", false},
        {path("zero.json"),
         "gelt-cli: " + path("zero.json") + ": Не удалось открыть файл: это не файл\n", false},
        {path("other.txt"),
         "gelt-cli: " + path("other.txt") + ": Это не файл конфигурации прибора\n", false},
        {path("bad.json"),
         "gelt-cli: " + whole.field.section + " / " + whole.field.label +
             ": значение 300 больше 255; ничего не отправлено\n",
         true},
    };
    // A dry run refuses the same, and leaves the change log alone.
    Outcome dry = cli({"config", "write", path("bad.json")});
    EXPECT_EQ(dry.status, 2);
    EXPECT_THAT(dry.err, HasSubstr("значение 300 больше 255; ничего не отправлено"));
    EXPECT_TRUE(logged().empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        meter.clear_logs();
        const Outcome o = cli({"config", "write", c.file, "--yes"});
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(cli_test::lines(o.err).size(), 1U) << o.err;
        EXPECT_EQ(o.err.substr(0, c.message.size()), c.message);
        EXPECT_EQ(meter.request_log().empty(), !c.connects);
        EXPECT_TRUE(meter.write_log().empty());
    }
    // The value that does not fit is told in the change log as refused.
    EXPECT_EQ(logged(), (std::vector<std::pair<std::string, std::string>>{
                            {whole.field.label, "отказ: значение 300 больше 255"}}));
}

// A meter on a line of 19 200 Bd, so a write takes the time it takes on a real line.
class SlowLine : public ConfigCommands {
  protected:
    static gelt::sim::Options slow() {
        gelt::sim::Options o;
        o.baud_emulation = 19200;
        return o;
    }
    SlowLine() : ConfigCommands(slow()) {}
};

// Ctrl+C in the middle: the write under way completes, nothing more is sent, and the count
// of writes the meter took is the count in its write log.
TEST_F(SlowLine, CtrlCEndsTheWriteAfterTheWriteUnderWayAndSaysHowFarItGot) {
    Configuration file = read_meter(path("meter.json"));
    const auto numbers = values(file, [](const Value& x) {
        return plain(x) && x.field.codec == meter_config::Codec::number;
    });
    ASSERT_GE(numbers.size(), 20U);
    for (Value* v : numbers) v->words = changed(*v);
    config_file::save(path("file.json"), file);
    meter.clear_logs();

    cli_test::Process p({"--port", meter.port(), "config", "write", path("file.json"), "--yes"},
                        cli_test::on_terminal());
    ASSERT_TRUE(p.wait_for_error("Запись 3/")) << "progress on the terminal: " << p.error();
    p.signal(SIGINT);
    const Outcome o = p.finish();
    EXPECT_EQ(o.status, 2);
    const std::string said = "Запись прервана: прибор принял ";
    const auto at = o.err.find(said);
    ASSERT_NE(at, std::string::npos) << o.err;
    const std::size_t taken = std::stoul(o.err.substr(at + said.size()));
    EXPECT_THAT(o.err, HasSubstr(" из " + std::to_string(numbers.size()) + ", не отправлено"));
    EXPECT_GE(taken, 3U);
    EXPECT_LT(taken, numbers.size());
    const auto log = meter.write_log();
    ASSERT_EQ(log.size(), taken);
    std::set<int> refs;
    for (const Value* v : numbers) refs.insert(v->field.ref);
    for (const auto& entry : log) EXPECT_EQ(refs.count(entry.reference), 1U);
    // The change log has each write taken, and each not sent as cut short.
    std::size_t taken_logged = 0, cut_logged = 0;
    for (const auto& [field, result] : logged()) {
        taken_logged += result == change_log::taken ? 1 : 0;
        cut_logged += result == change_log::interrupted ? 1 : 0;
    }
    EXPECT_EQ(taken_logged, taken);
    EXPECT_EQ(cut_logged, numbers.size() - taken);
}

}  // namespace
