#include "worker.h"

#include <QPointer>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "config.h"

namespace worker {

namespace detail {

struct RunState {
    explicit RunState(std::uint64_t run_id) : id(run_id) {}
    const std::uint64_t id;
    std::atomic<bool> stop{false};
};

}  // namespace detail

namespace {

void print_read_failure() {
    std::fputs("Ошибка чтения\n", stdout);
    std::fflush(stdout);
}

}  // namespace

bool Run::stop_requested() const {
    return state_->stop.load();
}

void Run::post(std::function<void()> task) const {
    worker_.enqueue({state_->id, false, 0, std::move(task), false});
}

void Run::post_result(std::function<void()> task) const {
    worker_.enqueue({state_->id, true, round_epoch_, std::move(task), false});
}

Worker::Worker() : mailbox_(std::make_unique<detail::Mailbox>(*this)) {}

Worker::~Worker() {
    if (current_) current_->stop = true;
    pending_.reset();
    if (thread_.joinable()) thread_.join();
    // Wake-ups still on their way die with the mailbox; the tasks behind them are dropped.
    mailbox_.reset();
}

void Worker::start(Loop loop) {
    if (current_) current_->stop = true;  // a run still finishing ends after its round
    current_ = std::make_shared<detail::RunState>(++last_id_);
    if (thread_.joinable()) {
        // The old thread posts its end; the new run is launched from there.
        pending_ = std::make_unique<Loop>(std::move(loop));
        return;
    }
    launch(std::move(loop));
}

void Worker::stop() {
    if (current_) current_->stop = true;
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
        print_read_failure();
        current_.reset();
        if (loop.on_failure) loop.on_failure();
    }
}

void Worker::body(Loop loop, std::shared_ptr<detail::RunState> state) {
    Run run(*this, state);
    try {
        for (;;) {
            if (loop.before_lock && !loop.before_lock(run)) break;
            std::unique_lock<std::mutex> hold(lock_);
            if (run.stop_requested()) break;
            run.round_epoch_ = epoch_.load();
            if (!loop.round(run)) break;
        }
    } catch (...) {
        print_read_failure();
        if (loop.on_failure) run.post(std::move(loop.on_failure));
    }
    enqueue({state->id, false, 0, {}, true});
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
    for (;;) {
        Task task;
        {
            std::lock_guard<std::mutex> hold(queue_mutex_);
            if (queue_.empty()) break;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        apply(task);
        if (alive.isNull()) return;  // a task ended the worker's owner
    }
    draining_ = false;
}

void Worker::apply(Task& task) {
    if (task.thread_ended) {
        if (thread_.joinable()) thread_.join();  // its last act was this post: no wait
        if (current_ && current_->id == task.run_id) current_.reset();
        if (pending_) {
            Loop loop = std::move(*pending_);
            pending_.reset();
            launch(std::move(loop));
        }
        return;
    }
    if (!current_ || current_->id != task.run_id) return;       // replaced by a later start
    if (task.is_result && task.epoch != epoch_.load()) return;  // its area was rebuilt
    task.fn();
}

Worker::Loop tab_poll(int tab, std::function<void()> stop, std::function<bool(Run&)> round) {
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
    };
}

}  // namespace worker
