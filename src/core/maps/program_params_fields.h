// The connection tab's fields: the settings a connect takes, by their labels. The tab shows them
// and the report lists the settings of the connection under the same labels.
#pragma once

#include <QString>
#include <array>
#include <cstddef>

namespace program_params {

// The connection settings, in the order they stand in the tab.
enum class P : std::size_t { address, port, rate, byte_timeout, response_wait, attempts };

inline constexpr std::array<const char*, 6> labels{"Адрес прибора",          "COM-порт",
                                                   "Скорость обмена, бит/с", "Байтовый таймаут, с",
                                                   "Ожидание ответа, с",     "Количество повторов"};

inline QString label(P id) {
    return QString::fromUtf8(labels.at(static_cast<std::size_t>(id)));
}

}  // namespace program_params
