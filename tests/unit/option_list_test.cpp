// Option lists: codes and texts by position, what a shown value leaves, and the probe
// frequency list.
#include "option_list.h"

#include <gtest/gtest.h>

#include <optional>

#include "frequency_list.h"
#include "registers.h"
#include "text_value.h"

using text_value::TextValue;

namespace {
TEST(OptionList, CodesAndTextsByPosition) {
    const option_list::OptionList list{"нет перевода", "стандартный", "пользоват."};
    struct Case {
        std::int64_t code;
        std::optional<QString> text;
    };
    for (const Case& c : {Case{0, "нет перевода"}, Case{2, "пользоват."}, Case{3, std::nullopt},
                          Case{-1, std::nullopt}, Case{65535, std::nullopt}}) {
        EXPECT_EQ(list.text_of(c.code), c.text) << c.code;
    }
    EXPECT_EQ(list.code_of("стандартный"), 1);
    EXPECT_EQ(list.code_of("Стандартный"), std::nullopt);
    EXPECT_EQ(list.code("пользоват."), 2);
    EXPECT_THROW(list.code("error"), registers::ConversionError);
}

TEST(OptionList, ShowLeavesTheChoiceAsItWasOnErrorOrAnUnknownCode) {
    const option_list::OptionList list{"Низкий", "Высокий"};
    TextValue v(QStringLiteral("Высокий"));
    int runs = 0;
    v.react([&] { ++runs; });

    EXPECT_FALSE(list.show(v, registers::Value::error()));
    EXPECT_FALSE(list.show(v, registers::Value::of(2)));
    EXPECT_FALSE(list.show(v, registers::Value::of(std::string("0"))));  // a text is no code
    EXPECT_EQ(v.text(), "Высокий");
    EXPECT_EQ(runs, 0);

    EXPECT_TRUE(list.show(v, registers::Value::of(1)));  // the same text: written, reacted
    EXPECT_TRUE(list.show(v, registers::Value::of(0)));
    EXPECT_EQ(v.text(), "Низкий");
    EXPECT_EQ(runs, 2);
}

TEST(FrequencyList, OptionsRoundHalfUpOnTheDecimalValue) {
    const option_list::OptionList& list = frequency::frequency_list();
    ASSERT_EQ(list.size(), 46);
    const std::vector<std::pair<int, const char*>> cases{
        {0, "0.200 МГц"},  {1, "0.204 МГц"},  {17, "0.303 МГц"}, {18, "0.313 МГц"},
        {30, "0.500 МГц"}, {40, "1.000 МГц"}, {43, "1.429 МГц"}, {45, "2.000 МГц"}};
    for (const auto& [i, text] : cases) EXPECT_EQ(list.texts()[i], QString::fromUtf8(text)) << i;
}

}  // namespace
