// The virtual meter's seeded archives read back through the monitor's record decoding: the
// two sides agree on every layout, and the content has what an archive reading needs to show.
#include "archive_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "archive_records.h"
#include "meter_model.h"
#include "registers.h"

namespace {

using archives::DecodedRecord;
using gelt::sim::MeterModel;

// 15/03/24 12:34:56: the archives end at 12:00 that day.
const std::int64_t now = registers::date_seconds("15/03/24 12:34:56");

class SeededArchives : public testing::Test {
  protected:
    SeededArchives() { gelt::sim::seed_archives(model, now, 7); }

    // What the monitor's buffer holds: function code, byte count, then the record.
    static DecodedRecord decode(int archive, const std::vector<std::uint8_t>& record,
                                std::int64_t row = 1) {
        std::vector<std::uint8_t> response{0x41, static_cast<std::uint8_t>(record.size())};
        response.insert(response.end(), record.begin(), record.end());
        EXPECT_EQ(response.size(), archives::response_size(archive));
        return archives::decode_record(archive, response, row);
    }
    DecodedRecord at(int archive, const char* date) const {
        return decode(archive, model.record_by_date(archive, static_cast<std::uint32_t>(
                                                                 registers::date_seconds(date))));
    }
    std::vector<DecodedRecord> journal(int archive) const {
        std::vector<DecodedRecord> rows;
        for (std::size_t i = 0; i < model.record_count(archive); ++i) {
            rows.push_back(decode(archive, model.record_by_entry(archive, i)));
        }
        return rows;
    }
    std::uint32_t input32(int address) const {
        const auto words = model.read(gelt::sim::Table::input, address, 2);
        return std::uint32_t{words[0]} << 16 | words[1];
    }

    MeterModel model;
};

TEST_F(SeededArchives, IntervalRecordsGrowAndHaveGaps) {
    // Volumes grow from hour to hour on every channel.
    const DecodedRecord ten = at(0, "15/03/24 10:00:00");
    const DecodedRecord eleven = at(0, "15/03/24 11:00:00");
    ASSERT_EQ(ten.kind, DecodedRecord::Kind::real);
    ASSERT_EQ(eleven.kind, DecodedRecord::Kind::real);
    EXPECT_EQ(eleven.cells[1], "15/03/24 11:00:00");
    for (std::size_t forward : {4u, 8u, 12u, 16u}) {
        EXPECT_LT(std::get<double>(ten.export_row[forward]),
                  std::get<double>(eleven.export_row[forward]));
    }
    // The newest hour, day and month are where the last-write registers say.
    EXPECT_EQ(at(0, "15/03/24 12:00:00").kind, DecodedRecord::Kind::real);
    EXPECT_EQ(at(0, "15/03/24 13:00:00").kind, DecodedRecord::Kind::empty);
    EXPECT_EQ(registers::date_text(input32(32774)), "15/03/24 12:00:00");
    EXPECT_EQ(registers::date_text(input32(32776)), "15/03/24 00:00:00");
    EXPECT_EQ(registers::date_text(input32(32778)), "01/03/24 00:00:00");
    EXPECT_EQ(at(1, "14/03/24 00:00:00").kind, DecodedRecord::Kind::real);
    EXPECT_EQ(at(2, "01/02/24 00:00:00").kind, DecodedRecord::Kind::real);
    EXPECT_EQ(model.read(gelt::sim::Table::holding, 16387), 8);  // "6 мин"

    // The power cut nine days ago left the hours it lasted empty.
    EXPECT_EQ(at(0, "06/03/24 06:00:00").kind, DecodedRecord::Kind::real);
    EXPECT_EQ(at(0, "06/03/24 08:00:00").kind, DecodedRecord::Kind::empty);
    EXPECT_EQ(at(0, "06/03/24 12:00:00").kind, DecodedRecord::Kind::empty);
    EXPECT_EQ(at(0, "06/03/24 13:00:00").kind, DecodedRecord::Kind::real);

    // Six days ago channel 1 ran above its maximum and upper set point: situations 8 and 9.
    const DecodedRecord flagged = at(0, "09/03/24 15:00:00");
    EXPECT_EQ(flagged.cells[7], "0000001100000000b");
    EXPECT_EQ(flagged.cells[2], "0000000000000001b");
    // Channel 3 lost its signal three days ago: its failure time grows while it lasts.
    EXPECT_EQ(at(0, "12/03/24 06:00:00").cells[14], "01:03:40");
    EXPECT_EQ(at(0, "12/03/24 10:00:00").cells[14], "03:03:40");
}

TEST_F(SeededArchives, FreeIntervalArchiveFillsTheLongestReading) {
    // The longest reading the monitor allows: 14 400 records at the 360 s period.
    const std::int64_t to = registers::date_seconds("15/03/24 12:30:00");
    const std::int64_t from = to - 60 * 86400;
    archives::DatePositions positions(3, registers::date_text(from + 360));
    const std::int64_t count = archives::record_count(3, from, to, 360);
    ASSERT_EQ(count, 14400);
    int real = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const DecodedRecord record =
            decode(3, model.record_by_date(3, static_cast<std::uint32_t>(positions.seconds())));
        if (record.kind == DecodedRecord::Kind::real) ++real;
        if (i + 1 < count) positions.advance(360);
    }
    EXPECT_EQ(positions.text(), "15/03/24 12:30:00");
    EXPECT_GT(real, 14300);
    EXPECT_LT(real, 14400);  // the power cut is a gap here too
}

TEST_F(SeededArchives, JournalsDecodeToTheirTexts) {
    const auto texts = [this](int archive, std::size_t cell) {
        std::set<std::string> seen;
        for (const DecodedRecord& r : journal(archive)) {
            seen.insert(r.kind == DecodedRecord::Kind::real ? r.cells.at(cell) : r.cells.at(0));
        }
        return seen;
    };

    // Doser 1 fills 2.5 m³ each morning; doser 2 once over midnight; doser 3 has an empty slot.
    const std::vector<DecodedRecord> doser1 = journal(4);
    ASSERT_FALSE(doser1.empty());
    EXPECT_EQ(doser1.front().cells[1], "1");
    EXPECT_EQ(doser1.front().cells[4], "00:05:33");
    EXPECT_EQ(doser1.front().cells[5], "2.5");
    const DecodedRecord over_midnight = journal(5).back();
    EXPECT_EQ(over_midnight.cells[1], "2");
    EXPECT_EQ(over_midnight.cells[2], "13/03/24 23:58:30");
    EXPECT_EQ(over_midnight.cells[3], "14/03/24 00:03:30");
    EXPECT_EQ(over_midnight.cells[4], "00:05:00");
    EXPECT_TRUE(texts(6, 0).contains(std::string(archives::no_archive_entry)));
    EXPECT_EQ(journal(7).size(), 2u);

    EXPECT_TRUE(texts(8, 3).contains("Пропажа питания"));
    EXPECT_TRUE(texts(8, 3).contains("Превышение максимального расхода"));
    EXPECT_TRUE(texts(9, 3).contains("Ниже нижней уставки"));
    EXPECT_TRUE(texts(10, 3).contains("Нет УЗС в канале"));
    EXPECT_TRUE(texts(10, 3).contains("Отказ"));
    EXPECT_EQ(journal(11).back().cells[3], "-");  // still there
    std::set<std::string> discrete(archives::ns_discrete.begin(), archives::ns_discrete.end());
    EXPECT_EQ(texts(12, 3), discrete);

    const std::set<std::string> failures = texts(13, 3);
    for (const std::string_view code : archives::failure_codes) {
        EXPECT_TRUE(failures.contains(std::string(code))) << code;
    }
    EXPECT_TRUE(failures.contains("-"));
    EXPECT_TRUE(failures.contains(std::string(archives::bad_response_length)));

    const std::vector<DecodedRecord> modes = journal(14);
    ASSERT_GE(modes.size(), 4u);
    EXPECT_EQ(modes.front().cells, (std::vector<std::string>{"1", "01/01/70 00:00:00", "-"}));
    EXPECT_TRUE(texts(14, 2).contains("Сервис"));
    EXPECT_TRUE(texts(14, 2).contains("Тест"));
    EXPECT_EQ(modes.back().cells[2], "Работа");

    // Every record of every journal is shown; none past the stored ones is real.
    for (int archive = 4; archive < archives::archive_count; ++archive) {
        EXPECT_EQ(decode(archive, model.record_by_entry(archive, 511)).kind,
                  DecodedRecord::Kind::empty);
    }
}

}  // namespace

// "Все архивы" (400066) and "Все журналы" (400067) each clear their own group only.
TEST_F(SeededArchives, ClearCommandsEmptyTheirGroup) {
    using gelt::sim::Table;
    model.write(Table::holding, 65, std::uint16_t{1});  // 400066
    for (int a = 0; a <= 7; ++a) EXPECT_EQ(model.record_count(a), 0u) << "archive " << a;
    for (int a = 8; a <= 14; ++a) EXPECT_GT(model.record_count(a), 0u) << "journal " << a;
    EXPECT_EQ(model.read(Table::input, 32774, 8), std::vector<std::uint16_t>(8, 0));

    model.write(Table::holding, 66, std::uint16_t{1});  // 400067
    for (int a = 8; a <= 14; ++a) EXPECT_EQ(model.record_count(a), 0u) << "journal " << a;
}
