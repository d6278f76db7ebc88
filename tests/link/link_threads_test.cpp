// Several threads on one link: every exchange is whole, so no thread ever gets another's
// answer and no request reaches the meter mixed with another.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "gelt_sim.h"
#include "link_api.h"
#include "meter_model.h"

namespace {

using link_test::api;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 2000;

TEST(LinkThreads, NoThreadGetsAnotherThreadsAnswer) {
    gelt::sim::Meter meter;
    meter.freeze(true);
    // Same request shape at different addresses: only the lock tells the answers apart.
    const int addresses[] = {500, 600};
    const std::uint32_t values[] = {0xAAAA0001u, 0xBBBB0002u};
    for (int k = 0; k < 2; ++k) meter.set32(400001 + addresses[k], values[k]);
    auto& model = meter.model();
    model.clear_archive(14);
    std::vector<std::uint8_t> record = gelt::sim::archive::make_record(14, 12345);
    record.back() = 0x5A;
    model.add_record(14, record);
    ASSERT_EQ(api().build_server(1, meter.port().c_str(), 19200, 'N', 1, 0, 0, 100000), 0);
    meter.clear_logs();

    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k) {
        threads.emplace_back([&, k] {
            const std::array<std::uint16_t, 2> expected{static_cast<std::uint16_t>(values[k] >> 16),
                                                        static_cast<std::uint16_t>(values[k])};
            for (int i = 0; i < kRounds; ++i) {
                std::array<std::uint16_t, 2> buf{};
                if (api().read_reg_entry(buf.data(), addresses[k]) != 0)
                    ++failed;
                else if (buf != expected)
                    ++wrong;
            }
        });
    }
    // A third thread takes the archive exchange, which reads the port by itself.
    threads.emplace_back([&] {
        const std::uint8_t archive[2] = {0, 14}, count[2] = {0, 1}, entry[2] = {0, 0};
        for (int i = 0; i < kRounds / 4; ++i) {
            std::array<std::uint8_t, 67> response{};
            if (api().read_archive(archive, count, entry, 0, response.data(), 1) != 65)
                ++failed;
            else if (!std::equal(record.begin(), record.end(), response.begin() + 2))
                ++wrong;
        }
    });
    for (auto& t : threads) t.join();
    api().close_connection();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    const auto log = meter.request_log();
    EXPECT_EQ(log.size(), static_cast<std::size_t>(2 * kRounds + kRounds / 4));
    EXPECT_TRUE(std::all_of(log.begin(), log.end(), [](const auto& r) {
        return r.crc_ok && r.answered;
    })) << "a request reached the meter broken";
}

// Closing the program on a silent meter with a long time-out: abort_waits ends the wait under
// way on another thread at once, whether it waits for an answer or for a quiet line after a
// failed exchange, and nothing more reaches the meter until the next build_server.
TEST(LinkThreads, AbortEndsAWaitUnderWayAndEveryLaterCall) {
    gelt::sim::Meter meter;
    meter.freeze(true);
    meter.set(400011, 0x0B0B);
    struct Case {
        const char* what;
        gelt::sim::Fault fault;  // of the exchange before the one aborted, or of that one
        bool fails_first;        // an exchange fails before the one aborted, which then settles
    };
    const Case cases[] = {
        {"waiting for the answer", gelt::sim::Fault::no_answer, false},
        {"waiting for a quiet line", gelt::sim::Fault::truncated, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 9.9 s for an answer, as long as the connection tab allows.
        ASSERT_EQ(api().build_server(1, meter.port().c_str(), 19200, 'N', 9, 900000, 0, 50000), 0);
        meter.clear_logs();
        std::uint16_t word = 0;
        meter.inject_fault(c.fault);
        if (c.fails_first) {
            ASSERT_EQ(api().read_discrete_output_type(&word, 10), -1);
        }

        std::promise<void> calling;
        auto result = std::async(std::launch::async, [&] {
            calling.set_value();
            const int r = api().read_discrete_output_type(&word, 10);
            return std::make_pair(r, Clock::now());
        });
        calling.get_future().wait();
        if (!c.fails_first) {
            // The request is out and the meter keeps silent.
            const auto give_up = Clock::now() + 5s;
            while (meter.request_log().empty() && Clock::now() < give_up)
                std::this_thread::sleep_for(1ms);
            ASSERT_FALSE(meter.request_log().empty());
        }
        const auto aborted = Clock::now();
        EXPECT_EQ(api().abort_waits(), 0);
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
        const auto [code, returned] = result.get();
        EXPECT_EQ(code, -1);
        EXPECT_LT(returned - aborted, 1s);

        meter.clear_logs();
        const auto start = Clock::now();
        EXPECT_EQ(api().read_discrete_output_type(&word, 10), -1);
        const std::uint16_t value = 1;
        EXPECT_EQ(api().write_discrete_output_type(&value, 10), -1);
        EXPECT_EQ(api().lock_line(), -1);
        EXPECT_LT(Clock::now() - start, 1s);
        EXPECT_TRUE(meter.request_log().empty()) << "a call after the abort reached the meter";

        ASSERT_EQ(api().build_server(1, meter.port().c_str(), 19200, 'N', 1, 0, 0, 50000), 0);
        ASSERT_EQ(api().read_discrete_output_type(&word, 10), 0);
        EXPECT_EQ(word, 0x0B0B);
        api().close_connection();
    }
}

}  // namespace
