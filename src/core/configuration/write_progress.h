// How far a handler's run of writes got. A handler that sends several registers in a row
// opens a Sequence over them, naming the field of each write in the order they go out; every
// write the meter takes moves the sequence on by one (registers' writes and the clock's writes
// go out through `counted`). When Esc ends the handler partway, the Watch around it
// (dialogs::write_action) knows how many of the run's writes were taken and which field went
// last, so the engineer can be told what the meter now holds.
//
// A write counts where its transaction ends, on whichever thread runs it: Esc ends a handler
// at the very call whose transaction was under way, and that write may well have been taken.
// Sequences and watches belong to the thread that opens them: a worker's writes never move a
// handler's sequence on.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "wire.h"

namespace write_progress {

// Told the fields of a run that never went out because the run was ended (Esc, or a write
// the meter never took before them), when its sequence unwinds; nullptr: nobody.
using InterruptedListener = void (*)(const std::vector<std::string>& fields);
void on_interrupted(InterruptedListener listener);

// A run of writes that stopped before its end with at least one write taken.
struct Cut {
    qsizetype written;  // writes the meter took
    qsizetype planned;  // writes the run was to send
    QString field;      // the field of the last write taken, as its row shows it
    bool operator==(const Cut&) const = default;
};

// Opened around one handler; the sequence the handler was in when an exception left it is
// kept here once the sequence has unwound.
class Watch {
  public:
    Watch();
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // The run an exception cut short, when it had sent some of its writes but not all.
    std::optional<Cut> cut() const { return cut_; }

  private:
    friend class Sequence;
    Watch* outer_;
    std::optional<Cut> cut_;
};

// The writes from here to the end of the scope, one field each, in order. A sequence opened
// inside another stands for its own writes only.
class Sequence {
  public:
    explicit Sequence(QStringList fields);
    ~Sequence();
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    // One more write taken; any thread (the one the transaction runs on). Writes beyond the
    // fields named are no part of the run.
    void taken();

  private:
    const QStringList fields_;
    const qsizetype planned_;
    std::atomic<qsizetype> written_{0};
    const int exceptions_;  // in flight when the sequence opened
    Sequence* const outer_;
};

// A write transaction that, when the meter takes it, counts for the sequence open on the
// calling thread (if any).
wire::Transaction counted(wire::Transaction write);

}  // namespace write_progress
