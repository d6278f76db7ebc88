#include "handler_runner.h"

#include <thread>

namespace runner {

void install() {}
void pause(std::chrono::milliseconds length) {
    std::this_thread::sleep_for(length);
}
void set_pause_factor(double) {}
bool busy() {
    return false;
}
void set_abort(void (*)()) {}
void shut_down() {}
void reopen() {}

}  // namespace runner
