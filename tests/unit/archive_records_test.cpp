// Archive record decoding against response buffers written out byte by byte, the way the
// meter sends them; offsets in these tests are literal so a slip in the layout shows.
#include "archive_records.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "registers.h"

namespace {

using archives::DecodedRecord;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;
const std::string none(archives::no_archive_entry);

// "41 41 00 65 BB" -> bytes.
Bytes hex(std::string_view text) {
    Bytes bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '\n') {
            ++i;
            continue;
        }
        unsigned value = 0;
        std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        bytes.push_back(static_cast<std::uint8_t>(value));
        i += 2;
    }
    return bytes;
}

Bytes patched(Bytes bytes, std::size_t at, std::string_view with) {
    const Bytes patch = hex(with);
    std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

// Whatever a record decodes to, its row has the table's width and its export row, when it
// has one, writes the same texts the table shows.
void expect_consistent(int archive, const DecodedRecord& record) {
    ASSERT_EQ(record.cells.size(), archives::table_columns(archive).size());
    if (!record.exported) {
        EXPECT_TRUE(record.export_row.empty());
        return;
    }
    ASSERT_EQ(record.export_row.size(), record.cells.size());
    for (std::size_t i = 0; i < record.cells.size(); ++i) {
        EXPECT_EQ(archives::export_text(record.export_row[i]), record.cells[i]) << "cell " << i;
    }
}

DecodedRecord decode(int archive, const Bytes& response, std::int64_t row = 7) {
    DecodedRecord record = archives::decode_record(archive, response, row);
    expect_consistent(archive, record);
    return record;
}

// ---- values

TEST(ArchiveValues, ShortDecimalRoundsToSixPlacesThenWritesTheShortestText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.5, "2.5"},
        {static_cast<double>(5e-05f), "5e-05"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {static_cast<double>(4e-07f), "0.0"},
        {static_cast<double>(-4e-07f), "-0.0"},
        {12.0, "12.0"},
        {-3.25, "-3.25"},
        {static_cast<double>(0.1f), "0.1"},  // 0.100000001490116... as the meter stores it
        {static_cast<double>(2.498f), "2.498"},
        {0.0001, "0.0001"},  // exponent -4: still fixed
        {0.000001, "1e-06"},
        {0.0000015, "2e-06"},     // 1.5e-06 is just above the tie: rounds up
        {0.0078125, "0.007812"},  // an exact tie goes to the even digit
        {123456.1234565, "123456.123457"},
        {1234567890123456.0, "1234567890123456.0"},  // exponent 15: fixed
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {static_cast<double>(std::numeric_limits<float>::max()), "3.4028234663852886e+38"},
        {-1e100, "-1e+100"},
        {inf, "inf"},
        {-inf, "-inf"},
        {nan, "nan"},
        {-nan, "nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(archives::short_decimal(c.value), c.text);
        // The export keeps the rounded number; writing it again must give the same text.
        EXPECT_EQ(archives::short_decimal(archives::round_volume(c.value)), c.text);
        if (std::isfinite(c.value)) {
            double back = 1.0;
            std::from_chars(c.text, c.text + std::strlen(c.text), back);
            EXPECT_EQ(back, archives::round_volume(c.value));
            EXPECT_EQ(std::signbit(back), std::signbit(c.value));
        }
    }
}

TEST(ArchiveValues, FlagWordsAndDoseDurations) {
    EXPECT_EQ(archives::confert_flag(0), "0000000000000000b");
    EXPECT_EQ(archives::confert_flag(5), "0000000000000101b");
    EXPECT_EQ(archives::confert_flag(32769), "1000000000000001b");
    EXPECT_EQ(archives::confert_flag(0xFFFF), "1111111111111111b");

    const std::uint32_t day = 1706745600;  // 01/02/24 00:00:00
    EXPECT_EQ(archives::dosing_duration(day + 36000, day + 36330), "00:05:30");
    EXPECT_EQ(archives::dosing_duration(day - 60, day + 60), "00:02:00");  // over midnight
    EXPECT_EQ(archives::dosing_duration(day, day), "00:00:00");
    EXPECT_EQ(archives::dosing_duration(day, day + 86400 + 61), "00:01:01");  // modulo a day
    EXPECT_EQ(archives::dosing_duration(day + 1, day), "23:59:59");
}

// ---- interval archives

// Hourly record: 01/02/24 10:00:00, common flags 5, failure flags 32769; channel 1 forward
// 2.5, reverse 5e-05, failure time 3725 s; channel 2 4e-07, -4e-07, 360000 s, flags FFFF;
// channel 3 12.0, 0.1f, 0 s, flags 1; channel 4 100.25, 0.0, 60 s, flags 2.
const Bytes hourly =
    hex("41 41 00 65 BB 6B A0 00 05 80 01"
        " 40 20 00 00  38 51 B7 17  00 00 0E 8D  00 00"
        " 34 D6 BF 95  B4 D6 BF 95  00 05 7E 40  FF FF"
        " 41 40 00 00  3D CC CC CD  00 00 00 00  00 01"
        " 42 C8 80 00  00 00 00 00  00 00 00 3C  00 02");

// Free-interval record: the same without failure times.
const Bytes free_interval =
    hex("41 31 00 65 BB 6B A0 00 05 80 01"
        " 40 20 00 00  38 51 B7 17  00 00"
        " 34 D6 BF 95  B4 D6 BF 95  FF FF"
        " 41 40 00 00  3D CC CC CD  00 01"
        " 42 C8 80 00  00 00 00 00  00 02");

TEST(IntervalRecords, DecodeEveryField) {
    for (int archive : {0, 1, 2}) {
        const DecodedRecord record = decode(archive, hourly);
        EXPECT_EQ(record.kind, DecodedRecord::Kind::real);
        EXPECT_TRUE(record.exported);
        EXPECT_EQ(record.cells, (Texts{"7",
                                       "01/02/24 10:00:00",
                                       "0000000000000101b",
                                       "1000000000000001b",
                                       "2.5",
                                       "5e-05",
                                       "01:02:05",
                                       "0000000000000000b",  //
                                       "0.0",
                                       "-0.0",
                                       "100:00:00",
                                       "1111111111111111b",  //
                                       "12.0",
                                       "0.1",
                                       "00:00:00",
                                       "0000000000000001b",  //
                                       "100.25",
                                       "0.0",
                                       "00:01:00",
                                       "0000000000000010b"}));
        // The export keeps numbers: the row number as an integer, volumes rounded.
        EXPECT_EQ(std::get<std::int64_t>(record.export_row[0]), 7);
        EXPECT_EQ(std::get<double>(record.export_row[5]), 5e-05);
        EXPECT_EQ(std::get<double>(record.export_row[13]), 0.1);
        EXPECT_TRUE(std::signbit(std::get<double>(record.export_row[9])));
        EXPECT_EQ(std::get<std::string>(record.export_row[6]), "01:02:05");
    }
    const DecodedRecord record = decode(3, free_interval, 1);
    EXPECT_EQ(record.cells,
              (Texts{"1", "01/02/24 10:00:00", "0000000000000101b", "1000000000000001b", "2.5",
                     "5e-05", "0000000000000000b", "0.0", "-0.0", "1111111111111111b", "12.0",
                     "0.1", "0000000000000001b", "100.25", "0.0", "0000000000000010b"}));
}

TEST(IntervalRecords, EmptyRecordRules) {
    const Bytes absent = patched(hourly, 3, "31 91 00 00");
    const Bytes absent_clear = patched(patched(absent, 37, "00 00"), 51, "00 00");
    const Bytes free_absent =
        patched(patched(patched(free_interval, 3, "31 91 00 00"), 29, "00 00"), 39, "00 00");
    const struct {
        const char* name;
        int archive;
        Bytes response;
        bool empty;
        Texts first_cells;  // of a real record
    } cases[] = {
        {"status 3 whatever the rest", 0, patched(hourly, 2, "03"), true, {}},
        {"status 3, free-interval", 3, patched(free_interval, 2, "03"), true, {}},
        {"status 2 is a record", 1, patched(hourly, 2, "02"), false, {"7", "01/02/24 10:00:00"}},
        {"absent time, flags of channels 1-3 clear", 2, absent_clear, true, {}},
        {"second absent time, flags clear", 0, patched(absent_clear, 3, "90 51 00 00"), true, {}},
        {"absent time, channel 4 flags do not count",
         0,
         patched(absent_clear, 65, "FF FF"),
         true,
         {}},
        {"absent time with channel 1 flags raised is real",
         0,
         patched(absent_clear, 23, "00 01"),
         false,
         {"7", "08/05/96 20:11:44"}},
        {"absent time with channel 3 flags raised is real",
         0,
         patched(absent_clear, 51, "80 00"),
         false,
         {"7", "08/05/96 20:11:44"}},
        {"free-interval, absent time, flags clear", 3, free_absent, true, {}},
        {"free-interval, absent time, channel 3 flags raised",
         3,
         patched(free_absent, 39, "00 04"),
         false,
         {"7", "08/05/96 20:11:44"}},
        {"a time next to the marker is real",
         0,
         patched(absent_clear, 3, "31 91 00 01"),
         false,
         {"7", "08/05/96 20:11:45"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedRecord record = decode(c.archive, c.response);
        if (c.empty) {
            EXPECT_EQ(record.kind, DecodedRecord::Kind::empty);
            EXPECT_EQ(record.cells, Texts(record.cells.size(), none));
            // Only the free-interval archive keeps its gaps in the export.
            EXPECT_EQ(record.exported, c.archive == 3);
        } else {
            EXPECT_EQ(record.kind, DecodedRecord::Kind::real);
            EXPECT_TRUE(record.exported);
            for (std::size_t i = 0; i < c.first_cells.size(); ++i) {
                EXPECT_EQ(record.cells[i], c.first_cells[i]);
            }
        }
    }
}

// ---- dose archives

// 01/02/24 23:59:00 to 02/02/24 00:01:00, check field 0, set 2.5, measured 2.498, doser 0.
const Bytes dose =
    hex("41 41 00 65 BC 30 44 65 BC 30 BC 00 00 00 00 40 20 00 00 40 1F DF 3B 00 00 00 00");

TEST(DoseRecords, DecodeAndEmptyRules) {
    Bytes response = dose;
    response.resize(67, 0xEE);  // bytes past the record are not the decoder's business
    for (int archive : {4, 5, 6, 7}) {
        const DecodedRecord record = decode(archive, response, 3);
        EXPECT_EQ(record.kind, DecodedRecord::Kind::real);
        EXPECT_EQ(record.cells, (Texts{"3", "1", "01/02/24 23:59:00", "02/02/24 00:01:00",
                                       "00:02:00", "2.5", "2.498"}));
        EXPECT_EQ(std::get<std::int64_t>(record.export_row[1]), 1);
        EXPECT_EQ(std::get<double>(record.export_row[6]), 2.498);
    }
    EXPECT_EQ(decode(4, patched(response, 23, "00 03")).cells[1], "4");

    const struct {
        const char* name;
        std::size_t at;
        const char* bytes;
        bool empty;
    } cases[] = {
        {"end time absent", 7, "31 91 00 00", true},
        {"start time absent is a record", 3, "31 91 00 00", false},
        {"check field absent", 11, "31 91 00 00", true},
        {"check field other", 11, "31 91 00 01", false},
        {"set dose 831586304.0", 15, "4E 46 44 00", true},
        {"set dose with the marker's bits", 15, "31 91 00 00", false},
        {"measured dose 255.0", 19, "43 7F 00 00", true},
        {"set dose 255.0", 15, "43 7F 00 00", false},
        {"doser index 255", 23, "00 FF", true},
        {"doser index 254", 23, "00 FE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedRecord record = decode(5, patched(response, c.at, c.bytes));
        EXPECT_EQ(record.kind, c.empty ? DecodedRecord::Kind::empty : DecodedRecord::Kind::real);
        EXPECT_EQ(record.exported, !c.empty);
        if (c.empty) {
            EXPECT_EQ(record.cells, Texts(7, none));
        }
    }
}

// ---- abnormal-situation, failure and mode-change archives

// Removal time, start time, kind, number: removal 01/02/24 10:05:30, start 01/02/24 10:00:00.
Bytes situation(std::string_view kind, std::string_view number,
                std::string_view removal = "65 BB 6C EA") {
    Bytes bytes = hex("41 41 00 65 BB 6C EA 65 BB 6B A0 00 00 00 00");
    bytes.resize(67, 0);
    bytes = patched(bytes, 3, removal);
    bytes = patched(bytes, 11, kind);
    return patched(bytes, 13, number);
}

TEST(SituationRecords, TextByKindAndNumber) {
    const struct {
        int archive;
        const char* kind;
        const char* number;
        const char* removal;
        const char* text;
    } cases[] = {
        {8, "00 01", "00 04", "65 BB 6C EA", "Ошибка оператора в канале"},
        {8, "00 01", "00 14", "65 BB 6C EA", "Отказ"},
        {9, "00 02", "00 14", "65 BB 6C EA", "Нештатная ситуация"},
        {9, "00 02", "00 0C", "65 BB 6C EA", "Отсутствие питания"},
        {10, "00 03", "00 00", "65 BB 6C EA", "Пропажа питания"},
        {10, "00 03", "01 00", "65 BB 6C EA", "Пропажа питания"},
        {11, "00 00", "00 0B", "65 BB 6C EA", "Набор времени инерции"},
        {11, "00 04", "00 0D", "65 BB 6C EA", "13"},  // no list covers it
        {8, "00 01", "00 04", "00 00 00 00", "-"},    // not yet removed
        {10, "00 03", "00 00", "00 00 00 00", "-"},
        {12, "00 01", "00 00", "65 BB 6C EA", "УВ1: F>Fmax"},
        {12, "00 03", "00 09", "65 BB 6C EA", "ТВ: Q<Qнп"},  // the kind means nothing here
        {12, "00 00", "00 0A", "65 BB 6C EA", "10"},
        {12, "00 00", "00 0A", "00 00 00 00", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const DecodedRecord record = decode(c.archive, situation(c.kind, c.number, c.removal), 2);
        EXPECT_EQ(record.kind, DecodedRecord::Kind::real);
        EXPECT_TRUE(record.exported);
        const std::string removal = std::string_view(c.removal) == "00 00 00 00"
                                        ? "01/01/70 00:00:00"
                                        : "01/02/24 10:05:30";
        // Start before removal, although the record holds them the other way round.
        EXPECT_EQ(record.cells, (Texts{"2", "01/02/24 10:00:00", removal, c.text}));
    }
}

TEST(SituationRecords, FailureAndModeCodes) {
    const struct {
        int archive;
        Bytes response;
        DecodedRecord::Kind kind;
        const char* text;  // last cell of a real record
    } cases[] = {
        {13, situation("00 00", "00 00"), DecodedRecord::Kind::real, "сбой связи с первичником"},
        {13, situation("00 07", "00 03"), DecodedRecord::Kind::real, "сбой flash"},
        {13, situation("00 00", "00 04", "00 00 00 00"), DecodedRecord::Kind::real, "-"},
        {13, situation("00 00", "00 04"), DecodedRecord::Kind::bad_code, ""},
        {13, situation("00 00", "FF FF"), DecodedRecord::Kind::bad_code, ""},
        // Empty records of the abnormal-situation and failure archives.
        {8, situation("00 FF", "00 00"), DecodedRecord::Kind::empty, ""},
        {12, situation("00 01", "00 00", "31 91 00 00"), DecodedRecord::Kind::empty, ""},
        {13, patched(situation("00 00", "00 00"), 7, "31 91 00 00"), DecodedRecord::Kind::empty,
         ""},
        {13, situation("00 FF", "00 04"), DecodedRecord::Kind::empty, ""},
        // Mode changes: time at 3, code at 7.
        {14, hex("41 41 00 00 00 00 00 00 00"), DecodedRecord::Kind::real, "-"},
        {14, hex("41 41 00 00 00 00 01 00 00"), DecodedRecord::Kind::real, "Работа"},
        {14, hex("41 41 00 65 BB 6B A0 00 03"), DecodedRecord::Kind::real, "Тест"},
        {14, hex("41 41 00 00 00 00 00 00 01"), DecodedRecord::Kind::real, "Сервис"},
        {14, hex("41 41 00 65 BB 6B A0 00 07"), DecodedRecord::Kind::real, "7"},
        {14, hex("41 41 00 65 BB 6B A0 00 FF"), DecodedRecord::Kind::empty, ""},
        {14, hex("41 41 00 31 91 00 00 00 01"), DecodedRecord::Kind::empty, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.archive << " " << c.text);
        const DecodedRecord record = decode(c.archive, c.response);
        EXPECT_EQ(record.kind, c.kind);
        EXPECT_EQ(record.exported, c.kind == DecodedRecord::Kind::real);
        switch (c.kind) {
            case DecodedRecord::Kind::real:
                EXPECT_EQ(record.cells.back(), c.text);
                break;
            case DecodedRecord::Kind::empty:
                EXPECT_EQ(record.cells, Texts(record.cells.size(), none));
                break;
            case DecodedRecord::Kind::bad_code:
                EXPECT_EQ(record.cells, Texts(4, std::string(archives::bad_response_length)));
                break;
        }
    }
    EXPECT_EQ(decode(14, hex("41 41 00 65 BB 6B A0 00 02"), 9).cells,
              (Texts{"9", "01/02/24 10:00:00", "Настройка"}));
}

TEST(ArchiveRecords, ShortOrOddBuffersDecodeWithoutFault) {
    // A buffer the link left unwritten is all zeros: time 0, volumes 0, flags 0.
    EXPECT_EQ(decode(0, Bytes(67, 0)).cells[1], "01/01/70 00:00:00");
    EXPECT_EQ(decode(3, Bytes(51, 0)).cells[4], "0.0");
    // The last second the meter can count is past 2068: shown, not refused.
    EXPECT_EQ(decode(14, hex("41 41 00 FF FF FF FF 00 01")).cells[1], "07/02/06 06:28:15");
    for (int archive = 0; archive < archives::archive_count; ++archive) {
        SCOPED_TRACE(archive);
        decode(archive, {});
        decode(archive, Bytes(5, 0xFF));
        decode(archive, Bytes(200, 0x7F));  // nan volumes
    }
    EXPECT_EQ(decode(0, patched(hourly, 11, "7F C0 00 00")).cells[4], "nan");
    EXPECT_EQ(decode(0, patched(hourly, 11, "FF 80 00 00")).cells[4], "-inf");
    EXPECT_THROW(archives::decode_record(15, hourly, 1), std::out_of_range);
    EXPECT_THROW(archives::decode_record(-1, hourly, 1), std::out_of_range);
}

TEST(ArchiveRecords, HeadingsPerArchive) {
    EXPECT_EQ(archives::table_columns(1)[4], "Vplus(1k), м3");
    EXPECT_EQ(archives::export_header(1)[4], "Vplus(1k). м3");
    EXPECT_EQ(archives::export_header(3)[6], "Флаги НС(1k)");
    EXPECT_EQ(archives::export_header(3).size(), 16u);
    EXPECT_EQ(archives::export_header(6)[5], "Значение заданной дозы, м3");
    EXPECT_EQ(archives::table_columns(13)[3], "Отказ");
    EXPECT_EQ(archives::table_columns(12)[3], "Номер НС");
    EXPECT_EQ(archives::table_columns(14).size(), 3u);
}

// ---- requests and positions

TEST(ArchiveRequests, BytesOfEveryRequest) {
    const archives::ArchiveRequest monthly = archives::request_by_date(2, "31/01/24 13:45:07");
    EXPECT_EQ(monthly.archive, (std::array<std::uint8_t, 2>{0, 2}));
    EXPECT_EQ(monthly.count, (std::array<std::uint8_t, 2>{0, 1}));
    EXPECT_EQ(Bytes(monthly.position_bytes().begin(), monthly.position_bytes().end()),
              (Bytes{7, 45, 13, 31, 1, 24}));
    EXPECT_EQ(monthly.mode, 1);
    EXPECT_EQ(monthly.response_size, 67u);
    EXPECT_EQ(archives::request_by_date(3, "01/01/70 00:00:00").response_size, 51u);

    const archives::ArchiveRequest failures = archives::request_by_entry(13, 259);
    EXPECT_EQ(failures.archive, (std::array<std::uint8_t, 2>{0, 13}));
    EXPECT_EQ(Bytes(failures.position_bytes().begin(), failures.position_bytes().end()),
              (Bytes{1, 3}));
    EXPECT_EQ(failures.mode, 0);
    EXPECT_EQ(failures.response_size, 67u);
    EXPECT_EQ(archives::entry_capacity(13), 60);
    EXPECT_EQ(archives::entry_capacity(4), 512);

    EXPECT_THROW(archives::request_by_date(0, "31/02/24 00:00:00"), registers::ConversionError);
    EXPECT_THROW(archives::request_by_date(0, "31/01/24 00:00:00 "), registers::ConversionError);
    EXPECT_THROW(archives::request_by_date(5, "31/01/24 00:00:00"), std::invalid_argument);
    EXPECT_THROW(archives::request_by_entry(3, 0), std::invalid_argument);
    EXPECT_THROW(archives::request_by_entry(8, 65536), std::out_of_range);
    EXPECT_THROW(archives::request_by_entry(8, -1), std::out_of_range);
}

Texts positions(int archive, const char* from, int count, std::int64_t period = 0) {
    archives::DatePositions p(archive, from);
    Texts texts{p.text()};
    for (int i = 1; i < count; ++i) {
        p.advance(period);
        texts.push_back(p.text());
    }
    return texts;
}

TEST(ArchivePositions, StepsOfEachArchive) {
    EXPECT_EQ(positions(2, "31/01/24 00:00:00", 6),
              (Texts{"31/01/24 00:00:00", "29/02/24 00:00:00", "31/03/24 00:00:00",
                     "30/04/24 00:00:00", "31/05/24 00:00:00", "30/06/24 00:00:00"}));
    EXPECT_EQ(positions(2, "30/11/99 12:34:56", 4),  // into 2000, a leap year
              (Texts{"30/11/99 12:34:56", "30/12/99 12:34:56", "30/01/00 12:34:56",
                     "29/02/00 12:34:56"}));
    EXPECT_EQ(positions(0, "31/12/99 23:00:00", 3),
              (Texts{"31/12/99 23:00:00", "01/01/00 00:00:00", "01/01/00 01:00:00"}));
    EXPECT_EQ(positions(1, "28/02/23 06:00:00", 3),
              (Texts{"28/02/23 06:00:00", "01/03/23 06:00:00", "02/03/23 06:00:00"}));

    // The free-interval step is the reading period as it stands at each step.
    archives::DatePositions free(3, "01/01/24 00:00:00");
    free.advance(360);
    EXPECT_EQ(free.text(), "01/01/24 00:06:00");
    free.advance(100);
    EXPECT_EQ(free.text(), "01/01/24 00:07:40");
    EXPECT_EQ(free.index(), 2);
    const archives::ArchiveRequest request = free.request();
    EXPECT_EQ(Bytes(request.position_bytes().begin(), request.position_bytes().end()),
              (Bytes{40, 7, 0, 1, 1, 24}));
    EXPECT_THROW(free.advance(0), std::invalid_argument);
    EXPECT_THROW(free.advance(-360), std::invalid_argument);

    // Past the last date a two-digit year names, the reading cannot go on.
    archives::DatePositions last(0, "31/12/68 23:00:00");
    EXPECT_THROW(last.advance(), std::out_of_range);
    EXPECT_EQ(last.text(), "31/12/68 23:00:00");
    archives::DatePositions far(3, "01/01/24 00:00:00");
    EXPECT_THROW(far.advance(std::numeric_limits<std::int64_t>::max()), std::out_of_range);
    EXPECT_THROW(archives::DatePositions(4, "01/01/24 00:00:00"), std::invalid_argument);
    EXPECT_THROW(archives::DatePositions(0, "1/01/24 00:00:00"), registers::ConversionError);
}

TEST(ArchivePositions, RecordCounts) {
    const auto at = [](const char* text) { return registers::date_seconds(text); };
    const std::int64_t ten = at("01/01/24 10:00:00");
    EXPECT_EQ(archives::record_count(0, ten, at("01/01/24 11:00:00"), 0), 1);
    EXPECT_EQ(archives::record_count(0, ten, at("01/01/24 12:00:00"), 0), 2);
    EXPECT_EQ(archives::record_count(0, ten, ten, 0), 1);
    EXPECT_EQ(archives::record_count(1, ten, at("03/01/24 09:59:59"), 0), 1);
    EXPECT_EQ(archives::record_count(2, at("01/01/24 00:00:00"), at("01/03/24 00:00:00"), 0), 2);
    EXPECT_EQ(archives::record_count(2, at("01/01/24 00:00:00"), at("29/02/24 00:00:00"), 0), 1);
    const std::int64_t sixty_days = at("01/03/24 00:00:00") - at("01/01/24 00:00:00");
    EXPECT_EQ(archives::record_count(3, 0, sixty_days, 360), 14400);
    EXPECT_EQ(archives::record_count(3, 0, sixty_days, 359), 14440);
    EXPECT_THROW(archives::record_count(3, 0, sixty_days, 0), std::invalid_argument);
    EXPECT_THROW(archives::record_count(0, ten, ten - 1, 0), std::invalid_argument);
    EXPECT_THROW(archives::record_count(8, 0, 1, 0), std::invalid_argument);
}

}  // namespace
