// Counts in words, with the Russian plural form that goes with the number: "1 значение",
// "3 значения", "12 значений", "21 значение".
#pragma once

#include <QString>
#include <cstdint>

namespace plural {

// The three forms of a noun: for 1 (and 21, 31, ...), for 2-4 (22-24, ...), for the rest
// (0, 5-20, 25-30, ...), UTF-8.
struct Forms {
    const char* one;
    const char* few;
    const char* many;
};

// The form that goes with n.
QString word(std::int64_t n, const Forms& forms);
// n and its word: "5 значений".
QString count(std::int64_t n, const Forms& forms);

// The house's nouns.
inline constexpr Forms values{"значение", "значения", "значений"};
inline constexpr Forms pages{"страница", "страницы", "страниц"};
inline constexpr Forms lines{"строка", "строки", "строк"};
inline constexpr Forms records{"запись", "записи", "записей"};
inline constexpr Forms differences{"различие", "различия", "различий"};
inline constexpr Forms meters{"прибор", "прибора", "приборов"};
// After "из": "из 1 пробы", "из 3 проб", "из 21 пробы".
inline constexpr Forms of_probes{"пробы", "проб", "проб"};

}  // namespace plural
