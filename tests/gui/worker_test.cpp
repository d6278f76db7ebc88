// The tabs' background worker: rounds under the lock, ordered hand-over to the GUI thread,
// stop, restarts while a round finishes, results dropped after a rebuild, failures; a run's
// last act on stop, the notice of its end, the back-off on a dead line and what cuts it short,
// and runs that belong to a tab and sub-tab.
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
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "main_window.h"
#include "tab_index.h"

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

// What happened, in order, on either thread.
class Log {
  public:
    void add(std::string what) {
        std::lock_guard<std::mutex> hold(m_);
        events_.push_back(std::move(what));
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> hold(m_);
        return events_;
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> events_;
};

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

// "Стоп" and at once "Старт" again: the old run is in a round; its next round is its last act
// (the write that switches the meter's procedure off), which the new start must not skip. What
// the last act posts is shown; the old run's end is noticed before the new run begins.
TEST(Worker, AStartQueuedBehindAStoppedRunLetsItsLastRoundGoOutAndShowsIt) {
    Worker w;
    Gate old_round;
    Log log;
    bool old_ended_while_active = false, new_ended_while_active = true;
    w.start({.round =
                 [&](worker::Run& run) {
                     old_round.pass();
                     run.post([&] { log.add("gui: old round"); });
                     return true;
                 },
             .last_round =
                 [&](worker::Run& run) {
                     log.add("old last round");
                     run.post_result([&] { log.add("gui: old last round"); });
                 },
             .ended =
                 [&] {
                     old_ended_while_active = w.active();
                     log.add("gui: old ended");
                 }});
    ASSERT_TRUE(old_round.arrived(1));
    w.stop();
    w.start({.round =
                 [&](worker::Run& run) {
                     log.add("new round");
                     run.post([&] { log.add("gui: new round"); });
                     return false;
                 },
             .last_round = [&](worker::Run&) { log.add("new last round"); },
             .ended =
                 [&] {
                     new_ended_while_active = w.active();
                     log.add("gui: new ended");
                 }});
    old_round.open();
    ASSERT_TRUE(wait_idle(w));
    EXPECT_EQ(log.events(),
              (std::vector<std::string>{"old last round", "gui: old last round", "gui: old ended",
                                        "new round", "gui: new round", "gui: new ended"}));
    EXPECT_TRUE(old_ended_while_active) << "the queued run is on its way";
    EXPECT_FALSE(new_ended_while_active);

    // A stop before the first round: the last round still runs, and must see nothing began.
    int rounds = 0, last_rounds = 0;
    w.start({.round = [&](worker::Run&) { return ++rounds < 0; },
             .last_round = [&](worker::Run&) { ++last_rounds; }});
    w.stop();
    ASSERT_TRUE(wait_idle(w));
    EXPECT_EQ(rounds + last_rounds, 1);
}

// A round whose every read failed waits before the next one instead of spinning; a stop ends
// the wait at once.
TEST(Worker, ARoundWithEveryReadFailedBacksOffUntilAStop) {
    worker::set_back_off(std::chrono::hours(1), std::chrono::hours(1));
    Worker w;
    std::atomic<int> rounds{0};
    w.start({.round = [&](worker::Run& run) {
        ++rounds;
        run.back_off();
        return true;
    }});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rounds > 0; }, 5000));
    QCoreApplication::processEvents();
    w.stop();
    ASSERT_TRUE(wait_idle(w));
    EXPECT_EQ(rounds, 1);
    worker::set_back_off(std::chrono::milliseconds(50), std::chrono::seconds(1));
}

// A back-off ends as soon as the next round has something to do: a tab poll's tab left or its
// tab's own stop, a tab run's sub-tab left.
TEST(Worker, ABackOffEndsWhenTheTabIsLeftOrTheTabsOwnStopComes) {
    enum class Change { tab_left, own_stop, sub_tab_left };
    worker::set_back_off(std::chrono::hours(1), std::chrono::hours(1));
    for (const Change change : {Change::tab_left, Change::own_stop, Change::sub_tab_left}) {
        SCOPED_TRACE(static_cast<int>(change));
        config::tab_num = 6;
        main_state::return_code = 0;
        std::atomic<bool> own_stop{false};
        std::atomic<int> sub_tab{2};
        std::atomic<int> rounds{0};  // those that backed off
        Worker w;
        const auto round = [&](worker::Run& run) {
            if (own_stop) return false;
            ++rounds;
            run.back_off();
            return true;
        };
        if (change == Change::sub_tab_left) {
            w.start(worker::tab_run({.tab = 6,
                                     .on_sub_tab = [&] { return sub_tab == 2; },
                                     .stop = [] {},
                                     .round = round}));
        } else {
            w.start(worker::tab_poll(
                6, [] {}, round, [&] { return own_stop.load(); }));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return rounds > 0; }, 5000));
        switch (change) {
            case Change::tab_left:
                config::tab_num = 4;
                break;
            case Change::own_stop:
                own_stop = true;
                break;
            case Change::sub_tab_left:
                sub_tab = 3;
                break;
        }
        EXPECT_TRUE(wait_idle(w)) << "the back-off of an hour went on";
        EXPECT_EQ(rounds, 1);
    }
    config::tab_num = 0;
    main_state::return_code = -1;
    worker::set_back_off(std::chrono::milliseconds(50), std::chrono::seconds(1));
}

// A run that belongs to a tab and one of its sub-tabs. Its round is under way when something
// changes; what the next round does about it, in order.
TEST(Worker, ATabRunUndoesItsActWhenLeftStopsOnADisconnectAndNeverLosesAStop) {
    enum class Change { sub_tab_left, tab_left, stop_then_sub_tab_left, failure, disconnect };
    const struct {
        Change change;
        std::vector<std::string> events;
    } cases[] = {
        {Change::sub_tab_left, {"round", "abandon", "gui: stop", "gui: ended"}},
        {Change::tab_left, {"round", "abandon", "gui: stop", "gui: ended"}},
        {Change::stop_then_sub_tab_left, {"round", "last round", "gui: ended"}},
        {Change::failure, {"round", "abandon", "gui: stop", "gui: ended"}},
        {Change::disconnect, {"round", "gui: stop", "gui: ended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.change));
        config::tab_num = tab_index::calibration;
        main_state::return_code = 0;
        std::atomic<int> sub_tab{2};
        Worker w;
        Gate first;
        Log log;
        std::atomic<bool> unlocked_in_abandon{false};
        w.start(worker::tab_run({
            .tab = tab_index::calibration,
            .on_sub_tab = [&] { return sub_tab == 2; },
            .stop = [&] { log.add("gui: stop"); },
            .round =
                [&](worker::Run&) {
                    if (!first.pass()) return false;
                    log.add("round");
                    if (c.change == Change::failure) throw std::runtime_error("link broke");
                    return true;
                },
            .last_round = [&](worker::Run&) { log.add("last round"); },
            .abandon =
                [&](worker::Run&) {
                    std::thread([&] {
                        if (!w.lock().try_lock()) return;
                        unlocked_in_abandon = true;
                        w.lock().unlock();
                    }).join();
                    log.add("abandon");
                },
            .ended = [&] { log.add("gui: ended"); },
        }));
        ASSERT_TRUE(first.arrived(1));
        switch (c.change) {
            case Change::sub_tab_left:
                sub_tab = 3;
                break;
            case Change::tab_left:
                config::tab_num = tab_index::measurements;
                break;
            case Change::stop_then_sub_tab_left:
                w.stop();
                sub_tab = 3;
                config::tab_num = tab_index::measurements;
                break;
            case Change::failure:
                break;
            case Change::disconnect:
                main_state::return_code = -1;
                break;
        }
        first.open();
        ASSERT_TRUE(wait_idle(w));
        EXPECT_EQ(log.events(), c.events);
        EXPECT_FALSE(unlocked_in_abandon) << "the last act goes out under the lock";
    }
    config::tab_num = tab_index::connection;
    main_state::return_code = -1;
}

// Each task is applied only once the next one is queued: the queue is never empty while the
// run lasts, and the GUI thread must still come back to its event loop between tasks.
TEST(Worker, ARunThatPostsAsFastAsTasksAreAppliedLetsTheEventLoopTurn) {
    constexpr int kTasks = 300;
    std::atomic<int> posted{0}, applied{0};  // posted: queued, not only begun
    int applied_when_probed = -1;
    const auto bounded_wait = [](const auto& done) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    };
    Worker w;
    w.start({.round = [&](worker::Run& run) {
        const int k = posted + 1;
        run.post([&, k] {
            if (k == 1) {  // behind the wake-up of what is queued now
                QMetaObject::invokeMethod(
                    qApp, [&] { applied_when_probed = applied; }, Qt::QueuedConnection);
            }
            if (k < kTasks) bounded_wait([&] { return posted > k; });
            applied = k;
        });
        posted = k;
        bounded_wait([&] { return applied >= k - 1 || run.stop_requested(); });
        return k < kTasks;
    }});
    ASSERT_TRUE(wait_idle(w));
    EXPECT_EQ(applied, kTasks);
    EXPECT_GE(applied_when_probed, 1);
    EXPECT_LT(applied_when_probed, kTasks / 2);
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
