// Counts in words take the plural form of their number.
#include "plural.h"

#include <gtest/gtest.h>

namespace {

TEST(Plural, EachNumberTakesItsForm) {
    const struct {
        std::int64_t n;
        const char* text;
    } cases[] = {
        {0, "0 значений"},     {1, "1 значение"},     {2, "2 значения"},
        {4, "4 значения"},     {5, "5 значений"},     {11, "11 значений"},
        {12, "12 значений"},   {14, "14 значений"},   {21, "21 значение"},
        {22, "22 значения"},   {25, "25 значений"},   {101, "101 значение"},
        {111, "111 значений"}, {233, "233 значения"}, {1000, "1000 значений"},
        {-1, "-1 значение"},
    };
    for (const auto& c : cases) EXPECT_EQ(plural::count(c.n, plural::values), c.text) << c.n;
    EXPECT_EQ(plural::word(3, plural::pages), "страницы");
    // After "из", as an interrupted search counts its probes.
    const struct {
        std::int64_t n;
        const char* text;
    } of[] = {
        {1, "1 пробы"}, {3, "3 проб"}, {12, "12 проб"}, {21, "21 пробы"}, {1000, "1000 проб"}};
    for (const auto& c : of) EXPECT_EQ(plural::count(c.n, plural::of_probes), c.text) << c.n;
}

}  // namespace
