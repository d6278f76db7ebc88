// The device-name request goes over the port beside the link while a worker may be polling
// through the link: the two exchanges must never overlap on the line, nor an answer of one
// pass into the other.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "config.h"
#include "device_link.h"
#include "device_name.h"
#include "gelt_sim.h"
#include "link_api.h"

namespace {

using namespace std::chrono_literals;

TEST(DeviceNameBesideTheLink, NeverMixesWithAPollThroughTheLink) {
    std::string error;
    const device_link::LinkTable* link = device_link::load(link_test::library_path(), error);
    ASSERT_NE(link, nullptr) << error;
    config::c_program = link;

    gelt::sim::Meter meter;
    meter.freeze(true);
    meter.set32(400001 + 500, 0xAAAA0001u);
    ASSERT_EQ(link->build_server(1, meter.port().c_str(), 19200, 'N', 1, 0, 0, 50000), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, failed{0}, wrong{0};
    std::thread poll([&] {
        const std::array<std::uint16_t, 2> expected{0xAAAA, 0x0001};
        while (!stop.load()) {
            std::array<std::uint16_t, 2> words{};
            if (link->read_reg_entry(words.data(), 500) != 0)
                ++failed;
            else if (words != expected)
                ++wrong;
            ++reads;
        }
    });
    constexpr int kNames = 40;
    int names = 0;
    for (int i = 0; i < kNames; ++i) {
        // Each name in the middle of the poll: it has read since the last one.
        const int before = reads.load();
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (reads.load() == before && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        const device_name::Result r = device_name::read(meter.port(), 19200, 1, 1s);
        if (r.status == device_name::Result::Status::ok && r.name.starts_with("ГЕЛТ-9ХХ")) ++names;
    }
    stop.store(true);
    poll.join();
    link->close_connection();
    config::c_program = nullptr;

    EXPECT_EQ(names, kNames);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(reads.load(), kNames);
}

// A link exchange that failed may still bring its answer, late: it must not land in the
// device-name exchange that follows at once.
TEST(DeviceNameBesideTheLink, ALateAnswerOfTheLinkDoesNotLandInTheName) {
    std::string error;
    const device_link::LinkTable* link = device_link::load(link_test::library_path(), error);
    ASSERT_NE(link, nullptr) << error;
    config::c_program = link;

    gelt::sim::Options options;
    options.late_delay = 750ms;
    gelt::sim::Meter meter(options);
    meter.freeze(true);
    ASSERT_EQ(link->build_server(1, meter.port().c_str(), 19200, 'N', 0, 500000, 0, 50000), 0);
    meter.inject_fault(gelt::sim::Fault::late);
    std::array<std::uint16_t, 2> words{};
    EXPECT_EQ(link->read_reg_entry(words.data(), 500), -1);
    const device_name::Result r = device_name::read(meter.port(), 19200, 1, 1s);
    link->close_connection();
    config::c_program = nullptr;

    EXPECT_EQ(r.status, device_name::Result::Status::ok);
    EXPECT_TRUE(r.name.starts_with("ГЕЛТ-9ХХ")) << r.name;
}

}  // namespace
