#include "config.h"

namespace config {

// main() loads the link library and stores its table here before any tab exists.
std::atomic<const device_link::LinkTable*> c_program{nullptr};

std::atomic<int> tab_num{0};
std::atomic<int> number_channel{0};
std::atomic<int> number_of_retries{1};
std::atomic<int> device_num{1};
std::atomic<int> configuration_device{0};
std::atomic<int> configuration_dev{0};

std::atomic<int> flag_cont1{0};
std::atomic<int> flag_exit1{0};
std::atomic<int> flag_exit2{0};
std::atomic<int> flag_doser{0};
std::atomic<int> flag_change_doser{0};
std::atomic<int> flag_doser_read{0};
std::atomic<int> flag_stop_read{0};
std::atomic<int> flag_stop_callibration{0};
std::atomic<int> flag_stop_sensor{0};
std::atomic<int> flag_stop_delay{0};
std::atomic<int> callibration_channel{0};

}  // namespace config
