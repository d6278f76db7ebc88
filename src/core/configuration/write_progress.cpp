/*
 * Counts how many writes of a run were taken and, when an exception ends the run early, reports
 * what was left. Each thread keeps its innermost Watch and Sequence in thread-local pointers, and
 * each object restores the outer one on destruction, so they must nest by scope.
 */
#include "write_progress.h"

#include <exception>
#include <utility>

namespace write_progress {

namespace {
thread_local Watch* watching = nullptr;
thread_local Sequence* open_sequence = nullptr;
std::atomic<InterruptedListener> interrupted_listener{nullptr};
}  // namespace

void on_interrupted(InterruptedListener listener) {
    interrupted_listener = listener;
}

Watch::Watch() : outer_(std::exchange(watching, this)) {}

Watch::~Watch() {
    watching = outer_;
}

Sequence::Sequence(QStringList fields)
    : fields_(std::move(fields)),
      planned_(fields_.size()),
      exceptions_(std::uncaught_exceptions()),
      outer_(std::exchange(open_sequence, this)) {}

Sequence::~Sequence() {
    // Restored before the early return below, so every exit leaves the outer sequence open.
    open_sequence = outer_;
    // Left by an exception: the innermost run that was cut is the one to tell about.
    const bool unwinding = std::uncaught_exceptions() > exceptions_;
    if (unwinding && written_.load() < planned_) {
        if (const InterruptedListener listener = interrupted_listener.load()) {
            std::vector<std::string> unsent;
            for (qsizetype i = written_.load(); i < planned_; ++i)
                unsent.push_back(fields_[i].toStdString());
            listener(unsent);
        }
    }
    // Inner sequences unwind first, so a cut already recorded is kept.
    if (!unwinding || watching == nullptr || watching->cut_) return;
    const qsizetype written = written_.load();
    // With 2 of 5 written, the field is fields_[1], the last one taken.
    if (written > 0 && written < planned_)
        watching->cut_ = Cut{written, planned_, fields_[written - 1]};
}

void Sequence::taken() {
    // One transaction runs at a time: no two threads count for one run at once.
    if (written_.load() < planned_) ++written_;
}

wire::Transaction counted(wire::Transaction write) {
    // Looked up here, not inside the lambda, because the transaction may run on another thread,
    // whose open_sequence is its own.
    Sequence* const run = open_sequence;
    if (run == nullptr) return write;
    return [run, write = std::move(write)] {
        const int result = write();
        if (result == 0) run->taken();
        return result;
    };
}

}  // namespace write_progress
