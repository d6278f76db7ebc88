// The tabs' background worker: rounds under the lock, ordered hand-over to the GUI thread,
// stop, restarts while a round finishes, results dropped after a rebuild, failures.
#include "worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using worker::Worker;

namespace {

// A gate a round waits at until the test opens it; every wait is bounded.
class Gate {
  public:
    void open() {
        std::lock_guard<std::mutex> hold(m_);
        open_ = true;
        cv_.notify_all();
    }
    // Worker side: says it arrived, then waits for the test.
    bool pass() {
        std::unique_lock<std::mutex> hold(m_);
        ++arrived_;
        cv_.notify_all();
        return cv_.wait_for(hold, 5s, [this] { return open_; });
    }
    // Test side: waits until `n` rounds have arrived.
    bool arrived(int n) {
        std::unique_lock<std::mutex> hold(m_);
        return cv_.wait_for(hold, 5s, [&] { return arrived_ >= n; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    int arrived_ = 0;
};

bool wait_idle(const Worker& w) {
    return QTest::qWaitFor([&] { return !w.active(); }, 5000);
}

TEST(Worker, RoundsRunUnderTheLockAndTheirTasksRunOnTheGuiThreadInOrder) {
    Worker w;
    std::vector<int> shown;
    std::atomic<int> rounds{0};
    const auto gui = QThread::currentThread();
    bool off_gui_thread = true, on_gui_thread = true;
    w.start({.round = [&](worker::Run& run) {
        off_gui_thread = off_gui_thread && QThread::currentThread() != gui;
        const int n = ++rounds;
        run.post([&, n] {
            on_gui_thread = on_gui_thread && QThread::currentThread() == gui;
            shown.push_back(n);
        });
        run.post_result([&, n] { shown.push_back(-n); });
        return n < 3;
    }});
    ASSERT_TRUE(wait_idle(w));
    EXPECT_EQ(shown, (std::vector<int>{1, -1, 2, -2, 3, -3}));
    EXPECT_TRUE(off_gui_thread);
    EXPECT_TRUE(on_gui_thread);
    EXPECT_TRUE(w.lock().try_lock()) << "the lock is let go when the run ends";
    w.lock().unlock();
}

TEST(Worker, StopEndsTheRunBeforeItsNextRoundAndTheRoundUnderWayCompletes) {
    Worker w;
    Gate gate;
    std::atomic<int> rounds{0};
    std::vector<int> shown;
    bool before_lock_ran = false;
    w.start({.before_lock = [&](worker::Run&) { return before_lock_ran = true; },
             .round =
                 [&](worker::Run& run) {
                     const int n = ++rounds;
                     gate.pass();
                     run.post_result([&, n] { shown.push_back(n); });
                     return true;
                 }});
    ASSERT_TRUE(gate.arrived(1));
    w.stop();
    gate.open();
    ASSERT_TRUE(wait_idle(w));
    EXPECT_EQ(rounds, 1);
    EXPECT_EQ(shown, std::vector<int>{1});
    EXPECT_TRUE(before_lock_ran);
}

// "Старт" pressed again while the last round of the previous run is still under way: the
// window goes on, the old run ends after its round with nothing of it shown, and the new run
// begins only when the old thread has ended, so two rounds never overlap.
TEST(Worker, AStartWhileARoundFinishesQueuesTheNewRunWithoutBlocking) {
    Worker w;
    Gate old_round;
    std::atomic<int> inside{0}, overlap{0}, new_rounds{0};
    std::vector<QString> shown;
    w.start({.round = [&](worker::Run& run) {
        if (++inside > 1) ++overlap;
        old_round.pass();
        run.post([&] { shown.push_back("old"); });
        --inside;
        return true;
    }});
    ASSERT_TRUE(old_round.arrived(1));

    w.stop();
    const auto before = std::chrono::steady_clock::now();
    w.start({.round = [&](worker::Run& run) {
        if (++inside > 1) ++overlap;
        run.post([&] { shown.push_back("new"); });
        --inside;
        return ++new_rounds < 2;
    }});
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms) << "start must not wait";
    EXPECT_TRUE(w.active());
    QCoreApplication::processEvents();  // the window keeps running meanwhile
    EXPECT_EQ(new_rounds, 0);

    old_round.open();
    ASSERT_TRUE(wait_idle(w));
    EXPECT_EQ(overlap, 0);
    EXPECT_EQ(shown, (std::vector<QString>{"new", "new"}));
}

TEST(Worker, ResultsOfARoundUnderWayAtARebuildAreDroppedLaterRoundsAreShown) {
    Worker w;
    Gate first;
    std::atomic<int> rounds{0};
    std::vector<QString> shown;
    w.start({.round = [&](worker::Run& run) {
        const int n = ++rounds;
        if (n == 1) first.pass();
        run.post_result([&, n] { shown.push_back(QString("value %1").arg(n)); });
        run.post([&, n] { shown.push_back(QString("buttons %1").arg(n)); });
        return n < 2;
    }});
    ASSERT_TRUE(first.arrived(1));
    w.rebuilt();
    first.open();
    ASSERT_TRUE(wait_idle(w));
    EXPECT_EQ(shown, (std::vector<QString>{"buttons 1", "value 2", "buttons 2"}));
}

TEST(Worker, AFailureInARoundEndsTheRunLetsTheLockGoAndTheNextStartWorks) {
    Worker w;
    int failures = 0;
    w.start({.round = [](worker::Run&) -> bool { throw std::runtime_error("broken"); },
             .on_failure = [&] { ++failures; }});
    ASSERT_TRUE(wait_idle(w));
    EXPECT_EQ(failures, 1);

    std::atomic<int> rounds{0};
    w.start({.round = [&](worker::Run&) { return ++rounds < 2; }});
    ASSERT_TRUE(wait_idle(w));
    EXPECT_EQ(rounds, 2);
}

TEST(Worker, DestructionStopsAndJoinsARunningWorkerAndDropsWhatItPosted) {
    std::atomic<int> rounds{0};
    int shown = 0;
    {
        Worker w;
        w.start({.round = [&](worker::Run& run) {
            ++rounds;
            run.post([&] { ++shown; });
            return true;
        }});
        ASSERT_TRUE(QTest::qWaitFor([&] { return rounds > 3; }, 5000));
        shown = 0;
    }
    const int after = rounds;
    QCoreApplication::processEvents();
    EXPECT_EQ(rounds, after);
    EXPECT_EQ(shown, 0);
}

}  // namespace
