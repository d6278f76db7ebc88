// Workers and the GUI thread call the register layer at the same time; it keeps no state of
// its own, so concurrent calls must neither race (ThreadSanitizer) nor mix up their answers.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "registers.h"

namespace {

using namespace registers;

std::atomic<int> calls{0};

// Answers every second request of the calling thread with a value that depends on the
// address only, so each thread can check it got its own answer.
int fake_read_entry(std::uint16_t* buf, int address) {
    thread_local int n = 0;
    calls.fetch_add(1, std::memory_order_relaxed);
    if (++n % 2 == 1) return -1;
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(address) + 0.25f);
    buf[0] = static_cast<std::uint16_t>(bits >> 16);
    buf[1] = static_cast<std::uint16_t>(bits & 0xFFFF);
    return 0;
}

TEST(RegistersThreaded, ConcurrentCallsKeepTheirOwnAnswers) {
    device_link::LinkTable link;
    link.read_reg_entry = fake_read_entry;
    config::c_program = &link;
    config::number_of_retries = 2;

    constexpr int threads = 4, rounds = 500;
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, &wrong] {
            const std::string expected = std::to_string(100 + t) + ".25";
            for (int i = 0; i < rounds; ++i) {
                if (read_entry(400101 + t, format_float2) != expected) ++wrong;
                if (!pattern_check("29/02/20 12:00:00") || pattern_check("29/02/21 12:00:00"))
                    ++wrong;
                if (date_text(date_seconds("19/01/38 03:14:07")) != "19/01/38 03:14:07") ++wrong;
            }
        });
    }
    for (std::thread& th : pool) th.join();
    config::c_program = nullptr;
    config::number_of_retries = 1;

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(calls.load(), threads * rounds * 2);
}

}  // namespace
