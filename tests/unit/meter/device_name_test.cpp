// The device name over the raw port: the request bytes, the decoding, and a bounded wait
// against a line we answer ourselves (a pty) and against the virtual meter.
#include "device_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "gelt_protocol.h"
#include "gelt_sim.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Status = device_name::Result::Status;
using namespace std::chrono_literals;

// A reply: address, 17, byte count, 18 name bytes, run indicator, CRC (not looked at).
Bytes reply_with_name(const Bytes& name18) {
    Bytes r(3 + name18.size() + 3, 0x00);
    r[0] = 0x01;
    r[1] = 0x11;
    r[2] = 0x13;
    std::copy(name18.begin(), name18.end(), r.begin() + 3);
    r[3 + name18.size()] = 0xFF;
    return r;
}

// "Расход №7" in code page 1251, a byte without a character, then blanks to 18 bytes.
const Bytes kName = {0xD0, 0xE0, 0xF1, 0xF5, 0xEE, 0xE4, 0x20, 0xB9, 0x37,
                     0x98, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
const std::string kNameText = "Расход №7\uFFFD        ";

TEST(DeviceName, RequestCarriesTheModbusCrcLowByteFirst) {
    EXPECT_EQ(device_name::request(1), (Bytes{0x01, 0x11, 0xC0, 0x2C}));
    const Bytes read_holding{0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(gelt::proto::crc16(read_holding.data(), read_holding.size()), 0x0A84);
}

TEST(DeviceName, ParseKeepsTheEighteenCharactersBetweenHeadAndTail) {
    EXPECT_EQ(device_name::parse_answer(reply_with_name(kName)), kNameText);
    EXPECT_EQ(device_name::parse_answer(Bytes{1, 17, 19, 0xC0, 0xFF, 0, 0}), "А");
    EXPECT_EQ(device_name::parse_answer(Bytes{1, 17, 19, 0xFF, 0, 0}), "");
}

// The other end of a pseudo-terminal, answering one request the way a test wants.
class Line {
  public:
    Line() {
        char name[128];
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        path_ = name;
    }
    ~Line() {
        if (responder_.joinable()) responder_.join();
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
    }
    const std::string& path() const { return path_; }

    // Reads the 4-byte request, then sends `reply`; with `hang_up`, closes its end after.
    void answer(Bytes reply, bool hang_up = false) {
        responder_ = std::thread([this, reply = std::move(reply), hang_up] {
            std::size_t got = 0;
            std::uint8_t buf[4];
            const auto until = std::chrono::steady_clock::now() + 5s;
            while (got < 4 && std::chrono::steady_clock::now() < until) {
                const ssize_t n = ::read(master_, buf + got, 4 - got);
                if (n > 0) got += static_cast<std::size_t>(n);
            }
            request_.assign(buf, buf + got);
            if (!reply.empty()) (void)!::write(master_, reply.data(), reply.size());
            if (hang_up) {
                ::close(master_);
                master_ = -1;
            }
        });
    }
    Bytes request() {
        if (responder_.joinable()) responder_.join();
        return request_;
    }

  private:
    int master_ = -1;
    int slave_ = -1;  // held open so the line stays up between openings
    std::string path_;
    std::thread responder_;
    Bytes request_;
};

TEST(DeviceName, ReadsTheNameOfTwentyFourBytes) {
    Line line;
    line.answer(reply_with_name(kName));
    const auto r = device_name::read(line.path(), 19200, 1, 2s);
    EXPECT_EQ(line.request(), (Bytes{0x01, 0x11, 0xC0, 0x2C}));
    EXPECT_EQ(r.status, Status::ok);
    EXPECT_EQ(r.name, kNameText);
}

TEST(DeviceName, FewerBytesEndAtTheWaitAndAVanishedLineEndsAtOnce) {
    {
        Line line;
        Bytes part = reply_with_name(kName);
        part.resize(10);
        line.answer(part);
        const auto start = std::chrono::steady_clock::now();
        const auto r = device_name::read(line.path(), 9600, 1, 300ms);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.status, Status::short_answer);
        EXPECT_EQ(r.received, part);
        EXPECT_TRUE(r.name.empty());
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 5s);  // bounded, with room for a loaded machine
    }
    {
        Line line;
        line.answer({0x01, 0x11}, /*hang_up=*/true);
        const auto start = std::chrono::steady_clock::now();
        const auto r = device_name::read(line.path(), 9600, 1, 8s);
        EXPECT_EQ(r.status, Status::short_answer);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // not the whole 8 s
    }
}

TEST(DeviceName, APortThatCannotBeOpenedSaysWhich) {
    const auto r = device_name::read("/dev/gelt-no-such-port", 19200, 1, 1s);
    EXPECT_EQ(r.status, Status::open_failed);
    EXPECT_NE(r.detail.find("/dev/gelt-no-such-port"), std::string::npos);
}

TEST(DeviceName, VirtualMeterAnswersItsNamePaddedWithBlanks) {
    gelt::sim::Options options;
    options.slave = 5;
    gelt::sim::Meter meter(options);
    meter.set_device_name("ГЕЛТ-9ХХ №12");
    const auto r = device_name::read(meter.port(), 115200, 5, 2s);
    ASSERT_EQ(r.status, Status::ok);
    EXPECT_EQ(r.name, "ГЕЛТ-9ХХ №12      ");
    ASSERT_FALSE(meter.request_log().empty());
    EXPECT_EQ(meter.request_log().back().function, 17);
}

}  // namespace
