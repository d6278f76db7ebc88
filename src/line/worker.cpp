#include "worker.h"

#include <QPointer>
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <system_error>
#include <utility>

#include "config.h"
#include "console.h"
#include "main_state.h"

namespace worker {

namespace detail {

// How often a back-off looks at what may cut it short.
constexpr std::chrono::milliseconds kCutInterval{20};

struct RunState {
    explicit RunState(std::uint64_t run_id) : id(run_id) {}
    const std::uint64_t id;
    std::atomic<bool> stop{false};

    void request_stop() {
        {
            std::lock_guard<std::mutex> hold(wait_mutex);
            stop = true;
        }
        woken.notify_all();
    }
    // Waits `length` or until a stop request, whichever comes first; with `cut`, also until
    // `cut` turns true, looked at every kCutInterval outside the wait's lock (so `cut` may take
    // locks of its own).
    void wait(std::chrono::milliseconds length, const std::function<bool()>& cut) {
        const auto until = std::chrono::steady_clock::now() + length;
        for (;;) {
            if (cut && cut()) return;
            const auto next =
                cut ? std::min(until, std::chrono::steady_clock::now() + kCutInterval) : until;
            std::unique_lock<std::mutex> hold(wait_mutex);
            if (woken.wait_until(hold, next, [this] { return stop.load(); }) || next == until)
                return;
        }
    }

  private:
    std::mutex wait_mutex;
    std::condition_variable woken;
};

}  // namespace detail

namespace {

std::atomic<std::int64_t> back_off_first_ms{50};
std::atomic<std::int64_t> back_off_longest_ms{1000};

}  // namespace

bool Run::stop_requested() const {
    return state_->stop.load();
}

void Run::post(std::function<void()> task) const {
    worker_.enqueue({state_->id, false, 0, std::move(task), false, last_round_});
}

void Run::post_result(std::function<void()> task) const {
    worker_.enqueue({state_->id, true, round_epoch_, std::move(task), false, last_round_});
}

void set_back_off(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    back_off_first_ms = first.count();
    back_off_longest_ms = longest.count();
}

Worker::Worker() : mailbox_(std::make_unique<detail::Mailbox>(*this)) {}

Worker::~Worker() {
    if (current_) current_->request_stop();
    pending_.reset();
    if (thread_.joinable()) thread_.join();
    // Wake-ups still on their way die with the mailbox; the tasks behind them are dropped.
    mailbox_.reset();
}

void Worker::start(Loop loop) {
    // A run still finishing ends after its round, with its last round.
    if (current_) current_->request_stop();
    current_ = std::make_shared<detail::RunState>(++last_id_);
    if (thread_.joinable()) {
        // The old thread posts its end; the new run is launched from there.
        pending_ = std::make_unique<Loop>(std::move(loop));
        return;
    }
    launch(std::move(loop));
}

void Worker::stop() {
    if (current_) current_->request_stop();
    if (pending_) {  // never began: nothing of it is left
        pending_.reset();
        current_.reset();
    }
}

bool Worker::active() const {
    return thread_.joinable() || pending_ != nullptr;
}

void Worker::rebuilt() {
    epoch_.fetch_add(1);
}

void Worker::launch(Loop loop) {
    try {
        thread_ = std::thread(&Worker::body, this, loop, current_);
    } catch (const std::system_error&) {
        console::print_read_failure();
        current_.reset();
        if (loop.on_failure) loop.on_failure();
        if (loop.ended) loop.ended();
    }
}

void Worker::body(Loop loop, std::shared_ptr<detail::RunState> state) {
    Run run(*this, state);
    int failed_rounds = 0;  // in a row, each with every read failed
    try {
        const auto last_round = [&](std::unique_lock<std::mutex>& hold) {
            if (!loop.last_round) return;
            if (!hold.owns_lock()) hold.lock();
            run.round_epoch_ = epoch_.load();
            run.last_round_ = true;
            loop.last_round(run);
        };
        for (;;) {
            std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
            if (run.stop_requested()) {
                last_round(hold);
                break;
            }
            if (loop.before_lock && !loop.before_lock(run)) break;
            hold.lock();
            if (run.stop_requested()) {
                last_round(hold);
                break;
            }
            run.round_epoch_ = epoch_.load();
            run.back_off_ = false;
            if (!loop.round(run)) break;
            hold.unlock();
            if (!run.back_off_) {
                failed_rounds = 0;
                continue;
            }
            const std::int64_t first = back_off_first_ms, longest = back_off_longest_ms;
            const std::int64_t wait = std::min(longest, first << std::min(failed_rounds, 20));
            ++failed_rounds;
            state->wait(std::chrono::milliseconds(wait), loop.cut_back_off);
        }
    } catch (...) {
        console::print_read_failure();
        run.last_round_ = false;  // a later start's run is not this failure's to stop
        if (loop.on_failure) run.post(std::move(loop.on_failure));
    }
    enqueue({state->id, false, 0, std::move(loop.ended), true, true});
}

void Worker::enqueue(Task task) {
    bool wake;
    {
        std::lock_guard<std::mutex> hold(queue_mutex_);
        wake = queue_.empty();
        queue_.push_back(std::move(task));
    }
    // One wake-up per batch: the GUI thread takes every task queued by the time it drains.
    if (wake) QMetaObject::invokeMethod(mailbox_.get(), "drain", Qt::QueuedConnection);
}

void Worker::drain() {
    // A task may open a modal dialog whose event loop delivers the next wake-up: the outer
    // drain keeps the order and goes on when the dialog returns.
    if (draining_) return;
    draining_ = true;
    const QPointer<detail::Mailbox> alive(mailbox_.get());
    // Only the tasks queued by now: a round that posts as fast as they are applied must not
    // keep the GUI thread here. What comes meanwhile waits for the next turn of the event loop.
    std::size_t batch;
    {
        std::lock_guard<std::mutex> hold(queue_mutex_);
        batch = queue_.size();
    }
    for (; batch > 0; --batch) {
        Task task;
        {
            std::lock_guard<std::mutex> hold(queue_mutex_);
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        apply(task);
        if (alive.isNull()) return;  // a task ended the worker's owner
    }
    draining_ = false;
    bool more;
    {
        std::lock_guard<std::mutex> hold(queue_mutex_);
        more = !queue_.empty();
    }
    // Tasks queued behind a non-empty queue brought no wake-up of their own.
    if (more) QMetaObject::invokeMethod(mailbox_.get(), "drain", Qt::QueuedConnection);
}

void Worker::apply(Task& task) {
    if (task.thread_ended) {
        if (thread_.joinable()) thread_.join();  // its last act was this post: no wait
        if (current_ && current_->id == task.run_id) current_.reset();
        if (task.fn) task.fn();
        if (pending_) {
            Loop loop = std::move(*pending_);
            pending_.reset();
            launch(std::move(loop));
        }
        return;
    }
    const bool replaced = !current_ || current_->id != task.run_id;
    if (replaced && !task.outlives_run) return;                 // replaced by a later start
    if (task.is_result && task.epoch != epoch_.load()) return;  // its area was rebuilt
    task.fn();
}

Worker::Loop tab_poll(int tab, std::function<void()> stop, std::function<bool(Run&)> round,
                      std::function<bool()> stopping) {
    return {
        .before_lock =
            [tab, stop](Run& run) {
                if (config::tab_num == tab) return true;
                run.post(stop);
                return false;
            },
        .round = std::move(round),
        // Nothing reads any more: say so with the buttons rather than look busy.
        .on_failure = std::move(stop),
        .cut_back_off =
            [tab, stopping = std::move(stopping)] {
                return config::tab_num != tab || (stopping && stopping());
            },
    };
}

Worker::Loop tab_run(TabRun r) {
    auto here = [tab = r.tab, on_sub_tab = std::move(r.on_sub_tab)] {
        return config::tab_num == tab && (!on_sub_tab || on_sub_tab());
    };
    return {
        .round =
            [here, stop = r.stop, round = std::move(r.round),
             abandon = std::move(r.abandon)](Run& run) {
                if (main_state::return_code != 0) {  // disconnected: nothing goes out
                    run.post(stop);
                    return false;
                }
                if (!here()) {
                    if (abandon) abandon(run);
                    run.post(stop);
                    return false;
                }
                try {
                    return round(run);
                } catch (...) {
                    // The failure is reported as it is; a second one while undoing is not.
                    if (abandon) {
                        try {
                            abandon(run);
                        } catch (...) {  // NOLINT(bugprone-empty-catch)
                        }
                    }
                    throw;
                }
            },
        .on_failure = std::move(r.stop),
        .last_round = std::move(r.last_round),
        .ended = std::move(r.ended),
        .cut_back_off = [here] { return !here(); },
    };
}

}  // namespace worker
