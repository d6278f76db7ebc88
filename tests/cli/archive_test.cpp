// gelt-cli's archive read against the virtual meter: the records it asks for, and a file of
// the very bytes the archive tab's "Сохранить архив" writes for those records (its export
// function, over the tab's decoding of what the meter sent); a record that cannot be read
// leaves no file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "archive_export.h"
#include "archive_records.h"
#include "cli_process.h"
#include "gelt_protocol.h"
#include "gelt_sim.h"
#include "meter_model.h"
#include "registers.h"

namespace {

using cli_test::Outcome;
using ::testing::HasSubstr;

std::uint32_t seconds_of(const char* date) {
    return static_cast<std::uint32_t>(registers::date_seconds(date));
}

std::string bytes_of(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
}

class ArchiveRead : public ::testing::Test {
  protected:
    explicit ArchiveRead(gelt::sim::Options options = {}) : meter(std::move(options)) {
        meter.freeze(true);
        model().clear_archives();
    }
    gelt::sim::MeterModel& model() { return meter.model(); }

    void add_interval(int archive, const char* date, float volume) {
        auto record = gelt::sim::archive::make_record(archive, seconds_of(date));
        gelt::sim::put_float(record, 9, volume);
        model().add_record(archive, std::move(record));
    }
    void add_dose(int archive, const char* start, std::uint32_t length, float dose) {
        auto record = gelt::sim::archive::make_record(archive, seconds_of(start));
        gelt::sim::put_u32(record, 5, seconds_of(start) + length);
        gelt::sim::put_u32(record, 9, seconds_of(start) + length);
        gelt::sim::put_float(record, 13, dose);
        gelt::sim::put_float(record, 17, dose - 0.002f);
        model().add_record(archive, std::move(record));
    }

    // The archive requests the meter received: the date asked for (by date) or the entry.
    struct Ask {
        std::string date;
        int entry = -1;
    };
    std::vector<Ask> asks() const {
        std::vector<Ask> out;
        for (const auto& r : meter.request_log()) {
            if (r.function != gelt::proto::kArchiveFunction) continue;
            const auto& f = r.frame;
            if (f[6] == gelt::proto::kArchiveModeByDate) {
                char text[32];
                std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", f[10], f[11],
                              f[12], f[9], f[8], f[7]);
                out.push_back({text, -1});
            } else {
                out.push_back({{}, f[7] << 8 | f[8]});
            }
        }
        return out;
    }

    // What "Сохранить архив" writes after a reading of these requests: the header, then the
    // record of each request the meter sent, decoded as the tab decodes it (each read record
    // takes a row number), those the tab exports.
    std::string tab_export(int archive) {
        std::vector<archives::ExportRow> rows;
        std::int64_t row = 0;
        for (const Ask& a : asks()) {
            const auto record =
                a.entry < 0 ? model().record_by_date(archive, seconds_of(a.date.c_str()))
                            : model().record_by_entry(archive, static_cast<std::size_t>(a.entry));
            std::vector<std::uint8_t> response{0x41, static_cast<std::uint8_t>(record.size())};
            response.insert(response.end(), record.begin(), record.end());
            archives::DecodedRecord decoded = archives::decode_record(archive, response, ++row);
            if (decoded.exported) rows.push_back(std::move(decoded.export_row));
        }
        return archive_export::to_cp1251(
            archive_export::csv_text(archives::export_header(archive), rows));
    }

    gelt::sim::Meter meter;
    QTemporaryDir dir;
};

TEST_F(ArchiveRead, WritesTheBytesOfTheArchiveTabsExport) {
    add_interval(0, "01/01/24 10:00:00", 2.5f);
    add_interval(0, "01/01/24 12:00:00", 0.00005f);
    add_interval(2, "29/02/24 00:00:00", 120.25f);
    add_interval(3, "01/01/24 00:00:00", 1.0f);
    add_interval(3, "01/01/24 00:12:00", 1.5f);
    add_dose(5, "01/02/24 10:00:00", 330, 2.5f);
    model().add_record(5, gelt::sim::archive::empty_record(5));
    add_dose(5, "01/02/24 11:00:00", 60, 1.0f);
    const struct {
        std::vector<std::string> args;
        int archive;
        std::vector<std::string> dates;  // asked for, by date
        std::vector<int> entries;        // asked for, by entry
        std::size_t lines;               // of the file, the header's included
    } cases[] = {
        // An hour without a record is a row of the table, not of the file.
        {{"hourly", "--from", "01/01/24 10:00:00", "--to", "01/01/24 13:00:00"},
         0,
         {"01/01/24 10:00:00", "01/01/24 11:00:00", "01/01/24 12:00:00"},
         {},
         3},
        {{"daily", "--from", "01/01/24", "--to", "02/01/24"}, 1, {"01/01/24 00:00:00"}, {}, 1},
        // Calendar months from the first date, the day clamped to the month.
        {{"monthly", "--from", "31/01/24", "--to", "31/05/24"},
         2,
         {"31/01/24 00:00:00", "29/02/24 00:00:00", "31/03/24 00:00:00", "30/04/24 00:00:00"},
         {},
         2},
        // The free-interval archive exports its empty records too.
        {{"free", "--from", "01/01/24", "--to", "01/01/24 00:18:00", "--period", "360"},
         3,
         {"01/01/24 00:00:00", "01/01/24 00:06:00", "01/01/24 00:12:00"},
         {},
         4},
        {{"dose2"}, 5, {}, {0, 1, 2}, 3},
        {{"dose2", "--first", "1", "--count", "1"}, 5, {}, {1}, 1},
        {{"modes", "--first", "510", "--count", "2"}, 14, {}, {510, 511}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        meter.clear_logs();
        const std::string file = dir.filePath("archive.csv").toStdString();
        std::vector<std::string> args{"--port", meter.port(), "archive", "read"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", file});
        const Outcome o = cli_test::run(args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        std::vector<std::string> dates;
        std::vector<int> entries;
        for (const Ask& a : asks()) {
            if (a.entry < 0)
                dates.push_back(a.date);
            else
                entries.push_back(a.entry);
        }
        EXPECT_EQ(dates, c.dates);
        EXPECT_EQ(entries, c.entries);
        const std::string bytes = bytes_of(file);
        EXPECT_EQ(bytes, tab_export(c.archive));
        EXPECT_EQ(cli_test::lines(bytes).size(), c.lines);
        EXPECT_EQ(o.out, "Записей: " + std::to_string(asks().size()) +
                             ", строк в файле: " + std::to_string(c.lines - 1) + "\n");
    }
}

// A meter on a slow line (2400 Bd), so that it can stop answering in the middle of a reading.
class SlowArchiveRead : public ArchiveRead {
  protected:
    static gelt::sim::Options slow() {
        gelt::sim::Options o;
        o.baud_emulation = 2400;
        return o;
    }
    SlowArchiveRead() : ArchiveRead(slow()) {}
};

TEST_F(SlowArchiveRead, ARecordThatCannotBeReadLeavesTheOldFileAsItWas) {
    const std::string file = dir.filePath("modes.csv").toStdString();
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("old file\r\n", f);
        std::fclose(f);
    }
    cli_test::Process p(
        {"--port", meter.port(), "archive", "read", "modes", "--count", "100", "-o", file},
        cli_test::on_terminal());
    ASSERT_TRUE(p.wait_for_error("Чтение 2 %")) << "progress on the terminal: " << p.error();
    meter.inject_fault(gelt::sim::Fault::no_answer, 1000);
    const Outcome o = p.finish();
    EXPECT_EQ(o.status, 2);
    EXPECT_THAT(o.err, HasSubstr("gelt-cli: Ошибка чтения архива: запись "));
    EXPECT_THAT(o.err, HasSubstr(" из 100 не прочитана, файл не записан"));
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(bytes_of(file), "old file\r\n");
}

}  // namespace
