// Shared state of the monitor: written by the GUI thread, read whole by the workers.
#pragma once

#include <atomic>
#include <string>

#include "device_link.h"

namespace config {

// Path of the link library relative to the executable's directory.
inline constexpr const char* so_file = "c_files/main.so";
// Every link operation goes through this table (loaded at start; tests may replace it).
extern std::atomic<const device_link::LinkTable*> c_program;

extern std::atomic<int> tab_num;               // index of the selected main tab
extern std::atomic<int> number_channel;        // channel count read at connect; 0 before
extern std::atomic<int> number_of_retries;     // attempts per register transaction
extern std::atomic<int> device_num;            // slave address of the connected meter
extern std::atomic<int> configuration_device;  // 0 multichannel, 1 multibeam
extern std::atomic<int> configuration_dev;     // detailed configuration 0 to 7

inline constexpr const char* unix_starting_date = "01/01/70 00:00:00";
inline constexpr const char* regex_pattern =
    R"((0[1-9]|[12][0-9]|3[01])\/(0[1-9]|1[0-2])\/([0-9][0-9]) (([01][0-9])|([2][0-3])):([0-5][0-9]):([0-5][0-9]))";
// Daylight-saving modes of the meter by code.
inline constexpr const char* time_modes[] = {"нет перевода", "стандартный", "пользоват."};

// Flags that single tabs keep here (each tab documents its own).
extern std::atomic<int> flag_cont1;
extern std::atomic<int> flag_exit1;
extern std::atomic<int> flag_exit2;
extern std::atomic<int> flag_doser;
extern std::atomic<int> flag_change_doser;
extern std::atomic<int> flag_doser_read;
extern std::atomic<int> flag_stop_read;
extern std::atomic<int> flag_stop_callibration;
extern std::atomic<int> flag_stop_sensor;
extern std::atomic<int> flag_stop_delay;
extern std::atomic<int> callibration_channel;

}  // namespace config
