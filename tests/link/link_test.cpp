// The link library (c_files/main.so, loaded as the monitor loads it) against the virtual meter
// over a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gelt_protocol.h"
#include "gelt_sim.h"
#include "link_api.h"
#include "meter_model.h"

namespace {

using namespace std::chrono_literals;
using gelt::sim::Fault;
using gelt::sim::Meter;
using gelt::sim::Table;
using gelt::sim::WriteEntry;
using link_test::api;
using Clock = std::chrono::steady_clock;
using Words = std::vector<std::uint16_t>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kResponseUsec = 300000;
constexpr std::uint32_t kByteUsec = 50000;
constexpr auto kLateDelay = 600ms;
// A failed exchange ends within its time-outs (the wait for a quiet line that follows a
// failure comes before the next request); this is that with room for a loaded machine.
constexpr auto kFailureBound = 1500ms;

std::string link_path() {
    return "/tmp/gelt-link-test-" + std::to_string(::getpid()) + "-port";
}

int connect(const std::string& port, int slave = 1, char parity = 'N') {
    return api().build_server(slave, port.c_str(), 19200, parity, 0, kResponseUsec, 0, kByteUsec);
}

Clock::duration time_of(const std::function<void()>& action) {
    const auto start = Clock::now();
    action();
    return Clock::now() - start;
}

int holding(int address) {
    return 400001 + address;
}
int input(int address) {
    return 300001 + address;
}

class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gelt::sim::Options options;
        options.link = link_path();
        options.late_delay = std::chrono::duration_cast<std::chrono::milliseconds>(kLateDelay);
        meter_ = std::make_unique<Meter>(options);
        meter_->freeze(true);
        ASSERT_EQ(connect(meter_->port()), GELT_LINK_OK);
        meter_->clear_logs();
    }
    void TearDown() override { api().close_connection(); }

    Meter& meter() { return *meter_; }

    // The request that reached the meter last.
    gelt::sim::RequestEntry last_request() const {
        const auto log = meter_->request_log();
        return log.empty() ? gelt::sim::RequestEntry{} : log.back();
    }

    std::unique_ptr<Meter> meter_;
};

// --- the library itself ------------------------------------------------------------------

TEST(LinkLibrary, ExportsExactlyTheLinkOperations) {
    EXPECT_EQ(link_test::exported_symbols(link_test::library_path()), link_test::operation_names());
    api();  // and every one of them resolves through the loader
}

// --- connecting ----------------------------------------------------------------------------

TEST(LinkConnect, EveryOperationFailsAtOnceWithoutAConnection) {
    Meter meter;
    EXPECT_EQ(api().close_connection(), GELT_LINK_OK);
    EXPECT_EQ(api().close_connection(), GELT_LINK_OK);  // harmless twice

    std::array<std::uint16_t, 4> words{};
    std::array<std::uint8_t, 67> response{};
    const std::uint8_t archive[2] = {0, 13}, count[2] = {0, 1}, position[2] = {0, 0};
    const std::vector<std::pair<const char*, std::function<int()>>> operations{
        {"read_discrete_output_type",
         [&] { return api().read_discrete_output_type(words.data(), 1); }},
        {"read_discrete_output_type32",
         [&] { return api().read_discrete_output_type32(words.data(), 1); }},
        {"read_reg_entry", [&] { return api().read_reg_entry(words.data(), 1); }},
        {"read_discrete_64", [&] { return api().read_discrete_64(words.data(), 1); }},
        {"read_discrete_input", [&] { return api().read_discrete_input(words.data(), 1); }},
        {"read_discrete_input32", [&] { return api().read_discrete_input32(words.data(), 1); }},
        {"read_reg_entry_input", [&] { return api().read_reg_entry_input(words.data(), 1); }},
        {"write_discrete_output_type",
         [&] { return api().write_discrete_output_type(words.data(), 1); }},
        {"write_discrete_output_type32",
         [&] { return api().write_discrete_output_type32(words.data(), 1); }},
        {"write_reg_entry", [&] { return api().write_reg_entry(words.data(), 1); }},
        {"read_archive",
         [&] { return api().read_archive(archive, count, position, 0, response.data(), 1); }},
        {"read_date", [&] { return api().read_date(words.data(), 0); }},
        {"write_date", [&] { return api().write_date(words.data(), 0); }},
        {"read_time_mode", [&] { return api().read_time_mode(words.data()); }},
        {"write_time_mode", [&] { return api().write_time_mode(words.data()); }},
        {"read_block", [&] { return api().read_block(words.data(), 3, 1, 4); }},
        {"read_server_id", [&] { return api().read_server_id(response.data(), 67); }},
    };
    const auto took = time_of([&] {
        for (const auto& [name, operation] : operations) EXPECT_EQ(operation(), -1) << name;
    });
    EXPECT_LT(took, 1s) << "an operation without a connection waited for something";
    EXPECT_TRUE(meter.request_log().empty());
}

TEST(LinkConnect, BuildServerResultCodes) {
    const std::string not_a_terminal =
        "/tmp/gelt-link-test-" + std::to_string(::getpid()) + "-file";
    {
        const int fd = ::open(not_a_terminal.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ::close(fd);
    }
    Meter meter;
    const std::string port = meter.port();
    struct Case {
        const char* what;
        int slave;
        const char* port;
        int baud;
        char parity;
        std::uint32_t response_sec, response_usec, byte_sec, byte_usec;
        int expected;
    };
    const Case cases[] = {
        {"the meter's pty", 1, port.c_str(), 19200, 'N', 2, 0, 0, 20000, GELT_LINK_OK},
        {"even parity", 1, port.c_str(), 9600, 'E', 1, 0, 0, 20000, GELT_LINK_OK},
        {"odd parity, no byte time-out", 1, port.c_str(), 115200, 'O', 1, 0, 0, 0, GELT_LINK_OK},
        {"missing port", 1, "/nonexistent/ttyUSB0", 19200, 'N', 2, 0, 0, 20000, GELT_LINK_NO_PORT},
        {"not a terminal", 1, not_a_terminal.c_str(), 19200, 'N', 2, 0, 0, 20000, GELT_LINK_FAILED},
        {"a directory", 1, "/tmp", 19200, 'N', 2, 0, 0, 20000, GELT_LINK_FAILED},
        {"broadcast slave", 0, port.c_str(), 19200, 'N', 2, 0, 0, 20000, GELT_LINK_BAD_ARGUMENT},
        {"slave past 247", 248, port.c_str(), 19200, 'N', 2, 0, 0, 20000, GELT_LINK_BAD_ARGUMENT},
        {"no port", 1, nullptr, 19200, 'N', 2, 0, 0, 20000, GELT_LINK_BAD_ARGUMENT},
        {"empty port", 1, "", 19200, 'N', 2, 0, 0, 20000, GELT_LINK_BAD_ARGUMENT},
        {"unknown baud rate", 1, port.c_str(), 12345, 'N', 2, 0, 0, 20000, GELT_LINK_BAD_ARGUMENT},
        {"zero baud rate", 1, port.c_str(), 0, 'N', 2, 0, 0, 20000, GELT_LINK_BAD_ARGUMENT},
        {"unknown parity", 1, port.c_str(), 19200, 'n', 2, 0, 0, 20000, GELT_LINK_BAD_ARGUMENT},
        {"no response time-out", 1, port.c_str(), 19200, 'N', 0, 0, 0, 20000,
         GELT_LINK_BAD_ARGUMENT},
        {"response microseconds", 1, port.c_str(), 19200, 'N', 0, 1000000, 0, 20000,
         GELT_LINK_BAD_ARGUMENT},
        {"byte microseconds", 1, port.c_str(), 19200, 'N', 2, 0, 0, 1000000,
         GELT_LINK_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(api().build_server(c.slave, c.port, c.baud, c.parity, c.response_sec,
                                     c.response_usec, c.byte_sec, c.byte_usec),
                  c.expected)
            << c.what;
        // Connected means answering: a register read goes through exactly then.
        std::uint16_t word = 0;
        EXPECT_EQ(api().read_discrete_output_type(&word, 0) == 0, c.expected == GELT_LINK_OK)
            << c.what;
    }
    api().close_connection();
    ::unlink(not_a_terminal.c_str());
}

// Tests run as root, whom no file mode stops; a file-system user id of nobody for this thread
// alone makes the open meet the mode bits.
TEST(LinkConnect, PortWithoutAccessGivesNoAccess) {
    const std::string path = "/tmp/gelt-link-test-" + std::to_string(::getpid()) + "-locked";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    constexpr uid_t kNobody = 65534;
    const uid_t before = static_cast<uid_t>(::setfsuid(kNobody));
    const bool became_nobody = static_cast<uid_t>(::setfsuid(kNobody)) == kNobody;
    const int probe = became_nobody ? ::open(path.c_str(), O_RDWR) : -1;
    const int probe_errno = errno;
    int result = GELT_LINK_OK;
    if (became_nobody && probe < 0 && probe_errno == EACCES)
        result = api().build_server(1, path.c_str(), 19200, 'N', 1, 0, 0, 20000);
    if (probe >= 0) ::close(probe);
    ::setfsuid(before);
    ::unlink(path.c_str());
    if (!became_nobody || probe >= 0 || probe_errno != EACCES)
        GTEST_SKIP() << "cannot take a file-system user id that the file mode stops "
                        "(setfsuid needs CAP_SETUID, and the mode must not be overridden)";
    EXPECT_EQ(result, GELT_LINK_NO_ACCESS);
}

TEST_F(LinkTest, FailedBuildServerLeavesNoConnection) {
    EXPECT_EQ(
        api().build_server(1, "/nonexistent/ttyUSB0", 19200, 'N', 0, kResponseUsec, 0, kByteUsec),
        GELT_LINK_NO_PORT);
    std::uint16_t word = 0;
    EXPECT_EQ(api().read_discrete_output_type(&word, 0), -1);
    EXPECT_TRUE(meter().request_log().empty());
}

TEST_F(LinkTest, BuildServerReplacesTheConnection) {
    Meter other;
    other.set(holding(10), 0x0B0B);
    meter().set(holding(10), 0x0A0A);
    ASSERT_EQ(connect(other.port()), GELT_LINK_OK);
    std::uint16_t word = 0;
    ASSERT_EQ(api().read_discrete_output_type(&word, 10), 0);
    EXPECT_EQ(word, 0x0B0B);
    EXPECT_TRUE(meter().request_log().empty());
    EXPECT_EQ(api().close_connection(), GELT_LINK_OK);
    EXPECT_EQ(api().read_discrete_output_type(&word, 10), -1);
}

// The connection tab asks for the device name over the port beside the link; an answer that
// it leaves unread must not pass for the link's next one.
TEST_F(LinkTest, AnswerLeftOnTheLineByAnotherProgramIsDropped) {
    meter().set(holding(7), 0x0707);
    std::uint16_t word = 0;
    ASSERT_EQ(api().read_discrete_output_type(&word, 7), 0);

    const int fd = ::open(meter().port().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const std::uint8_t report_server_id[] = {1, 0x11, 0xC0, 0x2C};
    EXPECT_EQ(::write(fd, report_server_id, sizeof report_server_id), 4);
    ::close(fd);
    const auto give_up = Clock::now() + 2s;
    while (last_request().function != 0x11 && Clock::now() < give_up)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(last_request().function, 0x11);
    std::this_thread::sleep_for(100ms);  // the answer is on the line, unread

    word = 0;
    ASSERT_EQ(api().read_discrete_output_type(&word, 7), 0);
    EXPECT_EQ(word, 0x0707);
}

// --- register operations ------------------------------------------------------------------

struct ReadCase {
    const char* name;
    int (*read)(std::uint16_t*, int);
    Table table;
    int count;
};

TEST_F(LinkTest, ReadsFillExactlyTheirWordsFromTheRightTable) {
    const ReadCase cases[] = {
        {"read_discrete_output_type", api().read_discrete_output_type, Table::holding, 1},
        {"read_discrete_output_type32", api().read_discrete_output_type32, Table::holding, 2},
        {"read_reg_entry", api().read_reg_entry, Table::holding, 2},
        {"read_discrete_64", api().read_discrete_64, Table::holding, 4},
        {"read_discrete_input", api().read_discrete_input, Table::input, 1},
        {"read_discrete_input32", api().read_discrete_input32, Table::input, 2},
        {"read_reg_entry_input", api().read_reg_entry_input, Table::input, 2},
    };
    int address = 300;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        address += 10;
        // The same addresses of the other table hold other values: the table must be right.
        for (int k = 0; k < 5; ++k) {
            meter().set(holding(address + k), static_cast<std::uint16_t>(0x4000 + address + k));
            meter().set(input(address + k), static_cast<std::uint16_t>(0x3000 + address + k));
        }
        const int base = c.table == Table::holding ? 0x4000 : 0x3000;
        std::array<std::uint16_t, 6> buf;
        buf.fill(0xEEEE);
        ASSERT_EQ(c.read(buf.data(), address), 0);
        for (int k = 0; k < c.count; ++k) EXPECT_EQ(buf[k], base + address + k) << "word " << k;
        for (std::size_t k = static_cast<std::size_t>(c.count); k < buf.size(); ++k)
            EXPECT_EQ(buf[k], 0xEEEE) << "written past the buffer at word " << k;
        const auto request = last_request();
        EXPECT_EQ(request.function, c.table == Table::holding ? 3 : 4);
        EXPECT_EQ(request.address, address);
        EXPECT_EQ(request.count, c.count);
    }
    // The highest registers are reachable; past the end nothing is sent.
    meter().set(holding(65534), 0x1111);
    meter().set(holding(65535), 0x2222);
    std::array<std::uint16_t, 2> pair{};
    ASSERT_EQ(api().read_reg_entry(pair.data(), 65534), 0);
    EXPECT_EQ(pair, (std::array<std::uint16_t, 2>{0x1111, 0x2222}));
    meter().clear_logs();
    EXPECT_EQ(api().read_reg_entry(pair.data(), 65535), -1);
    EXPECT_EQ(api().read_discrete_64(pair.data(), -1), -1);
    EXPECT_EQ(api().read_discrete_output_type(nullptr, 0), -1);
    EXPECT_TRUE(meter().request_log().empty());
}

// A block read: any count from 1 to 125 of either table in one request, the words in order;
// a count or a function it cannot ask for is refused before anything is sent, and a meter's
// exception is told from a failure.
TEST_F(LinkTest, BlockReadsTakeOneTo125RegistersOfEitherTable) {
    constexpr int kFirst = 1000;
    for (int k = 0; k < 130; ++k) {
        meter().set(holding(kFirst + k), static_cast<std::uint16_t>(0x4000 + k));
        meter().set(input(kFirst + k), static_cast<std::uint16_t>(0x3000 + k));
    }
    std::array<std::uint16_t, 130> buf{};
    for (const int function : {3, 4}) {
        for (const int count : {1, 2, 125}) {
            SCOPED_TRACE("function " + std::to_string(function) + ", " + std::to_string(count));
            buf.fill(0xEEEE);
            meter().clear_logs();
            ASSERT_EQ(api().read_block(buf.data(), function, kFirst, count), 0);
            const int base = function == 3 ? 0x4000 : 0x3000;
            for (int k = 0; k < count; ++k) ASSERT_EQ(buf[k], base + k) << "word " << k;
            for (std::size_t k = static_cast<std::size_t>(count); k < buf.size(); ++k)
                ASSERT_EQ(buf[k], 0xEEEE) << "written past its words at " << k;
            const auto log = meter().request_log();
            ASSERT_EQ(log.size(), 1U);
            EXPECT_EQ(log[0].function, function);
            EXPECT_EQ(log[0].address, kFirst);
            EXPECT_EQ(log[0].count, count);
        }
    }
    // The last registers are reachable; nothing else it cannot ask for goes out.
    EXPECT_EQ(api().read_block(buf.data(), 3, 65536 - 125, 125), 0);
    meter().clear_logs();
    const struct Refused {
        const char* what;
        int function, address, count;
    } refused[] = {
        {"126 holding", 3, kFirst, 126},  {"126 input", 4, kFirst, 126},
        {"none", 3, kFirst, 0},           {"past the end", 4, 65536 - 124, 125},
        {"a negative address", 3, -1, 2}, {"a write function", 6, kFirst, 1},
        {"function 1", 1, kFirst, 1},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(api().read_block(buf.data(), r.function, r.address, r.count), GELT_LINK_FAILED);
    }
    EXPECT_EQ(api().read_block(nullptr, 3, kFirst, 1), GELT_LINK_FAILED);
    EXPECT_TRUE(meter().request_log().empty());

    meter().inject_fault(Fault::exception, 1);
    EXPECT_EQ(api().read_block(buf.data(), 4, kFirst, 10), GELT_LINK_REFUSED);
    meter().inject_fault(Fault::no_answer, 1);
    EXPECT_EQ(api().read_block(buf.data(), 4, kFirst, 10), GELT_LINK_FAILED);
    ASSERT_EQ(api().read_block(buf.data(), 4, kFirst, 10), 0);  // in step again
    EXPECT_EQ(buf[9], 0x3009);
}

TEST_F(LinkTest, WritesUseSingleOrMultipleWriteByWidth) {
    struct WriteCase {
        const char* name;
        int (*write)(const std::uint16_t*, int);
        int address;
        Words words;
        int function;
    };
    const WriteCase cases[] = {
        {"write_discrete_output_type", api().write_discrete_output_type, 120, {0xBEEF}, 6},
        {"write_discrete_output_type32",
         api().write_discrete_output_type32,
         130,
         {0x0102, 0x0304},
         16},
        {"write_reg_entry", api().write_reg_entry, 140, {0xFFFF, 0x0000}, 16},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        meter().clear_logs();
        ASSERT_EQ(c.write(c.words.data(), c.address), 0);
        EXPECT_EQ(meter().write_log(),
                  (std::vector<WriteEntry>{{Table::holding, holding(c.address), c.words}}));
        EXPECT_EQ(last_request().function, c.function);
    }
    meter().clear_logs();
    const Words two{1, 2};
    EXPECT_EQ(api().write_reg_entry(two.data(), 65535), -1);
    EXPECT_EQ(api().write_discrete_output_type(nullptr, 5), -1);
    EXPECT_EQ(api().write_discrete_output_type(two.data(), 65536), -1);
    EXPECT_TRUE(meter().request_log().empty());
}

TEST_F(LinkTest, ClockAndModeRegisters) {
    const std::uint32_t values[] = {1700000000u, 1603594800u, 1585447200u};
    for (int slot = 0; slot < gelt::proto::kClockSlots; ++slot) {
        SCOPED_TRACE(slot);
        const int reference = 432769 + 2 * slot;
        meter().set32(reference, values[slot]);
        std::array<std::uint16_t, 2> read{};
        ASSERT_EQ(api().read_date(read.data(), slot), 0);
        EXPECT_EQ(read,
                  (std::array<std::uint16_t, 2>{static_cast<std::uint16_t>(values[slot] >> 16),
                                                static_cast<std::uint16_t>(values[slot])}));
        EXPECT_EQ(last_request().function, 3);

        meter().clear_logs();
        const Words written{0x5F95, static_cast<std::uint16_t>(0x1230 + slot)};
        ASSERT_EQ(api().write_date(written.data(), slot), 0);
        EXPECT_EQ(meter().write_log(),
                  (std::vector<WriteEntry>{{Table::holding, reference, written}}));
        EXPECT_EQ(last_request().function, 16);
    }

    meter().set(400065, 2);
    std::uint16_t mode = 0;
    ASSERT_EQ(api().read_time_mode(&mode), 0);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(last_request().function, 3);
    EXPECT_EQ(last_request().address, 64);
    meter().clear_logs();
    const std::uint16_t standard = 1;
    ASSERT_EQ(api().write_time_mode(&standard), 0);
    EXPECT_EQ(meter().write_log(), (std::vector<WriteEntry>{{Table::holding, 400065, {1}}}));
    EXPECT_EQ(last_request().function, 6);

    meter().clear_logs();
    std::array<std::uint16_t, 2> buf{};
    for (int slot : {-1, 3}) {
        EXPECT_EQ(api().read_date(buf.data(), slot), -1) << slot;
        EXPECT_EQ(api().write_date(buf.data(), slot), -1) << slot;
    }
    EXPECT_TRUE(meter().request_log().empty());
}

// --- the archive exchange ------------------------------------------------------------------

Bytes request_frame(Bytes head) {
    const std::uint16_t crc = gelt::proto::crc16(head.data(), head.size());
    head.push_back(static_cast<std::uint8_t>(crc));
    head.push_back(static_cast<std::uint8_t>(crc >> 8));
    return head;
}

Bytes numbered_record(int archive, std::uint32_t time, std::uint8_t seed) {
    Bytes record = gelt::sim::archive::make_record(archive, time);
    for (std::size_t k = 5; k < record.size(); ++k) record[k] = static_cast<std::uint8_t>(seed + k);
    return record;
}

TEST_F(LinkTest, ArchiveRecordByEntryAndByDate) {
    auto& model = meter().model();
    model.clear_archives();
    const Bytes failure0 = numbered_record(13, 1000, 0x10);
    const Bytes failure1 = numbered_record(13, 2000, 0x20);
    model.add_record(13, failure0);
    model.add_record(13, failure1);
    // 25/10/20 03:00:00
    const std::uint32_t hour = 1603594800u;
    const Bytes hourly = numbered_record(0, hour, 0x30);
    model.add_record(0, hourly);
    const Bytes free_interval = numbered_record(3, hour, 0x40);
    model.add_record(3, free_interval);

    struct Case {
        const char* name;
        std::uint8_t archive;
        int mode;
        Bytes position;
        const Bytes& record;
    };
    const Case cases[] = {
        {"failures, entry 1", 13, 0, {0x00, 0x01}, failure1},
        {"hourly, by date", 0, 1, {0, 0, 3, 25, 10, 20}, hourly},
        {"free interval, by date", 3, 1, {0, 0, 3, 25, 10, 20}, free_interval},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meter().clear_logs();
        const std::size_t capacity = gelt::proto::archive_response_buffer(c.archive);
        std::array<std::uint8_t, 80> response;
        response.fill(0xA5);
        const std::uint8_t archive[2] = {0, c.archive}, count[2] = {0, 1};
        ASSERT_EQ(api().read_archive(archive, count, c.position.data(), c.mode, response.data(), 1),
                  static_cast<int>(c.record.size()));
        EXPECT_EQ(response[0], gelt::proto::kArchiveFunction);
        EXPECT_EQ(response[1], c.record.size());
        EXPECT_TRUE(std::equal(c.record.begin(), c.record.end(), response.begin() + 2));
        EXPECT_TRUE(std::all_of(response.begin() + static_cast<long>(capacity), response.end(),
                                [](std::uint8_t b) { return b == 0xA5; }))
            << "written past the " << capacity << "-byte buffer";

        Bytes head{1, 0x41, 0, c.archive, 0, 1, static_cast<std::uint8_t>(c.mode)};
        for (std::uint8_t byte : c.position) head.push_back(byte);
        EXPECT_EQ(last_request().frame, request_frame(head));
    }

    const std::uint8_t archive[2] = {0, 13}, count[2] = {0, 1}, entry[2] = {0, 0};
    std::array<std::uint8_t, 67> response{};
    meter().clear_logs();
    EXPECT_EQ(api().read_archive(archive, count, entry, 2, response.data(), 1), -1) << "mode 2";
    EXPECT_EQ(api().read_archive(archive, count, entry, 0, response.data(), 0), -1) << "slave 0";
    EXPECT_EQ(api().read_archive(archive, count, nullptr, 0, response.data(), 1), -1);
    EXPECT_EQ(api().read_archive(archive, count, entry, 0, nullptr, 1), -1);
    EXPECT_TRUE(meter().request_log().empty());
}

// The archive exchange names its own slave; the connection's stays for everything else.
TEST_F(LinkTest, ArchiveAddressesItsOwnSlave) {
    ASSERT_EQ(connect(meter().port(), 5), GELT_LINK_OK);
    const std::uint8_t archive[2] = {0, 14}, count[2] = {0, 1}, entry[2] = {0, 0};
    std::array<std::uint8_t, 67> response{};
    EXPECT_EQ(api().read_archive(archive, count, entry, 0, response.data(), 1), 65);
    std::uint16_t word = 0;
    EXPECT_EQ(api().read_discrete_output_type(&word, 0), -1) << "slave 5 must stay addressed";
    EXPECT_EQ(last_request().slave, 5);

    ASSERT_EQ(connect(meter().port(), 1), GELT_LINK_OK);
    EXPECT_EQ(api().read_archive(archive, count, entry, 0, response.data(), 2), -1);
    EXPECT_EQ(last_request().slave, 2);
}

// A slave of the test's own on a pseudo-terminal, for answers the meter never gives: it takes
// one request and writes the scripted reply.
class ScriptedSlave {
  public:
    explicit ScriptedSlave(Bytes reply) : reply_(std::move(reply)) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0) return;
        path_ = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY);  // keeps the line up between clients
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        thread_ = std::thread([this] { answer(); });
    }
    ~ScriptedSlave() {
        if (thread_.joinable()) thread_.join();
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    const std::string& path() const { return path_; }

  private:
    void answer() {
        std::array<std::uint8_t, 256> request{};
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) return;
        std::this_thread::sleep_for(20ms);  // the whole request is in
        if (::read(master_, request.data(), request.size()) <= 0) return;
        if (::write(master_, reply_.data(), reply_.size()) < 0) return;
    }

    Bytes reply_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::thread thread_;
};

Bytes archive_reply(std::size_t record_bytes) {
    Bytes frame{1, 0x41, static_cast<std::uint8_t>(record_bytes)};
    for (std::size_t k = 0; k < record_bytes; ++k)
        frame.push_back(static_cast<std::uint8_t>(k + 1));
    return request_frame(frame);  // the same CRC rule
}

// The reply's byte count is the meter's word; the buffer's size is the caller's. A reply that
// would not fit is refused whole, and a good one leaves nothing of older contents behind it.
TEST(LinkArchive, ByteCountNeverOverrunsTheBuffer) {
    struct Case {
        std::uint8_t archive;
        std::size_t record_bytes;
        bool fits;
    };
    const Case cases[] = {
        {3, 49, true}, {3, 50, false}, {0, 65, true}, {0, 66, false}, {14, 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "archive " << int{c.archive} << ", " << c.record_bytes << " record bytes");
        ScriptedSlave slave(archive_reply(c.record_bytes));
        ASSERT_FALSE(slave.path().empty());
        ASSERT_EQ(api().build_server(1, slave.path().c_str(), 19200, 'N', 1, 0, 0, 50000),
                  GELT_LINK_OK);
        const std::size_t capacity = gelt::proto::archive_response_buffer(c.archive);
        std::array<std::uint8_t, 80> response;
        response.fill(0xA5);
        const std::uint8_t archive[2] = {0, c.archive}, count[2] = {0, 1}, entry[2] = {0, 0};
        const int result = api().read_archive(archive, count, entry, 0, response.data(), 1);
        api().close_connection();
        if (!c.fits) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(std::all_of(response.begin(), response.end(),
                                    [](std::uint8_t b) { return b == 0xA5; }));
            continue;
        }
        ASSERT_EQ(result, static_cast<int>(c.record_bytes));
        EXPECT_EQ(response[0], 0x41);
        EXPECT_EQ(response[1], c.record_bytes);
        for (std::size_t k = 0; k < c.record_bytes; ++k) EXPECT_EQ(response[2 + k], k + 1);
        for (std::size_t k = 2 + c.record_bytes; k < capacity; ++k) EXPECT_EQ(response[k], 0);
        for (std::size_t k = capacity; k < response.size(); ++k) EXPECT_EQ(response[k], 0xA5);
    }
}

// --- faults of the meter -------------------------------------------------------------------

enum class Exchange { read_pair, write_single, archive };

const char* exchange_name(Exchange e) {
    switch (e) {
        case Exchange::read_pair:
            return "read_pair";
        case Exchange::write_single:
            return "write_single";
        case Exchange::archive:
            return "archive";
    }
    return "?";
}

// Readable parameter names in failure messages.
void PrintTo(Exchange e, std::ostream* out) {
    *out << exchange_name(e);
}

class LinkFaultTest : public LinkTest,
                      public ::testing::WithParamInterface<std::tuple<Fault, Exchange>> {
  protected:
    static constexpr int kAddress = 200;

    void SetUp() override {
        LinkTest::SetUp();
        auto& model = meter().model();
        model.clear_archive(13);
        model.add_record(13, numbered_record(13, 1000, 0x10));
        model.add_record(13, numbered_record(13, 2000, 0x60));
    }

    // Round 0 runs under the fault, round 1 after it. The meter's answer differs between the
    // rounds, so an answer left over from round 0 cannot pass for round 1's.
    int run(int round) {
        const auto r = static_cast<std::uint16_t>(round);
        switch (std::get<1>(GetParam())) {
            case Exchange::read_pair: {
                meter().set32(holding(kAddress), 0x11112222u + 0x01010101u * r);
                std::array<std::uint16_t, 2> buf{0xA5A5, 0xA5A5};
                const int result = api().read_reg_entry(buf.data(), kAddress);
                if (result != 0) {
                    EXPECT_EQ(buf, (std::array<std::uint16_t, 2>{0xA5A5, 0xA5A5})) << "touched";
                } else {
                    EXPECT_EQ(buf, (std::array<std::uint16_t, 2>{
                                       static_cast<std::uint16_t>(0x1111 + 0x0101 * r),
                                       static_cast<std::uint16_t>(0x2222 + 0x0101 * r)}));
                }
                return result;
            }
            case Exchange::write_single: {
                const std::uint16_t value = static_cast<std::uint16_t>(0x7000 + r);
                const int result = api().write_discrete_output_type(&value, kAddress);
                if (result == 0) {
                    EXPECT_EQ(meter().get(holding(kAddress)), value);
                }
                return result;
            }
            case Exchange::archive: {
                const std::uint8_t archive[2] = {0, 13}, count[2] = {0, 1},
                                   entry[2] = {0, static_cast<std::uint8_t>(r)};
                std::array<std::uint8_t, 67> response;
                response.fill(0xA5);
                const int result = api().read_archive(archive, count, entry, 0, response.data(), 1);
                if (result == -1) {
                    EXPECT_TRUE(std::all_of(response.begin(), response.end(), [](std::uint8_t b) {
                        return b == 0xA5;
                    })) << "a failed exchange touched the buffer";
                } else {
                    const Bytes expected = meter().model().record_by_entry(13, r);
                    EXPECT_EQ(result, 65);
                    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), response.begin() + 2));
                }
                return result;
            }
        }
        return -2;
    }
};

TEST_P(LinkFaultTest, FailsWithinItsTimeOutsAndTheNextExchangeSucceeds) {
    const Fault fault = std::get<0>(GetParam());
    // An adapter plugged back in comes back under the path the link was opened with.
    if (fault == Fault::hangup) {
        ASSERT_EQ(connect(meter().path()), GELT_LINK_OK);
    }
    meter().inject_fault(fault);
    const auto start = Clock::now();
    EXPECT_EQ(run(0), -1);
    EXPECT_LT(Clock::now() - start, kFailureBound);

    if (fault == Fault::late) {
        // Let the late answer arrive between exchanges, where it must be dropped.
        std::this_thread::sleep_until(start + kLateDelay + 200ms);
    }
    // After a hang-up the next call opens the port again by itself.
    EXPECT_EQ(run(1), 0 + (std::get<1>(GetParam()) == Exchange::archive ? 65 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    EveryFault, LinkFaultTest,
    ::testing::Combine(
        ::testing::Values(Fault::no_answer, Fault::bad_crc, Fault::garbage, Fault::exception,
                          Fault::wrong_slave, Fault::truncated, Fault::late, Fault::hangup),
        ::testing::Values(Exchange::read_pair, Exchange::write_single, Exchange::archive)),
    [](const auto& test) {
        return std::string(gelt::sim::fault_name(std::get<0>(test.param))) + "_" +
               exchange_name(std::get<1>(test.param));
    });

// --- answers that are not the request's own ------------------------------------------------

// The meter answers after the link gave up, and the next request has the same shape: the late
// answer must not pass for the next one's, nor a late echo confirm another write.
TEST(LinkLateAnswer, NeverPassesForTheNextRequestsAnswer) {
    gelt::sim::Options options;
    options.late_delay = 750ms;
    Meter meter(options);
    meter.freeze(true);
    meter.set32(holding(10), 0x0A0A0B0Bu);
    meter.set32(holding(20), 0x14141515u);
    ASSERT_EQ(api().build_server(1, meter.port().c_str(), 19200, 'N', 0, 500000, 0, 20000),
              GELT_LINK_OK);

    std::array<std::uint16_t, 2> pair{};
    meter.inject_fault(Fault::late);
    EXPECT_EQ(api().read_reg_entry(pair.data(), 10), -1);
    ASSERT_EQ(api().read_reg_entry(pair.data(), 20), 0);
    EXPECT_EQ(pair, (std::array<std::uint16_t, 2>{0x1414, 0x1515}));

    // A clock read after a late one of the same shape.
    meter.set32(432769, 0x5F5E1000u);
    meter.inject_fault(Fault::late);
    EXPECT_EQ(api().read_reg_entry(pair.data(), 20), -1);
    ASSERT_EQ(api().read_date(pair.data(), 0), 0);
    EXPECT_EQ(pair, (std::array<std::uint16_t, 2>{0x5F5E, 0x1000}));

    // A write the meter drops after a late one to the same register.
    const std::uint16_t first = 0x0101, second = 0x0202;
    meter.inject_fault(Fault::late);
    EXPECT_EQ(api().write_discrete_output_type(&first, 30), -1);
    meter.inject_fault(Fault::no_answer);
    EXPECT_EQ(api().write_discrete_output_type(&second, 30), -1);
    EXPECT_EQ(meter.get(holding(30)), first);
    api().close_connection();
}

// An echo later than the wait for a quiet line covers, with the next write the same one: the
// meter drops the second, and the first one's late echo must not pass for its echo.
TEST(LinkLateAnswer, ALateEchoNeverConfirmsALaterWrite) {
    gelt::sim::Options options;
    options.late_delay = 250ms;  // two and a half response waits
    Meter meter(options);
    meter.freeze(true);
    ASSERT_EQ(api().build_server(1, meter.port().c_str(), 19200, 'N', 0, 100000, 0, 20000),
              GELT_LINK_OK);
    const std::uint16_t value = 0x0303;
    meter.inject_fault(Fault::late);
    EXPECT_EQ(api().write_discrete_output_type(&value, 30), -1);
    meter.inject_fault(Fault::no_answer, 1, holding(30));
    EXPECT_EQ(api().write_discrete_output_type(&value, 30), -1) << "confirmed by another echo";
    // The line is in step again: the next write counts on its own echo.
    const std::uint16_t next = 0x0404;
    EXPECT_EQ(api().write_discrete_output_type(&next, 30), 0);
    EXPECT_EQ(meter.get(holding(30)), next);
    api().close_connection();
}

// Well-formed answers with a good CRC that still are not the answer to this request.
TEST(LinkAnswers, OnlyTheRequestsOwnAnswerCounts) {
    struct Case {
        const char* what;
        Bytes reply;  // without its CRC
        std::function<int()> call;
        int expected;
    };
    std::array<std::uint16_t, 2> read{};
    const std::uint16_t value = 0x1234;
    const std::array<std::uint16_t, 2> words{1, 2};
    auto write_single = [&] { return api().write_discrete_output_type(&value, 100); };
    auto write_pair = [&] { return api().write_reg_entry(words.data(), 200); };
    auto read_pair = [&] { return api().read_reg_entry(read.data(), 10); };
    auto read_block = [&] { return api().read_block(read.data(), 4, 10, 2); };
    const Case cases[] = {
        {"single write, its own echo", {1, 6, 0, 100, 0x12, 0x34}, write_single, 0},
        {"single write, echo of another address", {1, 6, 0, 101, 0x12, 0x34}, write_single, -1},
        {"single write, echo of another value", {1, 6, 0, 100, 0x12, 0x35}, write_single, -1},
        {"single write, exception", {1, 0x86, 4}, write_single, -1},
        {"multiple write, its own echo", {1, 16, 0, 200, 0, 2}, write_pair, 0},
        {"multiple write, echo of another address", {1, 16, 0, 201, 0, 2}, write_pair, -1},
        {"multiple write, echo of another count", {1, 16, 0, 200, 0, 1}, write_pair, -1},
        {"read, its own answer", {1, 3, 4, 0, 7, 0, 8}, read_pair, 0},
        {"read, answer of another count", {1, 3, 2, 0, 7}, read_pair, -1},
        {"read, answer of another slave", {2, 3, 4, 0, 7, 0, 8}, read_pair, -1},
        {"read, answer of another function", {1, 4, 4, 0, 7, 0, 8}, read_pair, -1},
        {"block read, its own answer", {1, 4, 4, 0, 7, 0, 8}, read_block, 0},
        {"block read, answer of three registers", {1, 4, 6, 0, 7, 0, 8, 0, 9}, read_block, -1},
        {"block read, answer of one register", {1, 4, 2, 0, 7}, read_block, -1},
        {"block read, answer of the other table", {1, 3, 4, 0, 7, 0, 8}, read_block, -1},
        {"block read, exception", {1, 0x84, 2}, read_block, GELT_LINK_REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSlave slave(request_frame(c.reply));
        ASSERT_FALSE(slave.path().empty());
        ASSERT_EQ(api().build_server(1, slave.path().c_str(), 19200, 'N', 0, 500000, 0, 50000),
                  GELT_LINK_OK);
        read.fill(0xA5A5);
        EXPECT_EQ(c.call(), c.expected);
        if (std::string(c.what).starts_with("read") || std::string(c.what).starts_with("block")) {
            EXPECT_EQ(read, (c.expected == 0 ? std::array<std::uint16_t, 2>{7, 8}
                                             : std::array<std::uint16_t, 2>{0xA5A5, 0xA5A5}));
        }
        api().close_connection();
    }
}

// --- a port that hangs up ------------------------------------------------------------------

// The adapter is pulled out (its line hangs up and its path goes away) and plugged back in.
TEST(LinkReplug, ThePortComesBackUnderItsPath) {
    Meter meter;
    meter.freeze(true);
    meter.set(holding(5), 0x0505);
    const std::string path = "/tmp/gelt-link-test-" + std::to_string(::getpid()) + "-replug";
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink(meter.port().c_str(), path.c_str()), 0);
    ASSERT_EQ(api().build_server(1, path.c_str(), 19200, 'N', 0, 300000, 0, 50000), GELT_LINK_OK);
    std::uint16_t word = 0;
    ASSERT_EQ(api().read_discrete_output_type(&word, 5), 0);

    ::unlink(path.c_str());
    meter.inject_fault(Fault::hangup);
    EXPECT_EQ(api().read_discrete_output_type(&word, 5), -1);
    meter.clear_logs();
    for (int i = 0; i < 20; ++i) {
        EXPECT_LT(time_of([&] { EXPECT_EQ(api().read_discrete_output_type(&word, 5), -1); }), 500ms)
            << "a call on a missing port waited";
    }
    EXPECT_TRUE(meter.request_log().empty());

    ASSERT_EQ(::symlink(meter.port().c_str(), path.c_str()), 0);
    word = 0;
    int result = -1;
    const auto give_up = Clock::now() + 5s;
    while (result != 0 && Clock::now() < give_up) {
        result = api().read_discrete_output_type(&word, 5);
        if (result != 0) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(word, 0x0505);
    api().close_connection();
    ::unlink(path.c_str());
}

// --- the journal ---------------------------------------------------------------------------

struct Recorded {
    int slave, function, reference, count, result, exception_code;
    std::int64_t duration_us;
    std::int64_t time_sec;
    Bytes request, answer;
};

// Copies every record the link hands over; listens from construction to destruction.
class JournalTap {
  public:
    JournalTap() { api().set_journal(&JournalTap::listen, this); }
    ~JournalTap() { api().set_journal(nullptr, nullptr); }
    JournalTap(const JournalTap&) = delete;
    JournalTap& operator=(const JournalTap&) = delete;

    std::vector<Recorded> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(entries_, {});
    }

  private:
    static void listen(const gelt_journal_entry* e, void* user) {
        auto* self = static_cast<JournalTap*>(user);
        Recorded r{e->slave,
                   e->function,
                   e->reference,
                   e->count,
                   e->result,
                   e->exception_code,
                   e->duration_us,
                   e->time_sec,
                   Bytes(e->request, e->request + e->request_length),
                   Bytes(e->answer, e->answer + e->answer_length)};
        std::lock_guard lock(self->mutex_);
        self->entries_.push_back(std::move(r));
    }

    std::mutex mutex_;
    std::vector<Recorded> entries_;
};

TEST_F(LinkTest, JournalRecordsEveryTransactionWithItsFramesAndResult) {
    constexpr int kAddress = 200;
    meter().set32(holding(kAddress), 0x11112222u);
    meter().set(input(5), 0x0505);
    auto& model = meter().model();
    model.clear_archive(13);
    model.add_record(13, numbered_record(13, 1000, 0x10));
    std::array<std::uint16_t, 2> pair{};
    const std::uint16_t value = 0x7001;
    const std::array<std::uint16_t, 2> words{0x0102, 0x0304};
    const std::uint8_t archive[2] = {0, 13}, one[2] = {0, 1}, entry[2] = {0, 0};
    std::array<std::uint8_t, 67> response{};

    struct Case {
        const char* what;
        Fault fault;
        std::function<int()> call;
        int function, reference, count, result;
        std::size_t answer_length;  // bytes that came back
    };
    auto read_pair = [&] { return api().read_reg_entry(pair.data(), kAddress); };
    const Case cases[] = {
        {"read", Fault::none, read_pair, 3, 400201, 2, GELT_JOURNAL_ANSWERED, 9},
        {"input read", Fault::none, [&] { return api().read_discrete_input(pair.data(), 5); }, 4,
         300006, 1, GELT_JOURNAL_ANSWERED, 7},
        {"single write", Fault::none,
         [&] { return api().write_discrete_output_type(&value, kAddress); }, 6, 400201, 1,
         GELT_JOURNAL_ANSWERED, 8},
        {"pair write", Fault::none, [&] { return api().write_reg_entry(words.data(), kAddress); },
         16, 400201, 2, GELT_JOURNAL_ANSWERED, 8},
        {"archive record", Fault::none,
         [&] {
             return api().read_archive(archive, one, entry, 0, response.data(), 1) > 0 ? 0 : -1;
         },
         0x41, 13, 1, GELT_JOURNAL_ANSWERED, 70},
        {"no answer", Fault::no_answer, read_pair, 3, 400201, 2, GELT_JOURNAL_NO_ANSWER, 0},
        {"bad CRC", Fault::bad_crc, read_pair, 3, 400201, 2, GELT_JOURNAL_BAD_CRC, 9},
        {"exception", Fault::exception, read_pair, 3, 400201, 2, GELT_JOURNAL_EXCEPTION, 5},
        {"wrong slave", Fault::wrong_slave, read_pair, 3, 400201, 2, GELT_JOURNAL_WRONG_SLAVE, 9},
        {"truncated", Fault::truncated, read_pair, 3, 400201, 2, GELT_JOURNAL_SHORT_FRAME, 4},
        {"garbage", Fault::garbage, read_pair, 3, 400201, 2, GELT_JOURNAL_GARBLED, 9},
    };
    JournalTap tap;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        meter().clear_logs();
        meter().inject_fault(c.fault);
        EXPECT_EQ(c.call(), c.fault == Fault::none ? 0 : -1);
        const auto records = tap.take();
        ASSERT_EQ(records.size(), 1u);
        const Recorded& r = records[0];
        EXPECT_EQ(r.slave, 1);
        EXPECT_EQ(r.function, c.function);
        EXPECT_EQ(r.reference, c.reference);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.exception_code, c.fault == Fault::exception ? 4 : 0);
        EXPECT_EQ(r.request, last_request().frame) << "the request as the meter got it";
        EXPECT_EQ(r.answer.size(), c.answer_length);
        EXPECT_NEAR(static_cast<double>(r.time_sec), static_cast<double>(std::time(nullptr)), 5);
        if (c.result == GELT_JOURNAL_ANSWERED) {
            // A good answer is the frame its own CRC closes; a write's echo is its request.
            ASSERT_GE(r.answer.size(), 4u);
            EXPECT_EQ(request_frame(Bytes(r.answer.begin(), r.answer.end() - 2)), r.answer);
            if (c.function == 6) {
                EXPECT_EQ(r.answer, r.request);
            }
        }
        if (c.fault == Fault::no_answer) {
            EXPECT_GE(r.duration_us, static_cast<std::int64_t>(kResponseUsec) * 9 / 10);
        }
        if (c.fault == Fault::exception) {
            EXPECT_EQ(r.answer, request_frame({1, 0x83, 4}));
        }
        if (c.fault == Fault::wrong_slave) {
            EXPECT_EQ(r.answer[0], 2);
        }
        // A failure without a whole answer of its own leaves the line out of step: the next
        // call sends a probe first, a row of its own (the device-name request: function 17, no
        // reference or count).
        ASSERT_EQ(read_pair(), 0);
        const auto next = tap.take();
        const bool probed = c.fault != Fault::none && c.fault != Fault::exception;
        ASSERT_EQ(next.size(), probed ? 2u : 1u);
        if (probed) {
            EXPECT_EQ(
                (std::array{next[0].function, next[0].reference, next[0].count, next[0].result}),
                (std::array{17, 0, 0, static_cast<int>(GELT_JOURNAL_ANSWERED)}));
        }
        EXPECT_EQ(next.back().result, GELT_JOURNAL_ANSWERED);
    }

    // The link hangs up under the call; the record says so.
    meter().inject_fault(Fault::hangup);
    EXPECT_EQ(read_pair(), -1);
    auto records = tap.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, GELT_JOURNAL_PORT_ERROR);

    // Nothing once the listener is gone.
    api().set_journal(nullptr, nullptr);
    ASSERT_EQ(connect(meter().port()), GELT_LINK_OK);
    EXPECT_EQ(read_pair(), 0);
    meter().inject_fault(Fault::no_answer);
    EXPECT_EQ(read_pair(), -1);
    EXPECT_TRUE(tap.take().empty());
}

// Answers the meter never gives: a write's echo of another value, a frame of another
// function; and calls on a port that is gone, which fail without sending.
TEST(LinkJournal, TellsABadEchoAnUnexpectedFrameAndAMissingPort) {
    struct Case {
        const char* what;
        Bytes reply;  // without its CRC
        int result;
    };
    const Case cases[] = {
        {"echo of another value", {1, 6, 0, 100, 0x12, 0x35}, GELT_JOURNAL_BAD_ECHO},
        {"answer of another function", {1, 4, 2, 0x12, 0x35}, GELT_JOURNAL_UNEXPECTED},
    };
    const std::uint16_t value = 0x1234;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSlave slave(request_frame(c.reply));
        ASSERT_EQ(api().build_server(1, slave.path().c_str(), 19200, 'N', 0, 500000, 0, 50000),
                  GELT_LINK_OK);
        JournalTap tap;
        EXPECT_EQ(api().write_discrete_output_type(&value, 100), -1);
        const auto records = tap.take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].result, c.result);
        EXPECT_EQ(records[0].answer, request_frame(c.reply));
        api().close_connection();
    }

    Meter meter;
    const std::string path = "/tmp/gelt-link-test-" + std::to_string(::getpid()) + "-journal";
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink(meter.port().c_str(), path.c_str()), 0);
    ASSERT_EQ(api().build_server(1, path.c_str(), 19200, 'N', 0, 300000, 0, 50000), GELT_LINK_OK);
    ::unlink(path.c_str());
    std::uint16_t word = 0;
    JournalTap tap;
    meter.inject_fault(Fault::hangup);
    EXPECT_EQ(api().read_discrete_output_type(&word, 5), -1);
    EXPECT_EQ(api().read_discrete_output_type(&word, 5), -1);
    const auto records = tap.take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].result, GELT_JOURNAL_PORT_ERROR);
    EXPECT_EQ(records[1].result, GELT_JOURNAL_PORT_UNAVAILABLE);
    EXPECT_EQ(records[1].reference, 400006);
    EXPECT_TRUE(records[1].request.empty()) << "nothing went out";
    api().close_connection();
}

// The meter's answer after the response time-out is dropped by the wait for a quiet line
// before the next request, whether it comes during that wait or between the calls; the
// journal shows it as a row of its own between the failed request and the next.
TEST(LinkJournal, ShowsTheLateAnswerThatTheQuietLineDrops) {
    // The answer comes well after the link gave up and well before the wait is over.
    constexpr auto kLate = 600ms;
    gelt::sim::Options options;
    options.late_delay = kLate;
    Meter meter(options);
    meter.freeze(true);
    meter.set32(holding(20), 0x01020304u);
    ASSERT_EQ(api().build_server(1, meter.port().c_str(), 19200, 'N', 0, 400000, 0, 50000),
              GELT_LINK_OK);
    const Bytes late_answer = request_frame({1, 3, 4, 1, 2, 3, 4});
    struct Case {
        const char* what;
        Clock::duration pause;  // from the failed request to the next
    };
    for (const Case& c : {Case{"during the wait", 0ms}, Case{"between the calls", kLate + 200ms}}) {
        SCOPED_TRACE(c.what);
        JournalTap tap;
        std::array<std::uint16_t, 2> pair{};
        meter.inject_fault(Fault::late);
        const auto start = Clock::now();
        EXPECT_EQ(api().read_reg_entry(pair.data(), 20), -1);
        std::this_thread::sleep_until(start + c.pause);
        ASSERT_EQ(api().read_reg_entry(pair.data(), 20), 0);
        EXPECT_EQ(pair, (std::array<std::uint16_t, 2>{0x0102, 0x0304}));

        const auto records = tap.take();
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].result, GELT_JOURNAL_NO_ANSWER);
        const Recorded& late = records[1];
        EXPECT_EQ(late.result, GELT_JOURNAL_LATE_ANSWER);
        EXPECT_EQ((std::array{late.slave, late.function, late.reference, late.count}),
                  (std::array{1, 3, 400021, 2}))
            << "named after the request it answers";
        EXPECT_TRUE(late.request.empty()) << "nothing went out for it";
        EXPECT_EQ(late.answer, late_answer);
        EXPECT_GE(late.duration_us,
                  std::chrono::duration_cast<std::chrono::microseconds>(kLate).count());
        EXPECT_NEAR(static_cast<double>(late.time_sec), static_cast<double>(std::time(nullptr)), 5);
        EXPECT_EQ(records[2].result, GELT_JOURNAL_ANSWERED);
        EXPECT_EQ(records[2].answer, late_answer);
    }
    api().close_connection();
}

}  // namespace

namespace gelt::sim {
void PrintTo(Fault fault, std::ostream* out) {
    *out << fault_name(fault);
}
}  // namespace gelt::sim
