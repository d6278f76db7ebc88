// The ten tabs of the main notebook by their place in it, left to right. The main window
// adds them in this order; config::tab_num holds the place of the selected one, and the tabs
// and their workers compare it with their own.
#pragma once

#include <cstddef>

namespace tab_index {

enum Tab : int {
    connection,       // "Параметры программы"
    periphery,        // "Периферия"
    dosing,           // "Дозатор"
    archives,         // "Архивы"
    measurements,     // "Измерения"
    status,           // "Состояние"
    calibration,      // "Калибровка"
    parameters,       // "Параметры"
    system_settings,  // "Сист. настр."
    diagnostics,      // "Диагностика"
};
inline constexpr std::size_t count = 10;
static_assert(diagnostics + 1 == count);

// The tabs' titles, by place (UTF-8).
inline constexpr const char* titles[count] = {
    "Параметры программы", "Периферия",  "Дозатор",   "Архивы",       "Измерения",
    "Состояние",           "Калибровка", "Параметры", "Сист. настр.", "Диагностика"};

}  // namespace tab_index
