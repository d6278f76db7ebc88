/*
 * Sends link calls through one process-wide runner; scope depth and generation are per thread.
 */
#include "wire.h"

#include <atomic>

namespace wire {

namespace {
std::atomic<Runner> installed{nullptr};
thread_local int scopes = 0;
thread_local unsigned generation = 0;
}  // namespace

CancellableScope::CancellableScope() {
    // Only the step from 0 to 1 counts, so nested scopes share a generation.
    if (scopes++ == 0) ++generation;
}

CancellableScope::~CancellableScope() {
    --scopes;
}

bool cancellable() {
    return scopes > 0;
}

unsigned scope_generation() {
    return generation;
}

int call(const Transaction& transaction) {
    // Loaded once, so a concurrent install(nullptr) cannot null it between test and call.
    if (const Runner runner = installed.load()) return runner(transaction);
    return transaction();
}

void install(Runner runner) {
    installed = runner;
}

}  // namespace wire
