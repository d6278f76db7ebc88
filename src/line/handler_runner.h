// The GUI thread's link calls wait on a thread of their own.
//
// A button handler stays one plain function on the GUI thread: it converts its texts, then
// reads and writes through `registers` in the order its tab needs, and shows what comes back.
// Each link call it makes is handed to the runner's thread; meanwhile the GUI thread runs an
// event loop that repaints the window, shows a wait cursor and lets no input through but Esc
// (and what a modal dialog of a worker needs). So the window never freezes on a silent line,
// the handler's results are applied in its own order, and no second handler can start: input
// cannot reach a button while one waits.
//
// Esc ends the handler after the transaction under way: once it has completed, the call that
// waited for it throws wire::Cancelled (its result is dropped), which dialogs::read_action and
// write_action take without an error box.
// Closing the window ends the wait: the acts of `at_close` get at most half a second, then the
// link's waits are woken through `set_abort`, and every later call of the GUI thread throws
// wire::Cancelled without touching the line.
//
// Objects given to deleteLater (a panel the handler replaced) are not deleted inside a wait:
// they go once the handler's last wait is over, as if no wait had run inside the handler.
//
// Workers call the link directly: only GUI-thread calls are handed over.
#pragma once

#include <chrono>
#include <functional>

class QObject;
class QWidget;

namespace runner {

// Routes the GUI thread's link calls through the runner, with the link's abort_waits to end
// them when the window closes (the main window does it once).
void install();

// A timed step of a handler (the pause before a dosing command, between two writes): the
// window stays alive and takes no input but Esc, which ends the handler (wire::Cancelled).
void pause(std::chrono::milliseconds length);
// Tests shorten every pause to `length × factor`.
void set_pause_factor(double factor);

// True while the GUI thread waits for a link call or a pause.
bool busy();

// The widgets of `window` keep their input while the GUI thread waits, Esc aside (it still
// ends the handler). Only for a window that never calls the link and never starts a handler:
// the line journal, which the engineer scrolls and pauses during a long retry. GUI thread.
void exempt_from_gate(QWidget* window);

// What must still reach the meter when the window closes (the 0 that switches off a running
// procedure). On the close, before the link's waits are ended, each act whose `owner` is still
// there runs once on the GUI thread, with no event loop and no input. The link calls it makes
// go to the runner's thread in turn with the one under way there, and all acts together wait
// at most half a second for the line: once that is spent the link's waits are ended, and the
// acts' calls come back failed (-1) at once. GUI thread.
void at_close(QObject* owner, std::function<void()> act);

// The disconnect's end of the line, from the GUI thread without waiting for it: the link's
// waits are ended as at the window's close (a worker's transaction under way comes back failed
// at once, and no call reaches the line again until the next connect), then the port closes.
// The worker whose call was cut short ends after it, sending nothing more. What must still
// reach the meter (the 0 that switches off a running procedure) goes out before, through the
// runner, as any handler's call.
void close_link();

// Called when the window closes: the acts of at_close run, then `abort` (the link's way to end
// its waits at once), and the GUI thread's link calls fail from now on with wire::Cancelled.
void set_abort(void (*abort)());
void shut_down();
// For tests: calls go out again (after shut_down).
void reopen();

}  // namespace runner
