// Fixture of the archive tab's tests: a virtual meter whose archives hold only what a test
// puts there, a link that can hold or fail chosen archive requests, and what the meter was
// asked for.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "archives.h"
#include "config.h"
#include "device_link.h"
#include "gelt_protocol.h"
#include "live_meter.h"
#include "meter_model.h"
#include "registers.h"
#include "tab_index.h"

namespace archive_test {

// Every wait is bounded; long readings (14 400 records under a sanitizer) get longer.
template <class Predicate>
bool wait_for(Predicate p, int ms = 10000) {
    return QTest::qWaitFor(p, ms);
}

inline std::uint32_t seconds_of(const char* date) {
    return static_cast<std::uint32_t>(registers::date_seconds(date));
}

// A meter with empty archives, connected; the archive tab is the selected tab.
class ArchiveMeter : public live_test::LiveMeter {
  public:
    ArchiveMeter() {
        meter.model().clear_archives();
        meter.clear_logs();
        config::tab_num = tab_index::archives;
    }
    gelt::sim::MeterModel& model() { return meter.model(); }

    // An interval record (archives 0 to 3) with its time and channel 1's forward volume.
    void add_interval(int archive, const char* date, float volume = 1.5f) {
        auto record = gelt::sim::archive::make_record(archive, seconds_of(date));
        gelt::sim::put_float(record, 9, volume);
        model().add_record(archive, std::move(record));
    }
    // A dose record (archives 4 to 7).
    void add_dose(int archive, std::uint32_t start, std::uint32_t end, float set, float measured,
                  std::uint16_t doser) {
        auto record = gelt::sim::archive::make_record(archive, start);
        gelt::sim::put_u32(record, 5, end);
        gelt::sim::put_u32(record, 9, end);
        gelt::sim::put_float(record, 13, set);
        gelt::sim::put_float(record, 17, measured);
        gelt::sim::put_u16(record, 21, doser);
        model().add_record(archive, std::move(record));
    }
    void add_empty(int archive) {
        model().add_record(archive, gelt::sim::archive::empty_record(archive));
    }

    // The archive requests the meter received, in order.
    struct Ask {
        int archive;
        int mode;
        std::string date;  // by date
        int entry;         // by entry
    };
    std::vector<Ask> asks() const {
        std::vector<Ask> out;
        for (const auto& r : meter.request_log()) {
            if (r.function != gelt::proto::kArchiveFunction) continue;
            const auto& f = r.frame;
            Ask a{f[2] << 8 | f[3], f[6], {}, -1};
            if (a.mode == gelt::proto::kArchiveModeByDate) {
                char text[32];
                std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", f[10], f[11],
                              f[12], f[9], f[8], f[7]);
                a.date = text;
            } else {
                a.entry = f[7] << 8 | f[8];
            }
            out.push_back(a);
        }
        return out;
    }
    std::vector<std::string> asked_dates() const {
        std::vector<std::string> dates;
        for (const Ask& a : asks()) dates.push_back(a.date);
        return dates;
    }
};

// The real link, except that archive requests can be held at a chosen call (until the test
// lets them go) and can fail from a chosen call on, as a meter that stops answering would.
class ArchiveGate {
  public:
    ArchiveGate() : real_(config::c_program.load()), table_(*real_) {
        state().real = real_;
        table_.read_archive = &read_archive;
        config::c_program = &table_;
    }
    ~ArchiveGate() {
        release();
        config::c_program = real_;
        State& s = state();
        std::lock_guard<std::mutex> hold(s.m);
        s.calls = 0;
        s.hold_at = -1;
        s.fail_from = -1;
        s.held = 0;
        s.let_go = false;
    }
    ArchiveGate(const ArchiveGate&) = delete;
    ArchiveGate& operator=(const ArchiveGate&) = delete;

    // The call with this number (counted from 1) waits until release().
    void hold_at(int call) {
        std::lock_guard<std::mutex> hold(state().m);
        state().hold_at = call;
    }
    // This call and every later one fail.
    void fail_from(int call) {
        std::lock_guard<std::mutex> hold(state().m);
        state().fail_from = call;
    }
    // The number of the call that waits now, 0 when none does.
    int held() {
        std::lock_guard<std::mutex> hold(state().m);
        return state().held;
    }
    void release() {
        std::lock_guard<std::mutex> hold(state().m);
        state().let_go = true;
        state().cv.notify_all();
    }
    int calls() {
        std::lock_guard<std::mutex> hold(state().m);
        return state().calls;
    }

  private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        const device_link::LinkTable* real = nullptr;
        int calls = 0;
        int hold_at = -1;
        int fail_from = -1;
        int held = 0;
        bool let_go = false;
    };
    static State& state() {
        static State s;
        return s;
    }
    static int read_archive(const std::uint8_t* archive, const std::uint8_t* count,
                            const std::uint8_t* position, int mode, std::uint8_t* response,
                            int slave) {
        State& s = state();
        bool fail = false;
        {
            std::unique_lock<std::mutex> hold(s.m);
            const int call = ++s.calls;
            if (call == s.hold_at) {
                s.held = call;
                s.let_go = false;
                s.cv.wait_for(hold, std::chrono::seconds(10), [&] { return s.let_go; });
                s.held = 0;
                s.let_go = false;
            }
            fail = s.fail_from > 0 && call >= s.fail_from;
        }
        if (fail) return -1;
        return s.real->read_archive(archive, count, position, mode, response, slave);
    }

    const device_link::LinkTable* real_;
    device_link::LinkTable table_;
};

inline bool idle(const archives::Tab4& tab) {
    return !tab.reading.active() &&
           (tab.form.read_button == nullptr || tab.form.read_button->isEnabled());
}

}  // namespace archive_test
