#include "journal_listener.h"

#include <deque>
#include <iterator>
#include <mutex>
#include <utility>

#include "device_link.h"
#include "device_name.h"
#include "gelt_link.h"
#include "meter_connection.h"

namespace journal {
namespace {

// What the link recorded and the window has not taken yet. It lives as long as the process:
// the link may call the listener from any thread up to the very end.
struct Pending {
    std::mutex mutex;
    std::deque<Entry> entries;  // oldest first, at most kCapacity
    Counters counted;           // every entry since the start
};

Pending& pending() {
    static Pending* p = new Pending;
    return *p;
}

// Called by the link on the thread of each transaction, inside the link's lock: copy and go.
void listen(const gelt_journal_entry* e, void* user) {
    auto* p = static_cast<Pending*>(user);
    try {
        Entry entry;
        entry.time_ms = e->time_sec * 1000 + e->time_nsec / 1000000;
        entry.slave = e->slave;
        entry.function = e->function;
        entry.reference = e->reference;
        entry.count = e->count;
        entry.duration_us = e->duration_us;
        entry.result = e->result;
        entry.exception_code = e->exception_code;
        entry.port = meter_connection::last_line_kind();
        if (e->request_length > 0)
            entry.request = QByteArray(reinterpret_cast<const char*>(e->request),
                                       static_cast<qsizetype>(e->request_length));
        if (e->answer_length > 0)
            entry.answer = QByteArray(reinterpret_cast<const char*>(e->answer),
                                      static_cast<qsizetype>(e->answer_length));
        std::lock_guard lock(p->mutex);
        p->counted.add(entry.result, entry.duration_us);
        p->entries.push_back(std::move(entry));
        if (p->entries.size() > kCapacity) p->entries.pop_front();
    } catch (...) {
        // Out of memory: the journal misses a line; the transaction itself is not harmed.
    }
}

}  // namespace

void subscribe(const device_link::LinkTable* link) {
    if (link != nullptr && link->set_journal != nullptr) link->set_journal(&listen, &pending());
    // The device-name request goes out beside the link, on the same line.
    device_name::set_journal(&listen, &pending());
}

std::vector<Entry> take_pending() {
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    std::vector<Entry> taken(std::make_move_iterator(p.entries.begin()),
                             std::make_move_iterator(p.entries.end()));
    p.entries.clear();
    return taken;
}

void drop_pending() {
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    p.entries.clear();
}

Counters counters_since_start() {
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    return p.counted;
}

}  // namespace journal
