// The archive tab's register map, as data.
#pragma once

namespace archives {

// Time of the last write of the hourly, daily, monthly and free-interval archives, seconds
// since 01/01/70 00:00:00 (two input registers).
inline constexpr int time_last_write_date_hour_reg = 332775;
inline constexpr int time_last_write_date_day_reg = 332777;
inline constexpr int time_last_write_date_month_reg = 332779;
inline constexpr int time_last_write_date_free_reg = 332781;
// Archiving period of the free-interval archive: an index into period_archivation.
inline constexpr int period_archivation_reg = 416388;
// Writing 1 clears all archives, all journals.
inline constexpr int clean_archives_reg = 400066;
inline constexpr int clean_journals_reg = 400067;

}  // namespace archives
