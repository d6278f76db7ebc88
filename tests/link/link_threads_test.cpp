// Several threads on one link: every exchange is whole, so no thread ever gets another's
// answer and no request reaches the meter mixed with another.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "gelt_sim.h"
#include "link_api.h"
#include "meter_model.h"

namespace {

using link_test::api;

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

}  // namespace
