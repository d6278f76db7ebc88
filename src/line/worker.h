// A tab's background worker: a loop of rounds on a thread of its own, with a stop request, the
// tab's lock held for one round at a time, and results handed to the GUI thread.
//
//     worker::Worker poll;                      // a member of the tab, built on the GUI thread
//     poll.start({
//         .before_lock = [](worker::Run&) { return config::tab_num == tab_index::measurements; },
//         .round = [this](worker::Run& run) {
//             Values v = read_channel();        // register reads, on the worker thread
//             run.post_result([this, v] { show(v); });  // later, on the GUI thread
//             return true;                      // false ends the run
//         },
//     });
//
// Each round: the stop request is checked (set: the run ends), then `before_lock` (if given;
// false ends the run), then the lock is taken, the stop request is checked again, and `round`
// runs with the lock held. The lock is let go on every way out of a round. An exception that
// escapes a round ends the run: the line "Ошибка чтения" goes to standard output and
// `on_failure` runs on the GUI thread.
//
// A run whose end is itself an act on the meter (the 0 that switches off a procedure, a final
// read) gives `last_round`: when either stop check sees the request, `last_round` runs with
// the lock held, and then the run ends. It runs also when the request came before the first
// round, so it must know what, if anything, there is to undo.
//
// A round whose every read failed (the line is dead) calls Run::back_off(): the next round
// waits first, longer after each such round in a row, so a dead line costs no processor time;
// a stop request ends the wait at once, and `cut_back_off` (looked at every 20 ms) ends it
// when the next round has something to do at once (the tab left, the tab's own stop).
//
// Workers never touch widgets. What a round posts runs on the GUI thread in the order posted,
// with two exceptions that keep stale results off the screen:
//   - everything a run posts is dropped once a later start has replaced it, except what its
//     `last_round` posts: the values read after its final act are the meter's word on it;
//   - post_result() work is also dropped when the tab called rebuilt() after the round that
//     posted it began (its values belong to an area that no longer exists).
// A posted task that opens a modal dialog holds back the tasks after it until it returns.
// When the run's thread has ended, whatever ended it, `ended` runs on the GUI thread, after
// everything the run posted.
//
// At most one run at a time. start() while the previous run is still completing asks that run
// to stop (it still makes its `last_round`) and queues the new one, which begins when the old
// thread has ended (after its `ended`); the GUI thread never waits for a round. start() is
// synchronous on the GUI thread: what the tab sets before calling it (its running controls,
// the channel the run belongs to) is in place before any thread runs, and active() is true
// from then on. The destructor stops the run and waits for its thread (at most one round,
// its `last_round` included: each link transaction is bounded by its time-outs).
//
// GUI thread: the constructor, start, stop, active, rebuilt, the destructor. Worker thread:
// Run's members. The hand-over to the GUI thread goes through a queue under a std::mutex, so
// race detectors see every value cross.
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace worker {

class Worker;

namespace detail {
struct RunState;
class Mailbox;
}  // namespace detail

// What a round sees of the run it belongs to (worker thread).
class Run {
  public:
    // True once the run was asked to stop (stop(), a later start(), the destructor).
    bool stop_requested() const;
    // Hands `task` to the GUI thread: it runs there after everything posted before it,
    // unless a later start has replaced this run.
    void post(std::function<void()> task) const;
    // The same for results shown in the tab's rebuilt areas: also dropped when the tab
    // called rebuilt() after the current round began.
    void post_result(std::function<void()> task) const;
    // Every read of this round failed: wait before the next round (see above).
    void back_off() { back_off_ = true; }

  private:
    friend class Worker;
    Run(Worker& worker, std::shared_ptr<detail::RunState> state)
        : worker_(worker), state_(std::move(state)) {}
    Worker& worker_;
    std::shared_ptr<detail::RunState> state_;
    std::uint64_t round_epoch_ = 0;
    bool last_round_ = false;  // posts outlive a later start
    bool back_off_ = false;
};

class Worker {
  public:
    struct Loop {
        // Checked before the lock is taken at the top of every round; false ends the run.
        std::function<bool(Run&)> before_lock = {};
        // One round, with the lock held; false ends the run.
        std::function<bool(Run&)> round = {};
        // GUI thread, after an exception escaped a round and ended the run.
        std::function<void()> on_failure = {};
        // With the lock held, when the stop request is seen: the run's last act.
        std::function<void(Run&)> last_round = {};
        // GUI thread, once the run's thread has ended.
        std::function<void()> ended = {};
        // Worker thread, while the run backs off: true ends the wait early.
        std::function<bool()> cut_back_off = {};
    };

    Worker();
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Begins a new run (after the previous one has ended, if one is still finishing).
    void start(Loop loop);
    // Asks the current run to end before its next round; the round under way completes.
    void stop();
    // True from start() until the thread of the last run started has ended.
    bool active() const;
    // The tab has rebuilt the areas that show results: rounds already under way drop theirs.
    void rebuilt();

    // The tab's lock, held by the worker for one round at a time.
    std::mutex& lock() { return lock_; }

  private:
    friend class Run;
    friend class detail::Mailbox;

    struct Task {
        std::uint64_t run_id;
        bool is_result;
        std::uint64_t epoch;
        std::function<void()> fn;
        bool thread_ended;  // the run's thread has ended (its last task; fn is `ended`)
        bool outlives_run;  // posted by last_round: runs even after a later start
    };

    void launch(Loop loop);
    void body(Loop loop, std::shared_ptr<detail::RunState> state);
    void enqueue(Task task);
    void drain();  // GUI thread
    void apply(Task& task);

    std::mutex lock_;
    std::atomic<std::uint64_t> epoch_{0};

    // GUI thread only.
    std::shared_ptr<detail::RunState> current_;
    std::unique_ptr<Loop> pending_;
    std::thread thread_;
    std::uint64_t last_id_ = 0;
    bool draining_ = false;

    std::mutex queue_mutex_;
    std::deque<Task> queue_;

    std::unique_ptr<detail::Mailbox> mailbox_;
};

namespace detail {

// Receives the wake-up that makes the GUI thread drain the queue.
class Mailbox : public QObject {
    Q_OBJECT
  public:
    explicit Mailbox(Worker& worker) : worker_(worker) {}
    Q_INVOKABLE void drain() { worker_.drain(); }

  private:
    Worker& worker_;
};

}  // namespace detail

// The loop of a tab's poll: rounds run while `tab` is the selected main tab. Leaving the tab,
// or an exception escaping a round, ends the run through `stop` on the GUI thread. A back-off
// ends early when the tab is left or `stopping` (worker thread, if given: the tab's own stop,
// which the next round acts on) turns true.
Worker::Loop tab_poll(int tab, std::function<void()> stop, std::function<bool(Run&)> round,
                      std::function<bool()> stopping = {});

// The loop of a run that belongs to the main tab `tab` and, when `on_sub_tab` is given, to one
// of its sub-tabs (a calibration of one channel, the poll of one doser). Every round, with the
// lock held and after the stop check (a stop request is never lost to a change of tab), first
// makes sure the run is still where it belongs:
//   - another main tab or sub-tab selected: `abandon` makes the run's last act (the 0 that
//     switches off what the run switched on), then the run ends through `stop`;
//   - the link closed: the run ends through `stop`, with nothing sent (a disconnect switches
//     off what the run switched on before it closes the port);
//   - an exception escaping a round: `abandon`, then the failure path above (the line
//     "Ошибка чтения", then `stop`); a failure of `abandon` itself goes unreported there.
// A back-off ends early when the run is no longer where it belongs. `stop` is the tab's own
// stop (the controls back to idle); `last_round` and `ended` are passed on as they are.
struct TabRun {
    int tab = -1;
    std::function<bool()> on_sub_tab = {};  // worker thread: the run's sub-tab is selected
    std::function<void()> stop = {};
    std::function<bool(Run&)> round = {};
    std::function<void(Run&)> last_round = {};
    std::function<void(Run&)> abandon = {};  // worker thread, lock held
    std::function<void()> ended = {};
};
Worker::Loop tab_run(TabRun run);

// The back-off after rounds whose every read failed: `first` after the first such round in a
// row, doubling up to `longest` (50 ms and 1 s unless set; tests lengthen it).
void set_back_off(std::chrono::milliseconds first, std::chrono::milliseconds longest);

}  // namespace worker
