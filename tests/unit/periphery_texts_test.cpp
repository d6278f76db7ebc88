// The texts of the periphery tab's codes and numbers.
#include "periphery_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using periphery::present_current_text;
using periphery::slot_error_text;
using registers::Value;

TEST(PresentCurrent, MilliamperesWithTheDecimalsTheyNeedAtLeastOneAtMostThree) {
    const struct {
        std::uint16_t microamperes;
        const char* text;
    } cases[] = {{0, "0.0"},       {1, "0.001"},     {100, "0.1"},   {125, "0.125"},
                 {500, "0.5"},     {999, "0.999"},   {1010, "1.01"}, {20000, "20.0"},
                 {20050, "20.05"}, {65535, "65.535"}};
    for (const auto& c : cases)
        EXPECT_EQ(present_current_text(c.microamperes), c.text) << c.microamperes;
}

// The error code is a mask: one bit has its own text, several bits make "Есть ошибки".
TEST(SlotErrors, EveryCombinationOfTheFourBitsHasATextAndAnythingElseKeepsTheShownOne) {
    const std::optional<std::string> expected[16] = {
        "Без ошибок",  "F>Fмакс",     "Имп.>Норма",  "Есть ошибки", "Q<Qнп",       "Есть ошибки",
        "Есть ошибки", "Есть ошибки", "Q>Qвп",       "Есть ошибки", "Есть ошибки", "Есть ошибки",
        "Есть ошибки", "Есть ошибки", "Есть ошибки", "Есть ошибки"};
    for (int code = 0; code < 16; ++code)
        EXPECT_EQ(slot_error_text(Value::of(code)), expected[code]) << code;
    for (int code : {16, 17, 24, 255})
        EXPECT_EQ(slot_error_text(Value::of(code)), std::nullopt) << code;
    EXPECT_EQ(slot_error_text(Value::error()), std::nullopt);
}

}  // namespace
