// What the window keeps and the layers below it read: the state of the connection and the
// time zone of date texts. The window writes them; tabs, workers and the clock read them.
#pragma once

#include <QTimeZone>
#include <atomic>

namespace main_state {

// Result of the last build_server of the connection tab: -1 at start and after every
// disconnect, 0 while connected (and after an attempt whose port opened but whose meter did
// not answer). The clock operations refuse unless it is 0.
extern std::atomic<int> return_code;
// Date texts are converted to and from seconds in UTC, with no zone or daylight-saving shift.
extern const QTimeZone utc_timezone;

}  // namespace main_state
