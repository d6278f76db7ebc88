// The journal's listener: the link hands each transaction to it on the thread that made it
// (the runner's or a worker's). It only copies it into a pending batch under a mutex and
// returns; the journal window takes the batch on the GUI thread. The listener is installed
// once, at start, so the journal holds what happened before anyone opened it (a failed
// connect, above all).
#pragma once

#include <vector>

#include "journal_entry.h"

namespace device_link {
struct LinkTable;
}

namespace journal {

// Subscribes the journal to the link's transactions (again, harmlessly) when the library has
// the journal, and to the device-name request, which goes out beside the link. GUI thread.
void subscribe(const device_link::LinkTable* link);
// Takes what the link recorded since the last call, oldest first (at most kCapacity: older
// ones are dropped). Any thread.
std::vector<Entry> take_pending();
// Drops what is pending.
void drop_pending();
// What the listener has counted since the program subscribed it: every transaction, also
// those dropped from the pending batch or cleared from the window since. Any thread.
Counters counters_since_start();

}  // namespace journal
