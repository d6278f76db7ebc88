// Who a meter is: the "same meter" rule as a table of cases, the name without its padding,
// and the file's header, where what the meter did not give is null and stays not read.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "change_log.h"
#include "config_file.h"
#include "meter_config.h"

namespace {

using meter_config::Identity;

// Builds one side of a comparison. A number passed as nullopt counts as not known, and the rest of
// the identity keeps its defaults, so the cases differ only in name and numbers.
Identity meter(const char* name, std::optional<std::int64_t> second,
               std::optional<std::int64_t> primary) {
    Identity id;
    id.device_name = name;
    id.second_computer = second;
    id.primary_computer = primary;
    return id;
}

// Three things decide a pair. A number known on both sides must agree, and two names that are both
// given must agree, even when the numbers match. After that something must still be shared, a name
// or a number: two sides with nothing in common to compare are not the same meter.
TEST(SameMeter, NumbersDecideWhereBothSidesHaveThemAndTheNameOtherwise) {
    const std::nullopt_t none = std::nullopt;
    struct Case {
        const char* what;
        Identity a, b;
        bool same;
    };
    // Numbers are compared position by position, and one missing on either side is passed over.
    // With 90412/none against 1/31876 only the second computer's number is on both sides; 90412 is
    // not 1, so the equal names do not help. With 90412/none against none/31876 nothing can be
    // compared and the name settles it.
    const Case cases[] = {
        {"one name, one pair of numbers", meter("ГЕЛТ-4", 90412, 31876),
         meter("ГЕЛТ-4", 90412, 31876), true},
        {"one name, the second numbers differ", meter("ГЕЛТ-4", 90412, 31876),
         meter("ГЕЛТ-4", 90413, 31876), false},
        {"one name, the primary numbers differ", meter("ГЕЛТ-4", 90412, 31876),
         meter("ГЕЛТ-4", 90412, 31877), false},
        {"one name, a side without numbers", meter("ГЕЛТ-4", 90412, 31876),
         meter("ГЕЛТ-4", none, none), true},
        {"one name, each side one number of its own", meter("ГЕЛТ-4", 90412, none),
         meter("ГЕЛТ-4", none, 31876), true},
        {"one name, the number both have differs", meter("ГЕЛТ-4", 90412, none),
         meter("ГЕЛТ-4", 1, 31876), false},
        {"padding is no difference", meter("ГЕЛТ-4            ", 90412, 31876),
         meter("ГЕЛТ-4", 90412, 31876), true},
        {"two names, one pair of numbers", meter("ГЕЛТ-4", 90412, 31876),
         meter("ГЕЛТ-2", 90412, 31876), false},
        {"two names, no numbers", meter("ГЕЛТ-4", none, none), meter("ГЕЛТ-2", none, none), false},
        {"no name on a side, the numbers agree", meter("", 90412, 31876),
         meter("ГЕЛТ-4", 90412, 31876), true},
        {"no names, no numbers", meter("", none, none), meter("", none, none), false},
        {"a name of blanks, no numbers", meter("   ", none, none), meter("   ", none, none), false},
        {"no name on a side, no number on both", meter("", 90412, none),
         meter("ГЕЛТ-4", none, 31876), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(meter_config::same_meter(c.a, c.b), c.same);
        // Several cases lack a name or a number on one side only, so the swapped call catches a
        // rule that looks for the gap in just its first argument.
        EXPECT_EQ(meter_config::same_meter(c.b, c.a), c.same) << "the rule is symmetric";
    }
}

TEST(SameMeter, TheNameLosesItsPaddingAndTheNumbersReadAsOneText) {
    EXPECT_EQ(meter_config::trimmed_name("ГЕЛТ-4            "), "ГЕЛТ-4");
    // The two written NULs are padding, and the compiler adds a third as terminator. Taking sizeof
    // less one drops only the terminator; a string built from the bare pointer would stop at the
    // first NUL and never carry the padding. The blank inside the name has to survive.
    const char padded[] = " ГЕЛТ 4\0\0";
    EXPECT_EQ(meter_config::trimmed_name(std::string(padded, sizeof padded - 1)), "ГЕЛТ 4");
    EXPECT_EQ(meter_config::trimmed_name("      "), "");
    EXPECT_EQ(meter_config::numbers_text(meter("", 90412, 31876)), "90412/31876");
    // A dash holds the place of a missing number while the other is known, so the position still
    // tells which is which. With both missing the text is empty, not two dashes.
    EXPECT_EQ(meter_config::numbers_text(meter("", std::nullopt, 31876)), "—/31876");
    EXPECT_EQ(meter_config::numbers_text(meter("", std::nullopt, std::nullopt)), "");
}

// The change log tells two meters of one name at one address apart by their numbers, and a
// line without them (an older one) by its name and address alone.
TEST(SameMeter, TheChangeLogsMeterHasItsNumbers) {
    // One entry serves every case: its name and address stay fixed, and only its numbers are
    // replaced in the loop.
    change_log::Entry e;
    e.device_name = "ГЕЛТ-4";
    e.address = 1;
    e.numbers = "90412/31876";
    struct Case {
        change_log::Meter meter;
        const char* numbers;  // of the entry
        bool made_to;
    };
    // An empty text on either side leaves the name and address to decide. A dash skips just its
    // own position: "—/31876" fits "90412/31876" because 31876 agrees, while "—/31877" does not.
    // Equal numbers never make up for another address or name.
    const Case cases[] = {
        {{"ГЕЛТ-4", 1, "90412/31876"}, "90412/31876", true},
        {{"ГЕЛТ-4", 1, "90413/31876"}, "90412/31876", false},
        {{"ГЕЛТ-4", 1, ""}, "90412/31876", true},
        {{"ГЕЛТ-4", 1, "90412/31876"}, "", true},
        {{"ГЕЛТ-4", 1, "—/31876"}, "90412/31876", true},
        {{"ГЕЛТ-4", 1, "—/31877"}, "90412/31876", false},
        {{"ГЕЛТ-4", 2, "90412/31876"}, "90412/31876", false},
        {{"ГЕЛТ-2", 1, "90412/31876"}, "90412/31876", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meter.numbers + " / " + c.numbers);
        e.numbers = c.numbers;
        EXPECT_EQ(change_log::made_to(e, c.meter), c.made_to);
    }
}

TEST(ChangeLogLine, TheNumbersAreTheLastColumnAndAnOlderLineStillReads) {
    change_log::Entry e;
    // The text carries its own offset, so the line comes out with +03:00 whatever time zone the
    // machine runs in.
    e.time =
        QDateTime::fromString(QStringLiteral("2026-12-16T04:20:11.532+03:00"), Qt::ISODateWithMs);
    e.device_name = "ГЕЛТ-4";
    e.address = 1;
    e.place = "Сист. настр.";
    // The comma in the field's name stays as it is, since columns are split at semicolons.
    e.field = "RTS, мс";
    e.ref = 400003;
    e.before = "40";
    e.written = "75";
    e.result = change_log::taken;
    e.numbers = "90412/31876";
    const std::string line = change_log::line_of(e);
    EXPECT_EQ(line,
              "2026-12-16T04:20:11.532+03:00;ГЕЛТ-4;1;Сист. настр.;RTS, мс;400003;40;75;принято;"
              "90412/31876");
    const auto back = change_log::entry_of(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->numbers, "90412/31876");
    EXPECT_EQ(back->result, change_log::taken);

    // Nine columns instead of ten: the result is now the last one and must still be read as the
    // result, and the numbers come back empty, which the match above takes as not known.
    const auto older = change_log::entry_of(
        "2026-12-16T04:20:11.532+03:00;ГЕЛТ-4;1;Сист. настр.;RTS, мс;400003;40;75;принято");
    ASSERT_TRUE(older);
    EXPECT_EQ(older->result, change_log::taken);
    EXPECT_EQ(older->numbers, "");
    // An eleventh column makes the whole line unreadable; the surplus is not dropped silently.
    EXPECT_FALSE(change_log::entry_of(line + ";лишнее"));
}

// The common start of the header tests. Neither number is set, and each test clears the read flags
// it needs.
meter_config::Configuration small_configuration() {
    meter_config::Configuration c;
    c.identity.device_name = "ГЕЛТ-4";
    c.identity.address = 1;
    c.identity.channels = 4;
    c.identity.program = "gelt-monitor 1";
    c.identity.pc_clock = "2026-12-16T04:12:09+03:00";
    return c;
}

// What the meter did not give is null in the header and not read again when the file is
// read back; nothing of it becomes a default's value.
TEST(ConfigurationFileHeader, WhatWasNotReadIsNullAndStaysNotRead) {
    meter_config::Configuration c = small_configuration();
    c.identity.configuration_device_read = false;
    c.identity.configuration_read = false;
    c.identity.second_computer = 90412;
    std::string text = config_file::to_text(c);
    // The closing brace belongs to the match: it pins the two numbers as the last keys of their
    // object, which the cut further down relies on.
    EXPECT_NE(text.find("\"channels\": 4, \"configuration_device\": null, \"configuration\": null, "
                        "\"second_computer\": 90412, \"primary_computer\": null}"),
              std::string::npos)
        << text;
    meter_config::Configuration back = config_file::from_text(text);
    EXPECT_TRUE(back.identity.channels_read);
    EXPECT_EQ(back.identity.channels, 4);
    EXPECT_FALSE(back.identity.configuration_device_read);
    EXPECT_FALSE(back.identity.configuration_read);
    EXPECT_EQ(back.identity.second_computer, 90412);
    EXPECT_EQ(back.identity.primary_computer, std::nullopt);
    // A null that came back as a default value marked as read would be written as that value here,
    // and the texts would differ.
    EXPECT_EQ(config_file::to_text(back), text) << "read back and saved, the file is the same";

    // A file of before the numbers (no keys at all), and a padded name.
    const auto at = text.find(", \"second_computer\"");
    // Cuts from the comma before the first number's key up to, but not including, the closing
    // brace, so both keys go and the object stays well formed.
    text.erase(at, text.find('}', at) - at);
    const std::string name = "\"ГЕЛТ-4\"";
    text.replace(text.find(name), name.size(), "\"ГЕЛТ-4      \"");
    back = config_file::from_text(text);
    EXPECT_EQ(back.identity.second_computer, std::nullopt);
    EXPECT_EQ(back.identity.device_name, "ГЕЛТ-4");

    // A fraction, a string, 2^32 (one more than 32 bits hold), a number far beyond any integer
    // type and a boolean: each must be refused, not rounded, cut or converted.
    for (const char* bad : {"1.5", "\"90412\"", "4294967296", "1e300", "true"}) {
        std::string damaged = config_file::to_text(c);
        // The text is made afresh for each value, so the 90412 to replace is there every time.
        damaged.replace(damaged.find("90412"), 5, bad);
        SCOPED_TRACE(bad);
        EXPECT_THROW(config_file::from_text(damaged), config_file::FileError);
    }
}

// A file whose channel count and device configuration were not read takes the values of any
// channel and of either configuration (the weights are a multibeam meter's only), but still
// none that no meter has.
TEST(ConfigurationFileHeader, UnknownShapeTakesTheValuesOfAnyShape) {
    // Four channels together with this device configuration give a field list that has both
    // sections picked below.
    meter_config::Shape multibeam;
    multibeam.channels = 4;
    multibeam.configuration_device = 1;
    meter_config::Configuration c = small_configuration();  // four channels
    c.identity.configuration_device_read = false;
    for (const meter_config::Field& f : meter_config::fields_of(multibeam))
        if (f.section == "Весовые коэффициенты" || f.section == "Калибровка, канал 4")
            c.values.push_back({f, meter_config::Words(static_cast<std::size_t>(f.words()), 0)});
    // Without this, an empty pick would let the size comparisons pass as 0 == 0, and front()
    // further down would have no element.
    ASSERT_GE(c.values.size(), 2U);
    meter_config::Configuration back = config_file::from_text(config_file::to_text(c));
    EXPECT_EQ(back.values.size(), c.values.size());
    EXPECT_FALSE(back.identity.configuration_device_read);

    c.identity.channels = 2;  // read from a meter of two channels: no channel 4
    EXPECT_THROW(config_file::from_text(config_file::to_text(c)), config_file::FileError);
    // The count in memory is still 2, but marked as not read it no longer limits the channels, and
    // the values just refused are taken.
    c.identity.channels_read = false;
    back = config_file::from_text(config_file::to_text(c));
    EXPECT_EQ(back.values.size(), c.values.size());
    EXPECT_FALSE(back.identity.channels_read);

    // Channel count and device configuration are both unknown by now, so the refusal can only come
    // from a section that no shape has.
    c.values.front().field.section = "Калибровка, канал 5";
    EXPECT_THROW(config_file::from_text(config_file::to_text(c)), config_file::FileError);
}

}  // namespace
