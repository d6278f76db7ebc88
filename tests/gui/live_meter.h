// Fixture of the live tabs' tests: a virtual meter connected through the real link library,
// with the shared state a connect leaves, and a way to make reads at one address fail.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <cstdint>
#include <vector>

#include "config.h"
#include "device_link.h"
#include "gelt_sim.h"
#include "tab_index.h"

namespace live_test {

inline gelt::sim::Options meter_options(int channels, int configuration) {
    gelt::sim::Options o;
    o.channels = channels;
    o.configuration = configuration;
    return o;
}

// Live values stand still, so every value a test reads is the one it set.
class LiveMeter {
  public:
    explicit LiveMeter(int channels = 4, int configuration = 0)
        : meter(meter_options(channels, configuration)) {
        meter.freeze(true);
        link_ = config::c_program.load();
        EXPECT_EQ(link_->build_server(1, meter.port().c_str(), 115200, 'N', 0, 300000, 0, 50000),
                  0);
        config::number_channel = channels;
        config::configuration_device = configuration;
        config::configuration_dev = 0;
        config::number_of_retries = 1;
    }
    ~LiveMeter() {
        link_->close_connection();
        config::number_channel = 0;
        config::configuration_device = 0;
        config::configuration_dev = 0;
        config::tab_num = tab_index::connection;
    }
    LiveMeter(const LiveMeter&) = delete;
    LiveMeter& operator=(const LiveMeter&) = delete;

    // Requests of register functions (3 and 4) as (function, wire address), in order.
    std::vector<std::pair<int, int>> register_reads() const {
        std::vector<std::pair<int, int>> reads;
        for (const auto& r : meter.request_log())
            if (r.function == 3 || r.function == 4) reads.emplace_back(r.function, r.address);
        return reads;
    }

    gelt::sim::Meter meter;

  private:
    const device_link::LinkTable* link_;
};

// The real link, except that every read at one wire address fails, as when the meter stops
// answering for that one value: the faults of the meter itself hit whichever request comes
// next, this one hits a chosen read of a round.
class FailingReads {
  public:
    FailingReads() : real_(config::c_program.load()), table_(*real_) {
        real() = real_;
        table_.read_discrete_input = &fail_or_pass<&device_link::LinkTable::read_discrete_input>;
        table_.read_reg_entry_input = &fail_or_pass<&device_link::LinkTable::read_reg_entry_input>;
        table_.read_discrete_64 = &fail_or_pass<&device_link::LinkTable::read_discrete_64>;
        config::c_program = &table_;
    }
    ~FailingReads() {
        config::c_program = real_;
        address() = -1;
    }
    FailingReads(const FailingReads&) = delete;
    FailingReads& operator=(const FailingReads&) = delete;

    void fail_at(int wire_address) { address() = wire_address; }

  private:
    static std::atomic<int>& address() {
        static std::atomic<int> a{-1};
        return a;
    }
    static std::atomic<const device_link::LinkTable*>& real() {
        static std::atomic<const device_link::LinkTable*> r{nullptr};
        return r;
    }
    template <auto Op>
    static int fail_or_pass(std::uint16_t* buf, int wire_address) {
        if (wire_address == address()) return -1;
        return (real().load()->*Op)(buf, wire_address);
    }

    const device_link::LinkTable* real_;
    device_link::LinkTable table_;
};

// Every wait of these tests is bounded.
template <class Predicate>
bool wait_for(Predicate p) {
    return QTest::qWaitFor(p, 5000);
}

// Delivers what a run whose thread has ended left for the GUI thread. Nothing more can come
// after that, so a test that asserts nothing else happened needs no time to pass.
inline void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

}  // namespace live_test
