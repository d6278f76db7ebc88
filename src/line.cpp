#include "line.h"

#include <atomic>

namespace line {

namespace {
std::atomic<Runner> installed{nullptr};
}  // namespace

int call(const Transaction& transaction) {
    if (const Runner runner = installed.load()) return runner(transaction);
    return transaction();
}

void install(Runner runner) {
    installed = runner;
}

}  // namespace line
