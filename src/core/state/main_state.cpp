#include "main_state.h"

namespace main_state {

std::atomic<int> return_code{-1};
const QTimeZone utc_timezone = QTimeZone::utc();

}  // namespace main_state
