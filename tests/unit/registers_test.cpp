// The register access layer against a scripted link: which link operation each function
// calls, how often, with which address and words, and what it makes of the answer.
#include "registers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "config.h"

namespace registers {
void PrintTo(const Value& v, std::ostream* os) {
    *os << '"' << v.text() << '"';
}
}  // namespace registers

namespace {

using namespace registers;

enum class Op {
    read_holding,  // read_discrete_output_type
    read_holding32,
    read_entry,
    read_64,
    read_input,
    read_input32,
    read_entry_input,
    write_holding,  // write_discrete_output_type
    write_holding32,
    write_entry,
};

struct Call {
    Op op;
    int address;
    std::vector<std::uint16_t> words;  // what a write sent
};

// What the meter does: answers from the n-th request on (0: never), always with `words`.
struct Script {
    int answer_from = 1;
    std::vector<std::uint16_t> words;
    std::vector<Call> calls;

    bool answers() const {
        return answer_from != 0 && static_cast<int>(calls.size()) >= answer_from;
    }
};
Script* script = nullptr;

template <Op op, int n>
int fake_read(std::uint16_t* buf, int address) {
    script->calls.push_back({op, address, {}});
    if (!script->answers()) {
        for (int i = 0; i < n; ++i) buf[i] = 0xDEAD;  // a failed call may leave anything
        return -1;
    }
    for (int i = 0; i < n; ++i)
        buf[i] = static_cast<std::size_t>(i) < script->words.size() ? script->words[i] : 0;
    return 0;
}

template <Op op, int n>
int fake_write(const std::uint16_t* buf, int address) {
    script->calls.push_back({op, address, std::vector<std::uint16_t>(buf, buf + n)});
    return script->answers() ? 0 : -1;
}

class Registers : public ::testing::Test {
  protected:
    void SetUp() override {
        link.read_discrete_output_type = fake_read<Op::read_holding, 1>;
        link.read_discrete_output_type32 = fake_read<Op::read_holding32, 2>;
        link.read_reg_entry = fake_read<Op::read_entry, 2>;
        link.read_discrete_64 = fake_read<Op::read_64, 4>;
        link.read_discrete_input = fake_read<Op::read_input, 1>;
        link.read_discrete_input32 = fake_read<Op::read_input32, 2>;
        link.read_reg_entry_input = fake_read<Op::read_entry_input, 2>;
        link.write_discrete_output_type = fake_write<Op::write_holding, 1>;
        link.write_discrete_output_type32 = fake_write<Op::write_holding32, 2>;
        link.write_reg_entry = fake_write<Op::write_entry, 2>;
        script = &meter;
        config::c_program = &link;
        config::number_of_retries = 1;
    }
    void TearDown() override {
        config::c_program = nullptr;
        config::number_of_retries = 1;
        script = nullptr;
    }

    device_link::LinkTable link;
    Script meter;
};

std::vector<std::uint16_t> words_of(float f) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    return {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits & 0xFFFF)};
}

struct ReadCase {
    const char* name;
    std::function<Value()> read;
    Op op;
    int address;
};

const std::vector<ReadCase> every_read = {
    {"read_discrete", [] { return read_discrete(400079); }, Op::read_holding, 78},
    {"read_16", [] { return read_16("416398"); }, Op::read_holding, 16397},
    {"read_discrete16", [] { return read_discrete16(400002); }, Op::read_holding, 1},
    {"read_16_input", [] { return read_16_input(316493); }, Op::read_input, 16492},
    {"read_discrete_input", [] { return read_discrete_input(300027); }, Op::read_input, 26},
    {"read_discrete32", [] { return read_discrete32(432965); }, Op::read_holding32, 32964},
    {"read_discrete32_input", [] { return read_discrete32_input(332771); }, Op::read_input32,
     32770},
    {"read_entry", [] { return read_entry(400300, format_float3); }, Op::read_entry, 299},
    {"read_entry_input", [] { return read_entry_input(349577, format_float5); },
     Op::read_entry_input, 49576},
    {"read_entry4_input", [] { return read_entry4_input(400101, format_float4); }, Op::read_64,
     100},
};

TEST_F(Registers, ReadsRepeatUpToTheAttemptCountOnTheirOwnOperation) {
    config::number_of_retries = 3;
    for (const ReadCase& c : every_read) {
        SCOPED_TRACE(c.name);

        meter = Script{.answer_from = 2, .words = {1, 2, 3, 4}, .calls = {}};
        EXPECT_FALSE(c.read().is_error());
        ASSERT_EQ(meter.calls.size(), 2u);

        meter = Script{.answer_from = 0, .words = {}, .calls = {}};
        const Value v = c.read();
        EXPECT_TRUE(v.is_error());
        EXPECT_EQ(v.text(), "error");
        ASSERT_EQ(meter.calls.size(), 3u);
        for (const Call& call : meter.calls) {
            EXPECT_EQ(call.op, c.op);
            EXPECT_EQ(call.address, c.address);
        }
    }
}

TEST_F(Registers, ConnectProbeMakesExactlyOneCall) {
    config::number_of_retries = 5;
    meter.answer_from = 2;
    EXPECT_TRUE(read_discrete_connect(400001).is_error());
    ASSERT_EQ(meter.calls.size(), 1u);
    EXPECT_EQ(meter.calls[0].op, Op::read_holding);
    EXPECT_EQ(meter.calls[0].address, 0);

    meter = Script{.answer_from = 1, .words = {7}, .calls = {}};
    EXPECT_EQ(read_discrete_connect(400001), 7);
    EXPECT_EQ(meter.calls.size(), 1u);
}

TEST_F(Registers, WritesRepeatUntilAcceptedAndAWriteNeverTakenIsReported) {
    config::number_of_retries = 3;
    meter.answer_from = 2;
    write_entry(1.0, 400300);
    EXPECT_EQ(meter.calls.size(), 2u);

    meter = Script{.answer_from = 0, .words = {}, .calls = {}};
    EXPECT_THROW(write_discrete(1, 400083), WriteError);
    EXPECT_EQ(meter.calls.size(), 3u);

    // The meter's address and speed may answer from where they now are: no echo is awaited.
    meter = Script{.answer_from = 0, .words = {}, .calls = {}};
    EXPECT_NO_THROW(write_discrete(5, 400001, Echo::may_be_lost));
    EXPECT_EQ(meter.calls.size(), 3u);
}

TEST_F(Registers, WithoutALinkReadsGiveErrorAndWritesFail) {
    config::c_program = nullptr;
    EXPECT_TRUE(read_discrete(400001).is_error());
    EXPECT_TRUE(read_entry4_input(400101, format_float4).is_error());
    EXPECT_THROW(write_entry("1.5", 400300), WriteError);
}

TEST_F(Registers, AnAttemptCountBelowOneStillMakesOneAttempt) {
    config::number_of_retries = 0;
    meter.words = {9};
    EXPECT_EQ(read_discrete(400001), 9);
    EXPECT_EQ(meter.calls.size(), 1u);
}

TEST_F(Registers, DecodesWhatTheMeterAnswers) {
    const float flt_min_sub = std::numeric_limits<float>::denorm_min();
    struct Case {
        const char* name;
        std::function<Value()> read;
        std::vector<std::uint16_t> words;
        std::string text;
        bool number;
    };
    const Case cases[] = {
        {"u16 full range", [] { return read_discrete(400001); }, {0xFFFF}, "65535", true},
        {"16-bit input keeps all bits", [] { return read_16_input(300001); }, {300}, "300", true},
        {"8-bit input keeps the low byte",
         [] { return read_discrete_input(300001); },
         {300},
         "44",
         true},
        {"8-bit input of 0xFFFF",
         [] { return read_discrete_input(300001); },
         {0xFFFF},
         "255",
         true},
        {"s32 negative", [] { return read_discrete32(400001); }, {0xFFFF, 0xFFFE}, "-2", true},
        {"s32 high word first",
         [] { return read_discrete32_input(300001); },
         {0x0001, 0x0002},
         "65538",
         true},
        {"s32 minimum",
         [] { return read_discrete32_input(300001); },
         {0x8000, 0},
         "-2147483648",
         true},
        {"int4", [] { return read_entry(400001, format_int4); }, {0xFFFF, 0xFFFE}, "-2", false},
        {"float5",
         [] { return read_entry(400001, format_float5); },
         {0x4148, 0},
         "12.50000",
         false},
        {"float3 negative",
         [] { return read_entry_input(300001, format_float3); },
         {0xC148, 0},
         "-12.500",
         false},
        {"float2 tie to even down", [] { return read_entry(400001, format_float2); },
         words_of(0.125f), "0.12", false},
        {"float2 tie to even up", [] { return read_entry(400001, format_float2); },
         words_of(0.375f), "0.38", false},
        // The exact value of 2.675f is 2.67499995..., so it rounds down although its
        // shortest text ends in 5.
        {"float2 exact value below tie", [] { return read_entry(400001, format_float2); },
         words_of(2.675f), "2.67", false},
        {"float7 of 0.1f", [] { return read_entry(400001, format_float7); }, words_of(0.1f),
         "0.1000000", false},
        {"float1 negative zero",
         [] { return read_entry(400001, format_float1); },
         {0x8000, 0},
         "-0.0",
         false},
        {"float4 tiny negative", [] { return read_entry(400001, format_float4); },
         words_of(-flt_min_sub), "-0.0000", false},
        {"float6 1/3", [] { return read_entry(400001, format_float6); }, words_of(1.0f / 3.0f),
         "0.333333", false},
        {"float7 largest",
         [] { return read_entry(400001, format_float7); },
         {0x7F7F, 0xFFFF},
         "340282346638528859811704183484516925440.0000000",
         false},
        {"nan", [] { return read_entry(400001, format_float5); }, {0x7FC0, 0}, "nan", false},
        {"negative nan",
         [] { return read_entry(400001, format_float5); },
         {0xFFC0, 1},
         "nan",
         false},
        {"inf", [] { return read_entry_input(300001, format_float3); }, {0x7F80, 0}, "inf", false},
        {"-inf",
         [] { return read_entry_input(300001, format_float3); },
         {0xFF80, 0},
         "-inf",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meter.words = c.words;
        const Value v = c.read();
        EXPECT_EQ(v.text(), c.text);
        EXPECT_EQ(v.is_number(), c.number);
    }
}

TEST(FormatFixed, RoundsTheExactBinaryValueHalfToEven) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {-2.5, 0, "-2"},
        {0.1, 20, "0.10000000000000000555"},
        {-0.0, 3, "-0.000"},
        {1e-300, 2, "0.00"},
        {-1e-300, 2, "-0.00"},
        {1.5, -1, "2"},  // no decimals below zero
        {-std::numeric_limits<double>::quiet_NaN(), 2, "nan"},
        {-std::numeric_limits<double>::infinity(), 2, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_fixed(c.value, c.decimals), c.text);
    }
}

TEST_F(Registers, FourRegisterTotalJoinsWholePartAndFraction) {
    struct Case {
        std::int32_t whole;
        float fraction;
        Format format;
        const char* text;
    } cases[] = {
        {123, 0.4567f, format_float4, "123.4567"},
        {0, -0.25f, format_float4, "-0.2500"},
        {7, -0.25f, format_float4, "-7.2500"},
        {-7, 0.25f, format_float4, "-7.2500"},
        {-7, -0.25f, format_float4, "-7.2500"},
        {0, 0.0f, format_float4, "0.0000"},
        // A fraction that rounds up to a whole unit carries into the whole part.
        {5, 0.99996f, format_float4, "6.0000"},
        {-5, -0.99996f, format_float4, "-6.0000"},
        {9999, 0.99999f, format_float2, "10000.00"},
        {2147483647, 0.99999f, format_float4, "2147483648.0000"},
        {std::numeric_limits<std::int32_t>::min(), -0.5f, format_float1, "-2147483648.5"},
        // Not a fraction at all: the total is still the sum.
        {5, 2.5f, format_float4, "7.5000"},
        {5, 0.25f, format_int4, "5"},
        {5, std::numeric_limits<float>::quiet_NaN(), format_float4, "nan"},
        {5, std::numeric_limits<float>::infinity(), format_float4, "inf"},
        {5, -std::numeric_limits<float>::infinity(), format_float4, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto whole = static_cast<std::uint32_t>(c.whole);
        const std::vector<std::uint16_t> fraction = words_of(c.fraction);
        meter.words = {static_cast<std::uint16_t>(whole >> 16),
                       static_cast<std::uint16_t>(whole & 0xFFFF), fraction[0], fraction[1]};
        EXPECT_EQ(read_entry4_input(400101, c.format), c.text);
    }
}

TEST_F(Registers, WritesSendTheValueAsTheRegisterHoldsIt) {
    struct Case {
        const char* name;
        std::function<void()> write;
        Op op;
        int address;
        std::vector<std::uint16_t> words;
    };
    const Case cases[] = {
        {"8 bits", [] { write_discrete(255, 400001); }, Op::write_holding, 0, {255}},
        {"8 bits from text with blanks",
         [] { write_discrete(" +7 ", "400003"); },
         Op::write_holding,
         2,
         {7}},
        {"16 bits", [] { write_discrete_16(65535, 416497); }, Op::write_holding, 16496, {65535}},
        {"16 bits from text",
         [] { write_discrete_16("0", 416497); },
         Op::write_holding,
         16496,
         {0}},
        {"32 bits negative",
         [] { write_discrete_32(-2, 432965); },
         Op::write_holding32,
         32964,
         {0xFFFF, 0xFFFE}},
        {"32 bits minimum from text",
         [] { write_discrete_32("-2147483648", 432965); },
         Op::write_holding32,
         32964,
         {0x8000, 0}},
        {"32 bits maximum from text",
         [] { write_discrete_32(" 2147483647 ", 432965); },
         Op::write_holding32,
         32964,
         {0x7FFF, 0xFFFF}},
        {"8 bits from text with blanks around",
         [] { write_discrete(" 12 ", 400001); },
         Op::write_holding,
         0,
         {12}},
        {"32 bits high word first",
         [] { write_discrete_32(65538, 432965); },
         Op::write_holding32,
         32964,
         {1, 2}},
        {"float from text", [] { write_entry("12.5", 400300); }, Op::write_entry, 299, {0x4148, 0}},
        {"float exponent text",
         [] { write_entry(" -1.25e1\t", 400300); },
         Op::write_entry,
         299,
         {0xC148, 0}},
        {"float rounds to single", [] { write_entry(0.1, 400300); }, Op::write_entry, 299,
         words_of(0.1f)},
        {"negative zero", [] { write_entry(-0.0, 400300); }, Op::write_entry, 299, {0x8000, 0}},
        {"underflow is zero", [] { write_entry("1e-999", 400300); }, Op::write_entry, 299, {0, 0}},
        {"largest float",
         [] { write_entry(static_cast<double>(FLT_MAX), 400300); },
         Op::write_entry,
         299,
         {0x7F7F, 0xFFFF}},
        {"just below the overflow tie rounds to the largest",
         [] { write_entry(std::nextafter(0x1p128 - 0x1p103, 0.0), 400300); },
         Op::write_entry,
         299,
         {0x7F7F, 0xFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meter = Script{};
        c.write();
        ASSERT_EQ(meter.calls.size(), 1u);
        EXPECT_EQ(meter.calls[0].op, c.op);
        EXPECT_EQ(meter.calls[0].address, c.address);
        EXPECT_EQ(meter.calls[0].words, c.words);
    }
}

TEST_F(Registers, AValueThatDoesNotConvertStopsTheWriteBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"fraction for a whole number", [] { write_discrete("1.5", 400001); }},
        {"letters", [] { write_discrete("12a", 400001); }},
        {"empty", [] { write_discrete_16("", 400001); }},
        {"blanks only", [] { write_discrete_32("  ", 400001); }},
        {"two signs", [] { write_discrete("+-1", 400001); }},
        {"inner blank", [] { write_discrete("1 2", 400001); }},
        {"beyond 64 bits", [] { write_discrete_32("99999999999999999999", 432965); }},
        {"decimal comma", [] { write_entry("1,5", 400300); }},
        {"nan text", [] { write_entry("nan", 400300); }},
        {"inf text", [] { write_entry("inf", 400300); }},
        {"hex text", [] { write_entry("0x10", 400300); }},
        {"nan", [nan] { write_entry(nan, 400300); }},
        {"inf", [inf] { write_entry(-inf, 400300); }},
        {"beyond single precision", [] { write_entry(1e39, 400300); }},
        {"text beyond single precision", [] { write_entry("-3.5e38", 400300); }},
        {"text beyond double", [] { write_entry("1e999", 400300); }},
        {"overflow tie rounds to infinity", [] { write_entry(0x1p128 - 0x1p103, 400300); }},
        {"300 in 8 bits", [] { write_discrete("300", 400001); }},
        {"256 in 8 bits", [] { write_discrete(256, 400001); }},
        {"-1 in 8 bits", [] { write_discrete("-1", 400001); }},
        {"70000 in 16 bits", [] { write_discrete_16("70000", 416497); }},
        {"65536 in 16 bits", [] { write_discrete_16(65536, 416497); }},
        {"-1 in 16 bits", [] { write_discrete_16(-1, 416497); }},
        {"2147483648 in 32 bits", [] { write_discrete_32("2147483648", 432965); }},
        {"below 32 bits", [] { write_discrete_32(-2147483649LL, 432965); }},
        {"decimal comma for a whole number", [] { write_discrete_16("1,5", 416497); }},
        {"bad reference", [] { write_discrete(1, "40a001"); }},
        {"register number 0", [] { write_entry(1.0, 400000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meter = Script{};
        EXPECT_THROW(c.write(), ConversionError);
        EXPECT_TRUE(meter.calls.empty());
    }
}

TEST(Ref, DropsTheTableDigitAndCountsFromZero) {
    EXPECT_EQ(Ref(400079).address(), 78);
    EXPECT_EQ(Ref(332771).address(), 32770);
    EXPECT_EQ(Ref("316493").address(), 16492);
    EXPECT_EQ(Ref("400001").address(), 0);
    EXPECT_EQ(Ref(465536).address(), 65535);
    EXPECT_EQ(Ref(40001).address(), 0);  // the five-digit form names the same register

    for (const char* bad : {"", "4", "400000", "300000", "465537", "399999", "4000079", "40a079",
                            " 400079", "-400079", "+40001"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Ref{bad}, ConversionError);
    }
    for (int bad : {4, 400000, -400079, 465537}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Ref{bad}, ConversionError);
    }
}

TEST(Value, TellsAValueFromTheFailure) {
    EXPECT_TRUE(Value::error().is_error());
    EXPECT_EQ(Value::error().text(), "error");
    EXPECT_FALSE(Value::error() == 0);
    EXPECT_TRUE(Value::of(std::int64_t{44}) == 44);
    EXPECT_EQ(Value::of(std::int64_t{-3}).text(), "-3");
    // A formatted text that happens to be digits is still a text, not a number.
    EXPECT_FALSE(Value::of(std::string("5")).is_number());
    EXPECT_FALSE(Value::of(std::string("5")).is_error());
}

TEST(NumberTexts, IsIntAndIsFloat) {
    struct Case {
        const char* text;
        bool is_int;
        bool is_float;
    } cases[] = {
        {"12", true, true},
        {" -7 ", true, true},
        {"\t+5\n", true, true},
        {"-0", true, true},
        {"9223372036854775807", true, true},
        {"9223372036854775808", false, true},
        {"1.5", false, true},
        {".5", false, true},
        {"5.", false, true},
        {"-1e5", false, true},
        {"2E-3", false, true},
        {"1e-999", false, true},
        {"", false, false},
        {"   ", false, false},
        {"-", false, false},
        {".", false, false},
        {"+-1", false, false},
        {"1 2", false, false},
        {"1,5", false, false},
        {"1e", false, false},
        {"1e+", false, false},
        {"e5", false, false},
        {"0x10", false, false},
        {"nan", false, false},
        {"inf", false, false},
        {"-infinity", false, false},
        {"1e999", false, false},
        {"12a", false, false},
        {"１２", false, false},  // full-width digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_int(c.text), c.is_int);
        EXPECT_EQ(is_float(c.text), c.is_float);
    }
    EXPECT_EQ(to_int(" -42 "), -42);
    EXPECT_EQ(to_float(" 2.5e1 "), 25.0);
    EXPECT_EQ(to_float("-1e-999"), 0.0);
    EXPECT_TRUE(std::signbit(to_float("-1e-999")));
}

TEST(DateTexts, PatternCheck) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"01/01/70 00:00:00", true},   {"31/12/69 23:59:59", true},
        {"29/02/20 12:00:00", true},   {"29/02/00 00:00:00", true},
        {"29/02/68 00:00:00", true},   {"31/01/21 00:00:00", true},
        {"29/02/21 12:00:00", false},  {"29/02/69 00:00:00", false},
        {"31/04/21 00:00:00", false},  {"1/01/70 00:00:00", false},
        {"01/01/70 00:00:00 ", false},  // 18 characters
        {"01/01/70 00:00:000", false}, {"00/01/70 00:00:00", false},
        {"32/01/70 00:00:00", false},  {"01/13/70 00:00:00", false},
        {"01/01/70 24:00:00", false},  {"01/01/70 23:60:00", false},
        {"01/01/70 23:59:60", false},  {"01-01-70 00:00:00", false},
        {"01/01/7000:00:00", false},   {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pattern_check(c.text), c.ok);
    }
}

TEST(DateTexts, SecondsInUtcBothWays) {
    struct Case {
        const char* text;
        std::int64_t seconds;
    } cases[] = {
        {"01/01/70 00:00:00", 0},          {"31/12/69 23:59:59", -1},
        {"01/01/69 00:00:00", -31536000},  {"19/01/38 03:14:07", 2147483647},
        {"29/02/20 12:34:56", 1582979696}, {"25/10/20 03:00:00", 1603594800},
        {"31/12/68 23:59:59", 3124223999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(date_seconds(c.text), c.seconds);
        EXPECT_EQ(date_text(c.seconds), c.text);
    }
    EXPECT_THROW(date_seconds("29/02/21 00:00:00"), ConversionError);
    EXPECT_THROW(date_seconds("01/01/70 00:00"), ConversionError);
    // Outside 1969 to 2068 a two-digit year would read back as another century.
    EXPECT_THROW(date_text(-31536001), ConversionError);
    EXPECT_THROW(date_text(3124224000), ConversionError);
}

TEST(HoursText, AtLeastTwoDigitsEach) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},
        {59, "00:00:59"},
        {3725, "01:02:05"},
        {86399, "23:59:59"},
        {360000, "100:00:00"},
        {-3725, "-01:02:05"},
        {std::numeric_limits<std::int64_t>::min(), "-2562047788015215:30:08"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(convert_to_hours(c.seconds), c.text);
    }
}

}  // namespace
