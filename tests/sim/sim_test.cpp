// The virtual meter seen from the line: raw RTU frames over its pty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "gelt_sim.h"
#include "meter_model.h"
#include "raw_port.h"

namespace gelt::sim {
namespace {

using gelt::test::Bytes;
using gelt::test::crc_good;
using gelt::test::RawPort;
using gelt::test::with_crc;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs the virtual meter inside the test process and talks to it over its pty, comparing replies
// byte for byte with frames built here. Requests carry zero-based wire addresses, while the meter
// object is asked by register number: 99 with function 3 is 400100, and 26 with function 4 is
// 300027. Effects are checked by a second route, through the registers, the write log, the request
// log or the archive model. Where silence is expected, a bounded wait stands in for the missing
// reply.
Bytes read_request(std::uint8_t slave, std::uint8_t function, int address, int count) {
    return {slave,
            function,
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address),
            static_cast<std::uint8_t>(count >> 8),
            static_cast<std::uint8_t>(count)};
}

Bytes archive_request(int archive, Bytes position, std::uint8_t slave = 1) {
    // The length of the position picks the mode: two bytes are an entry number, six are a date.
    // {0, 0, 13, 29, 2, 24} asks for 13:00 on 29 February 2024.
    const std::uint8_t mode = position.size() == 6 ? 1 : 0;
    Bytes frame{slave, 0x41, 0, static_cast<std::uint8_t>(archive), 0, 1, mode};
    for (auto byte : position) frame.push_back(byte);
    return frame;
}

// Record bytes of an archive reply (address, 0x41, count, record, CRC).
Bytes record_of(const Bytes& reply) {
    // Needs a reply of at least five bytes, so tests that go on to look inside a record check its
    // size as well.
    return Bytes(reply.begin() + 3, reply.end() - 2);
}

class MeterTest : public ::testing::Test {
  protected:
    static Options quick() {
        Options o;
        // Longer than the 150 ms in which the late reply must not come, and well within the 2000
        // ms in which it must.
        o.late_delay = 300ms;
        return o;
    }
    // Declared before the port, which opens the path the meter provides; members are destroyed in
    // reverse, so the client closes first.
    Meter meter{quick()};
    RawPort port{meter.port()};
};

TEST_F(MeterTest, AnswersRegisterReadsAndWritesAndLogsTheWrites) {
    meter.set(400100, 0xBEEF);
    // The expected length is 3 header bytes, 2 for each register and 2 of CRC: three registers
    // make 11.
    EXPECT_EQ(port.transact(read_request(1, 3, 0, 3), 11),
              with_crc({1, 3, 6, 0, 1, 0, 4, 0, 0}));  // address 1, 19200 baud, RTS 0
    EXPECT_EQ(port.transact(read_request(1, 3, 99, 1), 7), with_crc({1, 3, 2, 0xBE, 0xEF}));
    // Wire addresses 26 and 27 with function 4 are registers 300027 and 300028.
    EXPECT_EQ(port.transact(read_request(1, 4, 26, 2), 9),
              with_crc({1, 4, 4, 0, 4, 0, 0}));  // 4 channels, configuration 0
    // The last register of a bank is as readable as any other.
    EXPECT_EQ(port.transact(read_request(1, 4, 65535, 1), 7), with_crc({1, 4, 2, 0, 0}));

    const Bytes single{1, 6, 0, 64, 0, 2};  // 400065 = 2
    EXPECT_EQ(port.transact(single, 8), with_crc(single));
    // 0x012C is 300, hence register 400301. The reply repeats the address and count but not the
    // data, which makes 8 bytes with the CRC.
    const Bytes multiple{1, 16, 0x01, 0x2C, 0, 2, 4, 0x41, 0x48, 0, 0};  // 400301..2 = 12.5f
    EXPECT_EQ(port.transact(multiple, 8), with_crc({1, 16, 0x01, 0x2C, 0, 2}));

    EXPECT_EQ(meter.get(400065), 2);
    // The register with the lower number holds the high word.
    EXPECT_EQ(meter.get32(400301), 0x41480000u);
    // The value put in through meter.set at the start is missing here: the log records writes from
    // the line.
    EXPECT_THAT(meter.write_log(), ElementsAre(WriteEntry{Table::holding, 400065, {2}},
                                               WriteEntry{Table::holding, 400301, {0x4148, 0}}));
}

TEST_F(MeterTest, RefusesIllegalRequestsWithExceptions) {
    struct Case {
        const char* what;
        // Kept without its CRC, which transact adds, so the meter sees a sound frame and has to
        // judge its content.
        Bytes request;
        std::uint8_t function;
        std::uint8_t code;
    };
    // Code 1 is for an unknown function, 2 for a register range or archive that does not exist, 3
    // for a bad count, date or mode. 126 registers would need 3 + 252 + 2 = 257 bytes, one more
    // than an RTU frame may have.
    const Case cases[] = {
        {"unknown function", {1, 0x2B, 0x0E, 1, 0}, 0x2B, 1},
        {"read of no registers", read_request(1, 3, 0, 0), 3, 3},
        {"read of 126 registers", read_request(1, 4, 0, 126), 4, 3},
        {"read past the bank", read_request(1, 3, 65535, 2), 3, 2},
        {"byte count not twice the count", {1, 16, 0, 0, 0, 2, 2, 0, 1}, 16, 3},
        {"write past the bank", {1, 16, 0xFF, 0xFF, 0, 2, 4, 0, 1, 0, 2}, 16, 2},
        {"archive 15", archive_request(15, {0, 0}), 0x41, 2},
        {"by date in a by-entry archive", archive_request(4, {0, 0, 0, 1, 1, 24}), 0x41, 3},
        {"31 April", archive_request(0, {0, 0, 0, 31, 4, 24}), 0x41, 3},
        {"29 February of a common year", archive_request(1, {0, 0, 0, 29, 2, 23}), 0x41, 3},
        {"two records at once", {1, 0x41, 0, 0, 0, 2, 0, 0, 0}, 0x41, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A refusal is five bytes long and has the top bit of the function set: 0x41 comes back as
        // 0xC1.
        EXPECT_EQ(port.transact(c.request, 5),
                  with_crc({1, static_cast<std::uint8_t>(c.function | 0x80), c.code}));
    }
    // Two of the refused requests were writes; neither may leave an entry.
    EXPECT_TRUE(meter.write_log().empty());
}

TEST_F(MeterTest, ReportsItsNameInCodePage1251) {
    // 24 bytes are the 3 of the header, 18 of name, the run indicator and 2 of CRC. The count
    // byte, 19, covers the name and the indicator.
    const Bytes reply = port.transact({1, 17}, 24);
    ASSERT_EQ(reply.size(), 24u);
    EXPECT_TRUE(crc_good(reply));
    EXPECT_THAT(Bytes(reply.begin(), reply.begin() + 3), ElementsAre(1, 17, 19));
    EXPECT_EQ(reply[21], 0xFF);  // run indicator
    // "ГЕЛТ" in code page 1251, then the rest of the default name.
    EXPECT_THAT(Bytes(reply.begin() + 3, reply.begin() + 7), ElementsAre(0xC3, 0xC5, 0xCB, 0xD2));

    // One byte a character in code page 1251: these 13 characters leave five blanks to fill.
    meter.set_device_name("Расходомер №1");  // padded with blanks to 18
    const Bytes padded = port.transact({1, 17}, 24);
    EXPECT_THAT(Bytes(padded.begin() + 3, padded.begin() + 21),
                ElementsAreArray(Bytes{0xD0, 0xE0, 0xF1, 0xF5, 0xEE, 0xE4, 0xEE, 0xEC, 0xE5, 0xF0,
                                       ' ', 0xB9, '1', ' ', ' ', ' ', ' ', ' '}));

    meter.set_device_name("ABCDEFGHIJKLMNOPQRSTUVWXYZ");  // cut to 18
    const Bytes cut = port.transact({1, 17}, 24);
    // The name field ends at R, the 18th letter, and the reply keeps its length of 24.
    EXPECT_EQ(std::string(cut.begin() + 3, cut.begin() + 21), "ABCDEFGHIJKLMNOPQR");
    EXPECT_TRUE(crc_good(cut));
}

TEST_F(MeterTest, ServesArchiveRecordsByEntryAndByDate) {
    // A seeded record comes back whole, archive 3 in its shorter form.
    const Bytes hourly = port.transact(archive_request(0, {0, 0}), 70);
    // 70 bytes carry a record of 65 between 3 header bytes and 2 of CRC; archive 3 has records of
    // 49, so its reply is 54.
    ASSERT_EQ(hourly.size(), 70u);
    EXPECT_TRUE(crc_good(hourly));
    EXPECT_EQ(hourly[2], 65);
    // Compared with the model's own record, so the test does not depend on what the seeded data
    // happens to be.
    EXPECT_EQ(record_of(hourly), meter.model().record_by_entry(0, 0));
    const Bytes free_interval = port.transact(archive_request(3, {0, 0}), 54);
    ASSERT_EQ(free_interval.size(), 54u);
    EXPECT_EQ(free_interval[2], 49);

    // Past the stored records: the empty markers of each layout.
    const Bytes failure = record_of(port.transact(archive_request(13, {0x01, 0x00}), 70));
    ASSERT_EQ(failure.size(), 65u);
    // The record holds two times, at offsets 1 and 5, and an empty one marks both as absent.
    EXPECT_EQ(get_u32(failure, 1), archive::kAbsentTime);
    EXPECT_EQ(get_u32(failure, 5), archive::kAbsentTime);
    EXPECT_THAT(Bytes(failure.begin() + 9, failure.begin() + 11), ElementsAre(0, 255));

    // By date: 29/02/24 13:00:00 is 1709211600; 01/01/68 is in 2068, 01/01/69 in 1969.
    auto leap = archive::make_record(0, 1709211600);
    // Changes one byte from what make_record gives, so that equality below proves the stored
    // record came back and not one made up for that date.
    leap[10] = 0x42;
    meter.model().add_record(0, leap);
    // This time is above 2147483647, so it fits 32 bits only when taken as unsigned.
    meter.model().add_record(0, archive::make_record(0, 3092601600u));
    EXPECT_EQ(record_of(port.transact(archive_request(0, {0, 0, 13, 29, 2, 24}), 70)), leap);
    EXPECT_EQ(get_u32(record_of(port.transact(archive_request(0, {0, 0, 0, 1, 1, 68}), 70)), 1),
              3092601600u);
    // There is no record for 14:00 on the leap day, and year 69 is read as 1969. Both get a
    // full-length record whose first byte says that none was found.
    for (const Bytes& position : {Bytes{0, 0, 14, 29, 2, 24}, Bytes{0, 0, 0, 1, 1, 69}}) {
        const Bytes none = record_of(port.transact(archive_request(0, position), 70));
        ASSERT_EQ(none.size(), 65u);
        EXPECT_EQ(none[0], archive::kStatusNoRecord);
    }
}

TEST_F(MeterTest, AnswersAtANewAddressFromTheNextRequestOn) {
    const Bytes change{1, 6, 0, 0, 0, 5};
    // The echo must leave under address 1 although the write has already asked for 5; a master
    // waiting for its reply would otherwise miss it.
    EXPECT_EQ(port.transact(change, 8), with_crc(change));  // answered at the old address
    EXPECT_TRUE(port.transact(read_request(1, 3, 0, 1), 7, 200ms).empty());
    EXPECT_EQ(port.transact(read_request(5, 3, 0, 1), 7), with_crc({5, 3, 2, 0, 5}));
    // Function 17 follows the new address as well, not just register reads.
    EXPECT_TRUE(port.transact({1, 17}, 24, 200ms).empty());
    EXPECT_EQ(port.transact({5, 17}, 24).size(), 24u);

    const auto log = meter.request_log();
    // Requests to the abandoned address are logged too, marked as unanswered: the five are the
    // change, two reads and two name requests.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_TRUE(log[0].answered);
    EXPECT_FALSE(log[1].answered);
    EXPECT_EQ(log[1].slave, 1);
    EXPECT_EQ(log[1].address, 0);
    EXPECT_EQ(log[1].count, 1);
}

TEST_F(MeterTest, AppliesBroadcastWritesSilently) {
    // Address 0 is the broadcast. The drain that follows proves the silence and also gives the
    // write time to land before the register is read.
    port.send({0, 6, 0, 99, 0x12, 0x34});
    EXPECT_TRUE(port.drain(200ms).empty());
    EXPECT_EQ(meter.get(400100), 0x1234);
    EXPECT_THAT(meter.write_log(), ElementsAre(WriteEntry{Table::holding, 400100, {0x1234}}));
}

TEST_F(MeterTest, RecoversFromNoiseOnTheLine) {
    // A frame with a broken CRC, then a run of noise: the meter stays silent, logs the
    // broken frame, and answers the next clean request after the line fell silent.
    Bytes broken = with_crc(read_request(1, 3, 0, 1));
    // Flipping one bit of the last CRC byte is enough to make the frame bad while its length and
    // content stay right.
    broken.back() ^= 1;
    port.send_raw(broken);
    port.send_raw({0x01, 0x10, 0xFF, 0x00, 0x13});
    // The pause also ends the noise as far as the meter is concerned; a request sent straight
    // after it could be taken for more of the same.
    EXPECT_TRUE(port.drain(100ms).empty());
    EXPECT_EQ(port.transact(read_request(1, 3, 0, 1), 7), with_crc({1, 3, 2, 0, 1}));

    const auto log = meter.request_log();
    // One entry for the broken frame and one for the good request. The five bytes of noise get no
    // entry of their own and are not joined to the broken frame.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].crc_ok);
    EXPECT_FALSE(log[0].answered);
    EXPECT_EQ(log[0].frame, broken);
    EXPECT_TRUE(log[1].answered);
}

TEST_F(MeterTest, InjectedFaultsSpoilTheNextRepliesOnly) {
    const Bytes request = read_request(1, 3, 0, 1);
    const Bytes good = with_crc({1, 3, 2, 0, 1});
    struct Case {
        Fault fault;
        // Gets everything that arrived in the window, so surplus bytes would fail the comparison
        // as well.
        std::function<void(const Bytes&)> check;
    };
    const Case cases[] = {
        {Fault::no_answer, [](const Bytes& r) { EXPECT_TRUE(r.empty()); }},
        {Fault::bad_crc,
         [&](const Bytes& r) {
             ASSERT_EQ(r.size(), good.size());
             EXPECT_FALSE(crc_good(r));
             // The content is intact and just the CRC differs, so nothing but a CRC check can tell
             // this reply from a good one.
             EXPECT_TRUE(std::equal(r.begin(), r.end() - 2, good.begin()));
         }},
        {Fault::garbage,
         [&](const Bytes& r) {
             // The length stays that of a good reply; a master cannot go by size alone.
             EXPECT_EQ(r.size(), good.size());
             EXPECT_NE(r, good);
         }},
        {Fault::exception,
         [](const Bytes& r) {
             EXPECT_EQ(r, with_crc({1, 0x83, 4}));
         }},
        {Fault::wrong_slave,
         [](const Bytes& r) {
             ASSERT_EQ(r.size(), 7u);
             EXPECT_NE(r[0], 1);
             // The CRC fits the false address, so the reply has to be refused by its first byte.
             EXPECT_TRUE(crc_good(r));
         }},
        {Fault::truncated,
         [&](const Bytes& r) { EXPECT_EQ(r, Bytes(good.begin(), good.begin() + 3)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fault_name(c.fault));
        // Two requests are spoiled and the third must be answered properly, which shows that the
        // count runs out exactly.
        meter.inject_fault(c.fault, 2);
        for (int k = 0; k < 2; ++k) {
            port.send(request);
            // Drains the whole window instead of stopping at a length, as the faults differ in how
            // much they send.
            c.check(port.drain(150ms));
        }
        EXPECT_EQ(port.transact(request, 7), good);
    }
    // A refused request is not carried out.
    const std::uint16_t before = meter.get(400100);
    // Without a count the fault strikes once: the next request is spoiled by the second fault, not
    // by this one.
    meter.inject_fault(Fault::exception);
    EXPECT_EQ(port.transact({1, 6, 0, 99, 0, 7}, 5), with_crc({1, 0x86, 4}));
    meter.inject_fault(Fault::no_answer);
    EXPECT_TRUE(port.transact({1, 6, 0, 99, 0, 8}, 8, 150ms).empty());
    EXPECT_EQ(meter.get(400100), before);
    EXPECT_NE(before, 8);
    EXPECT_TRUE(meter.write_log().empty());
}

// A fault aimed at one register: only requests whose range covers it in its own table get it,
// before a general fault, which the next other request still gets. The request log says when
// each frame arrived.
TEST_F(MeterTest, AFaultAimedAtOneRegisterSpoilsOnlyTheRequestsThatTouchIt) {
    // The aimed fault has two uses and the general one has one. The requests below spend them in
    // the order aimed, general, aimed.
    meter.inject_fault(Fault::exception, 2, 400066);
    meter.inject_fault(Fault::truncated, 1);
    const Bytes around = read_request(1, 3, 60, 10);  // 400061 .. 400070
    EXPECT_EQ(port.transact(around, 5), with_crc({1, 0x83, 4}));
    // This read does not touch 400066, so it takes the general fault: 3 bytes arrive instead of 7.
    EXPECT_EQ(port.transact(read_request(1, 3, 0, 1), 7, 150ms).size(), 3u) << "truncated";
    EXPECT_EQ(port.transact(read_request(1, 3, 66, 1), 7), with_crc({1, 3, 2, 0, 0}))
        << "400067 is beside it";
    EXPECT_EQ(port.transact(read_request(1, 4, 65, 1), 7), with_crc({1, 4, 2, 0, 0}))
        << "300066 is in the other table";
    // Wire address 65 is 400066 itself. A write spends the aimed fault just as a read does, and
    // this is its second and last use.
    EXPECT_EQ(port.transact({1, 6, 0, 65, 0, 0}, 5), with_crc({1, 0x86, 4}));
    // Ten registers give 3 + 20 + 2 = 25 bytes, a complete reply.
    EXPECT_EQ(port.transact(around, 25).size(), 25u) << "two requests, then it is used up";

    meter.inject_fault(Fault::no_answer, 5, 300001);
    // Fault::none for the same register cancels the five uses set on the line above.
    meter.inject_fault(Fault::none, 0, 300001);
    EXPECT_EQ(port.transact(read_request(1, 4, 0, 1), 7).size(), 7u) << "taken away";

    const auto log = meter.request_log();
    ASSERT_EQ(log.size(), 7u);
    EXPECT_GT(log[0].time, 0);
    // Equal times are allowed, since two frames may come within one step of the clock.
    for (std::size_t i = 1; i < log.size(); ++i) EXPECT_GE(log[i].time, log[i - 1].time);
    // The times are small numbers of seconds, not a date; this bound would fail if they were
    // counted from 1970.
    EXPECT_LT(log.back().time, 60);
}

TEST_F(MeterTest, LateReplyComesAfterTheDelay) {
    meter.inject_fault(Fault::late);
    const Bytes request = read_request(1, 3, 0, 1);
    port.send(request);
    // Waits half the delay of 300 ms. A single byte in that time would end the wait and fail the
    // test.
    EXPECT_TRUE(port.receive(1, 150ms).empty());
    // The late reply is whole and correct; nothing but its timing was spoiled.
    EXPECT_EQ(port.receive(7, 2000ms), with_crc({1, 3, 2, 0, 1}));
}

TEST(MeterHangup, OpensANewPortAndMovesTheLink) {
    const std::string link = ::testing::TempDir() + "gelt-sim-hangup-link";
    Options options;
    // The block after this ends the meter's life before the link is looked for again.
    options.link = link;
    {
        Meter meter(options);
        EXPECT_EQ(meter.path(), link);
        RawPort before(link);
        meter.inject_fault(Fault::hangup);
        before.send(read_request(1, 3, 0, 1));
        // The read fails well before 500 ms are up, so the empty result here is a lost line and
        // not a timeout.
        EXPECT_TRUE(before.receive(7, 500ms).empty());
        EXPECT_TRUE(before.last_read_failed());  // the line is gone under the client

        // The kernel may give the new pty the number of the old one: the path alone says
        // nothing, but the old client stays cut off while a fresh open works.
        RawPort after(link);
        EXPECT_EQ(after.transact(read_request(1, 3, 0, 1), 7), with_crc({1, 3, 2, 0, 1}));
        EXPECT_TRUE(before.receive(1, 100ms).empty());
        EXPECT_TRUE(before.last_read_failed());
    }
    EXPECT_NE(::access(link.c_str(), F_OK), 0);  // removed with the meter
}

TEST_F(MeterTest, ClockRunsFromTheValueWrittenAndStopsWhileFrozen) {
    // Frozen first, so the readings below can be compared exactly and not within a margin.
    meter.freeze(true);
    const Bytes set_clock{1, 16, 0x80, 0, 0, 2, 4, 0x5F, 0x5E, 0x10, 0x00};  // 1600000000
    ASSERT_EQ(port.transact(set_clock, 8).size(), 8u);
    // Six registers from the clock onwards make 17 bytes; index 3 is the first data byte, the top
    // byte of the time.
    EXPECT_EQ(port.transact(read_request(1, 3, 0x8000, 6), 17).at(3), 0x5F);
    EXPECT_EQ(meter.get32(432769), 1600000000u);
    // One word written alone keeps the other.
    ASSERT_EQ(port.transact({1, 6, 0x80, 0x01, 0x00, 0x10}, 8).size(), 8u);
    // The low word 0x1000 became 0x0010 and the high word 0x5F5E stayed.
    EXPECT_EQ(meter.get32(432769), 0x5F5E0010u);

    meter.freeze(false);
    // Slightly over a second, so that at least one tick falls within it; the upper bound of 3
    // leaves room for a slow machine.
    std::this_thread::sleep_for(1100ms);
    const std::uint32_t later = meter.get32(432769);
    EXPECT_GE(later, 0x5F5E0011u);
    EXPECT_LE(later, 0x5F5E0010u + 3);
}

TEST(MeterLineSpeed, AnswersNoSoonerThanTheLineAllows) {
    Options options;
    options.baud_emulation = 1200;
    Meter meter(options);
    RawPort port(meter.port());
    // 8 request and 7 reply bytes and the meter's silence of 3.5 characters, at 10 bits a
    // character: 185 bits. A request sent at once after an answer waits for the master's
    // silence too: two exchanges take 2 x 185 + 35 bits.
    const auto bits = [](int n) { return std::chrono::microseconds(n * 1'000'000 / 1200); };
    // Taken once, so the second check covers both exchanges. Only lower bounds are tested, as a
    // busy machine may always take longer.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.transact(read_request(1, 3, 0, 1), 7), with_crc({1, 3, 2, 0, 1}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, bits(185));
    EXPECT_EQ(port.transact(read_request(1, 3, 0, 1), 7), with_crc({1, 3, 2, 0, 1}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, bits(405));
}

TEST(MeterOptions, DefaultsFollowTheOptionsAndPresetsWin) {
    Options options;
    options.slave = 7;
    options.channels = 2;
    options.configuration = 3;
    // The first preset replaces the speed code that would otherwise follow from the options.
    options.presets = {{400002, 7}, {300032, 2}};
    Meter meter(options);
    EXPECT_EQ(meter.get(400001), 7);
    EXPECT_EQ(meter.get(300027), 2);
    EXPECT_EQ(meter.get(300028), 3);
    EXPECT_EQ(meter.get(400079), 1);
    EXPECT_EQ(meter.get(400002), 7);
    EXPECT_EQ(meter.get(300032), 2);
    // Register numbers from outside the two tables are refused.
    EXPECT_THROW(meter.get(500001), std::invalid_argument);
    // 465536 is the last holding register, so the second word of a 32-bit value would have no
    // place.
    EXPECT_THROW(meter.set32(465536, 1), std::invalid_argument);
    RawPort port(meter.port());
    EXPECT_EQ(port.transact(read_request(7, 3, 78, 1), 7), with_crc({7, 3, 2, 0, 1}));
}

TEST(MeterListeningSpeed, AnswersOnlyAMasterAtItsOwnSpeed) {
    Options options;
    options.baud = 9600;
    Meter meter(options);
    EXPECT_EQ(meter.get(400002), 3);        // the code of 9600
    // Eight bytes with its CRC. A write is used so that a request carried out by mistake would
    // show in the log.
    const Bytes write{1, 6, 0, 99, 0, 42};  // 400100 = 42
    struct Case {
        const char* what;
        speed_t speed;
        int baud;
        // At twice or half the speed eight bytes come back; at the larger ratios tried here,
        // nothing does.
        std::size_t garbage;  // bytes of noise that come back instead of the answer
    };
    const Case cases[] = {
        {"twice as fast", B19200, 19200, 8},      {"half as fast", B4800, 4800, 8},
        {"four times as fast", B38400, 38400, 0}, {"twelve times as fast", B115200, 115200, 0},
        {"a quarter as fast", B2400, 2400, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawPort port(meter.port());
        port.set_speed(c.speed);
        port.send(write);
        // With no noise expected this returns at once, having asked for zero bytes; the drain then
        // does the waiting.
        Bytes noise = port.receive(c.garbage, 1000ms);
        const Bytes more = port.drain(c.garbage ? 50ms : 200ms);
        noise.insert(noise.end(), more.begin(), more.end());
        EXPECT_EQ(noise.size(), c.garbage);
        // Holds for silence as well, since crc_good is false for anything under three bytes.
        EXPECT_FALSE(crc_good(noise));
        // The request log keeps the speed the master used, even where no byte came back.
        EXPECT_EQ(meter.request_log().back().baud, c.baud);
    }
    EXPECT_TRUE(meter.write_log().empty());  // nothing was carried out

    // The port keeps the speed a master left; one at the meter's speed is answered.
    RawPort port(meter.port());
    // Needed because the last case left the pty at 2400, and opening it again does not reset that.
    port.set_speed(B9600);
    EXPECT_EQ(port.transact(write, 8), with_crc(write));
    EXPECT_EQ(meter.get(400100), 42);
}

TEST(MeterListeningSpeed, NoiseIsTheSameForTheSameSeedAndAFreshPortHasTheMetersSpeed) {
    Options options;
    options.baud = 38400;
    options.seed = 5;
    Bytes first;
    for (int run = 0; run < 2; ++run) {
        // A new meter for each run starts the noise again from the seed; one meter kept for both
        // runs would not test that.
        Meter meter(options);
        RawPort port(meter.port());
        // No speed is set before this request, so an answer means the pty already stood at 38400.
        EXPECT_EQ(port.transact(read_request(1, 3, 0, 1), 7), with_crc({1, 3, 2, 0, 1}));
        port.set_speed(B57600);
        const Bytes noise = port.transact(read_request(1, 3, 0, 1), 8);
        ASSERT_EQ(noise.size(), 8u);
        if (run == 0) first = noise;
        // Compares the first run with itself; the second run is the one that tests the seed.
        EXPECT_EQ(noise, first);
    }
}

TEST(MeterSeveralSlaves, EachAnswersItsOwnAddressWithItsOwnRegisters) {
    Options options;
    options.slaves = {1, 5, 17};
    Meter meter(options);
    EXPECT_EQ(meter.slave_addresses(), (std::vector<int>{1, 5, 17}));
    meter.slave(5).set(400100, 500);
    meter.slave(17).set(400100, 1700);
    RawPort port(meter.port());
    // Meter 1 was given no value, so 5 is what its 400100 holds from the start. The value is split
    // for the wire: 500 is sent as 1, 0xF4.
    for (const auto& [address, value] : {std::pair{1, 5}, {5, 500}, {17, 1700}}) {
        SCOPED_TRACE(address);
        const auto a = static_cast<std::uint8_t>(address);
        EXPECT_EQ(port.transact(read_request(a, 3, 0, 1), 7), with_crc({a, 3, 2, 0, a}));
        EXPECT_EQ(port.transact(read_request(a, 3, 99, 1), 7),
                  with_crc({a, 3, 2, static_cast<std::uint8_t>(value >> 8),
                            static_cast<std::uint8_t>(value)}));
    }
    // Address 2 lies between listed ones but is not listed, so nobody answers.
    EXPECT_TRUE(port.transact(read_request(2, 3, 0, 1), 1, 200ms).empty());

    // A write reaches only its meter; a broadcast reaches all, and none answers.
    const Bytes write{5, 6, 0, 199, 0, 9};
    EXPECT_EQ(port.transact(write, 8), with_crc(write));
    port.send({0, 6, 0, 200, 0, 3});
    EXPECT_TRUE(port.drain(200ms).empty());
    // Meter 5 has its own write and then the broadcast, in order of arrival; the other two have
    // the broadcast alone.
    EXPECT_THAT(meter.slave(5).write_log(), ElementsAre(WriteEntry{Table::holding, 400200, {9}},
                                                        WriteEntry{Table::holding, 400201, {3}}));
    for (int address : {1, 17}) {
        EXPECT_THAT(meter.slave(address).write_log(),
                    ElementsAre(WriteEntry{Table::holding, 400201, {3}}));
        EXPECT_EQ(meter.slave(address).get(400200), 0);
    }
    // Asked without an address, the meter answers for the first in the list.
    EXPECT_EQ(meter.write_log(), meter.slave(1).write_log());

    // Faults and archives are each meter's own.
    meter.slave(17).inject_fault(Fault::no_answer);
    // Comes first to show that the fault waiting at meter 17 is not spent by a request to meter 1.
    EXPECT_EQ(port.transact(read_request(1, 3, 0, 1), 7).size(), 7u);
    EXPECT_TRUE(port.transact(read_request(17, 3, 0, 1), 1, 200ms).empty());
    // Counted before meter 5 gets its record, so the test needs no fixed number of seeded entries.
    const auto records = meter.slave(1).model().record_count(4);
    meter.slave(5).model().add_record(4, archive::make_record(4, 1709211600));
    EXPECT_EQ(meter.slave(1).model().record_count(4), records);
    // An unlisted address throws out_of_range, unlike a bad register number, which throws
    // invalid_argument.
    EXPECT_THROW(meter.slave(2), std::out_of_range);
}

TEST(MeterSeveralSlaves, RefusesABadList) {
    // A repeated address, then 0, which is the broadcast, then 248, one above the highest address
    // allowed.
    for (const auto& list : {std::vector<int>{1, 1}, std::vector<int>{0, 3}, {3, 248}}) {
        Options options;
        options.slaves = list;
        EXPECT_THROW(Meter{options}, std::invalid_argument);
    }
}

}  // namespace
}  // namespace gelt::sim
