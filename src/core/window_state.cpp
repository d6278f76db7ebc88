#include "window_state.h"

namespace main_window {

std::atomic<int> return_code{-1};
const QTimeZone utc_timezone = QTimeZone::utc();

}  // namespace main_window
