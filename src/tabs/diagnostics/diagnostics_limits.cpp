#include "diagnostics_limits.h"

#include <mutex>

namespace health {

namespace {

struct Kept {
    std::mutex mutex;
    diagnostics::Limits limits;
};

Kept& kept() {
    static Kept k;
    return k;
}

}  // namespace

// Kept in memory for the program's run: a new tab starts from what the last one set.
diagnostics::Limits kept_limits() {
    Kept& k = kept();
    const std::lock_guard lock(k.mutex);
    return k.limits;
}

void keep_limits(const diagnostics::Limits& limits) {
    Kept& k = kept();
    const std::lock_guard lock(k.mutex);
    k.limits = limits;
}

}  // namespace health
