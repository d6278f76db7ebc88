#include "handler_runner.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "config.h"
#include "device_link.h"
#include "device_name.h"
#include "wire.h"

namespace runner {

namespace {

// What the acts of at_close may wait for the line, all together.
constexpr std::chrono::milliseconds closing_budget{500};

// One link call handed to the runner's thread.
struct Job {
    wire::Transaction transaction;
    int result = -1;
    bool done = false;  // under the runner's mutex
};

// Swallows input while the GUI thread waits, except Esc, which asks the handler to end.
// A modal dialog (one a worker posted) keeps its input: Qt keeps it from the window anyway.
class InputGate : public QObject {
  public:
    bool eventFilter(QObject* receiver, QEvent* event) override;
    std::atomic<bool> escape{false};
    unsigned escape_generation = 0;
    std::function<void()> on_escape;
    std::vector<QPointer<QObject>> held;    // deletions put off until the wait is over
    std::vector<QPointer<QWidget>> exempt;  // windows whose input passes (exempt_from_gate)

    // Input for an exempt window: to one of its widgets, or to its native window first.
    bool for_exempt(QObject* receiver) const {
        const auto* widget = qobject_cast<const QWidget*>(receiver);
        const auto* native = widget == nullptr ? qobject_cast<const QWindow*>(receiver) : nullptr;
        if (widget == nullptr && native == nullptr) return false;
        for (const QPointer<QWidget>& w : exempt) {
            if (w.isNull()) continue;
            if (widget != nullptr ? widget->window() == w.data() : w->windowHandle() == native)
                return true;
        }
        return false;
    }
};

bool is_input(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::InputMethod:
            return true;
        default:
            return false;
    }
}

bool InputGate::eventFilter(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::DeferredDelete) {
        // A panel the handler replaced goes once the handler is over, not inside its wait:
        // the handler may run inside a signal of that very panel.
        held.emplace_back(receiver);
        return true;
    }
    if (!is_input(event->type())) return QObject::eventFilter(receiver, event);
    if (QApplication::activeModalWidget() != nullptr) return false;
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Esc ends the handler it was pressed in; outside one it only cuts a pause short.
        escape_generation = wire::scope_generation();
        escape = true;
        if (on_escape) on_escape();  // a pause ends at once; a transaction runs to its end
        return true;
    }
    // A window that never calls the link cannot start a second handler or touch the line.
    return !for_exempt(receiver);
}

class Runner {
  public:
    Runner() {
        gate_.on_escape = [this] { wake(); };
    }
    ~Runner();
    int call(const wire::Transaction& transaction);
    void pause(std::chrono::milliseconds length);
    bool busy() const { return !waits_.empty(); }
    // GUI thread, with the application up: where finished jobs send their wake-up.
    void prepare() {
        if (waker_ == nullptr && qApp != nullptr) waker_ = new QObject(qApp);
    }
    void shut_down();
    void reopen() { closing_ = false; }
    void at_close(QObject* owner, std::function<void()> act) {
        std::erase_if(closing_acts_, [](const ClosingAct& a) { return a.owner.isNull(); });
        closing_acts_.push_back({owner, std::move(act)});
    }
    void exempt(QWidget* window) {
        std::erase_if(gate_.exempt, [](const QPointer<QWidget>& w) { return w.isNull(); });
        gate_.exempt.emplace_back(window);
    }
    // The window is closing, or Esc was pressed in the waits of a handler that can be ended.
    // An Esc pressed in an earlier handler ends nothing of this one.
    void forget_stale_escape() {
        if (gate_.escape_generation != wire::scope_generation()) gate_.escape = false;
    }
    bool ended() const {
        return closing_ || (gate_.escape && wire::cancellable() &&
                            gate_.escape_generation == wire::scope_generation());
    }
    // What ends the handler once ended() holds: the window closing outweighs an Esc.
    wire::Cancelled cancelled() const {
        return wire::Cancelled(closing_ ? wire::Cancelled::Cause::closing
                                        : wire::Cancelled::Cause::escape);
    }

    std::atomic<double> pause_factor{1.0};
    std::atomic<void (*)()> abort{nullptr};

  private:
    struct Wait {
        QEventLoop* loop;
        std::function<bool()> over;
    };
    struct ClosingAct {
        QPointer<QObject> owner;
        std::function<void()> act;
    };

    // Runs the event loop until `over` holds; false when the loop was ended from outside
    // (the application is quitting) first.
    bool wait_until(const std::function<bool()>& over);
    void wake();  // GUI thread: ends every wait whose condition holds
    void begin_wait();
    void end_wait();
    void serve();  // the runner's thread
    bool on_gui_thread() const;
    std::shared_ptr<Job> submit(const wire::Transaction& transaction);
    void run_closing_acts();
    int call_while_closing(const wire::Transaction& transaction);

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::deque<std::shared_ptr<Job>> jobs_;
    std::thread thread_;
    bool stop_ = false;

    // GUI thread only.
    std::vector<Wait*> waits_;
    InputGate gate_;
    bool cursor_set_ = false;
    bool closing_ = false;
    std::vector<ClosingAct> closing_acts_;
    bool in_closing_acts_ = false;
    std::chrono::steady_clock::time_point closing_deadline_;
    QObject* waker_ = nullptr;  // set once, on the GUI thread, before the first job
};

Runner& the_runner() {
    static Runner runner;
    return runner;
}

Runner::~Runner() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool Runner::on_gui_thread() const {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread() &&
           qobject_cast<const QApplication*>(app) != nullptr;
}

void Runner::serve() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        int result = -1;
        try {
            result = job->transaction();
        } catch (...) {
            // A call that throws fails like one the meter never answered; this thread goes on.
        }
        {
            std::lock_guard lock(mutex_);
            job->result = result;
            job->done = true;
            finished_.notify_all();
            if (waker_)
                QMetaObject::invokeMethod(
                    waker_, [] { the_runner().wake(); }, Qt::QueuedConnection);
        }
    }
}

void Runner::wake() {
    for (Wait* w : waits_) {
        if (w->over()) w->loop->quit();
    }
}

void Runner::begin_wait() {
    if (waits_.empty()) qApp->installEventFilter(&gate_);
    if (!cursor_set_) {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        cursor_set_ = true;
    }
}

void Runner::end_wait() {
    if (!waits_.empty()) return;
    qApp->removeEventFilter(&gate_);
    for (const QPointer<QObject>& object : std::exchange(gate_.held, {}))
        if (object) object->deleteLater();
    // The wait cursor and an Esc stay for the rest of the handler; both go once the GUI
    // thread is back in its own loop (a wait of the handler would be in waits_ then).
    QTimer::singleShot(0, qApp, [] {
        Runner& r = the_runner();
        if (!r.waits_.empty()) return;
        r.gate_.escape = false;
        if (r.cursor_set_) {
            QApplication::restoreOverrideCursor();
            r.cursor_set_ = false;
        }
    });
}

bool Runner::wait_until(const std::function<bool()>& over) {
    QEventLoop loop;
    Wait wait{&loop, over};
    begin_wait();
    waits_.push_back(&wait);
    bool ended_outside = false;
    while (!over()) {
        loop.exec();
        if (!over()) {
            ended_outside = true;  // QCoreApplication::exit ends every loop: the window closed
            break;
        }
    }
    std::erase(waits_, &wait);
    end_wait();
    return !ended_outside;
}

std::shared_ptr<Job> Runner::submit(const wire::Transaction& transaction) {
    auto job = std::make_shared<Job>();
    job->transaction = transaction;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
        jobs_.push_back(job);
    }
    work_.notify_one();
    return job;
}

int Runner::call(const wire::Transaction& transaction) {
    if (!on_gui_thread() || waker_ == nullptr) return transaction();
    if (in_closing_acts_) return call_while_closing(transaction);
    forget_stale_escape();
    if (ended()) {
        if (wire::cancellable()) throw cancelled();
        return -1;  // outside a handler's scope: a failure, as a link with no connection gives
    }

    const std::shared_ptr<Job> job = submit(transaction);
    const auto done = [this, job] {
        std::lock_guard lock(mutex_);
        return job->done;
    };
    if (!wait_until(done)) {
        // The application is quitting: end the link's wait and let the call come back (it
        // writes into the handler's buffer), then end the handler.
        shut_down();
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&job] { return job->done; });
        if (wire::cancellable()) throw cancelled();
        return -1;
    }
    if (ended() && wire::cancellable()) throw cancelled();
    std::lock_guard lock(mutex_);
    return job->result;
}

void Runner::pause(std::chrono::milliseconds length) {
    if (!on_gui_thread()) {
        std::this_thread::sleep_for(length * pause_factor.load());
        return;
    }
    forget_stale_escape();
    if (ended()) {
        if (wire::cancellable()) throw cancelled();
        return;
    }
    const auto scaled =
        std::chrono::duration_cast<std::chrono::milliseconds>(length * pause_factor.load());
    bool elapsed = scaled.count() <= 0;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [this, &elapsed] {
        elapsed = true;
        wake();
    });
    if (!elapsed) timer.start(scaled);
    if (!wait_until([this, &elapsed] { return elapsed || closing_ || gate_.escape; })) shut_down();
    if (ended() && wire::cancellable()) throw cancelled();
}

void Runner::shut_down() {
    if (!closing_) {
        closing_ = true;
        run_closing_acts();
    }
    if (void (*a)() = abort.load()) a();
}

void Runner::run_closing_acts() {
    closing_deadline_ = std::chrono::steady_clock::now() + closing_budget;
    in_closing_acts_ = true;
    // A copy: an act may delete an owner, whose entry goes with the next at_close.
    const std::vector<ClosingAct> acts = closing_acts_;
    for (const ClosingAct& a : acts)
        if (!a.owner.isNull()) a.act();
    in_closing_acts_ = false;
}

// The application is quitting: no event loop runs any more, so the GUI thread waits here, for
// what is left of the closing budget. Then the link's waits end, the call under way on the
// runner's thread comes back, and this one fails at once after it.
int Runner::call_while_closing(const wire::Transaction& transaction) {
    const std::shared_ptr<Job> job = submit(transaction);
    std::unique_lock lock(mutex_);
    if (!finished_.wait_until(lock, closing_deadline_, [&job] { return job->done; })) {
        lock.unlock();
        if (void (*a)() = abort.load()) a();
        lock.lock();
        finished_.wait(lock, [&job] { return job->done; });
    }
    return job->result;
}

int run_call(const wire::Transaction& transaction) {
    return the_runner().call(transaction);
}

}  // namespace

void install() {
    the_runner().prepare();
    wire::install(&run_call);
    // The link ends its waits at once when the window closes in the middle of one.
    set_abort([] {
        const device_link::LinkTable* link = config::c_program.load();
        if (link != nullptr && link->abort_waits != nullptr) link->abort_waits();
        device_name::abort_waits();
    });
}

// The link lets go of its lock as soon as the call under way has seen its wait end, so the
// close takes it at once; a link without abort_waits closes after that call, as before.
void close_link() {
    const device_link::LinkTable* link = config::c_program.load();
    if (link == nullptr) return;
    if (link->abort_waits != nullptr) link->abort_waits();
    link->close_connection();
}

void pause(std::chrono::milliseconds length) {
    the_runner().pause(length);
}

void set_pause_factor(double factor) {
    the_runner().pause_factor = factor;
}

bool busy() {
    return the_runner().busy();
}

void exempt_from_gate(QWidget* window) {
    the_runner().exempt(window);
}

void at_close(QObject* owner, std::function<void()> act) {
    the_runner().at_close(owner, std::move(act));
}

void set_abort(void (*abort)()) {
    the_runner().abort = abort;
}

void shut_down() {
    the_runner().shut_down();
}

void reopen() {
    device_name::resume();
    the_runner().reopen();
}

}  // namespace runner
