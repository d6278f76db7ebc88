// Every link transaction of the monitor passes through here. The window installs a runner
// that lets the GUI thread's transactions wait on a thread of their own while the window
// repaints (handler_runner.h); workers and tests without a runner call the link directly.
#pragma once

#include <exception>
#include <functional>

namespace wire {

// The engineer ended the handler (Esc), or the window is closing: the transaction under way
// completed or was cut short, and nothing more goes out for this handler.
class Cancelled : public std::exception {
  public:
    enum class Cause { escape, closing };
    explicit Cancelled(Cause cause) : cause_(cause) {}
    const char* what() const noexcept override { return "handler cancelled"; }
    Cause cause() const { return cause_; }

  private:
    Cause cause_;
};

// Where a handler may be ended (Esc, the window closing) with Cancelled: inside a scope that
// takes it (dialogs' read_action and write_action). Outside one a call is never cut short by
// Esc, and once the window is closing it fails (-1) instead of throwing, so no exception can
// reach the toolkit's event dispatch.
class CancellableScope {
  public:
    CancellableScope();
    ~CancellableScope();
    CancellableScope(const CancellableScope&) = delete;
    CancellableScope& operator=(const CancellableScope&) = delete;
};
// True inside a CancellableScope of the calling thread.
bool cancellable();
// Counts the outermost scopes entered on the calling thread: an Esc belongs to one of them.
unsigned scope_generation();

using Transaction = std::function<int()>;
using Runner = int (*)(const Transaction&);

// Runs one link call and returns its result; may throw Cancelled.
int call(const Transaction& transaction);

// The runner for every later call (any thread may call); nullptr: calls run where they are made.
void install(Runner runner);

}  // namespace wire
