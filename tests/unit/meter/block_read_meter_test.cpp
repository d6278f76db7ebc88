// A round read in blocks gives every value exactly as its single read does, against the
// virtual meter: the same number or text, byte for byte, for every kind and format.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "block_read.h"
#include "config.h"
#include "gelt_sim.h"
#include "main_state.h"
#include "registers.h"

namespace {

using block_read::Item;
using block_read::Kind;
using registers::Format;

// The single reads run while the case table is being built and the block read follows in one call.
// No register is set between the two, so any difference comes from the decoding.
TEST(BlockReadMeter, EveryKindReadsAsItsSingleRead) {
    gelt::sim::Meter meter;
    meter.freeze(true);
    const auto* link = config::c_program.load();
    link->close_connection();
    config::number_of_retries = 1;
    // A refusal remembered from an earlier test would send the round value by value and spoil the
    // request count below.
    block_read::forget_refusal();
    ASSERT_EQ(link->build_server(1, meter.port().c_str(), 19200, 'N', 0, 300000, 0, 100000), 0);
    main_state::return_code = 0;
    // Values that show a wrong decoding: high bits set, a sign, a rounding tie, a nan, a
    // fraction that carries into the whole part.
    meter.set(401001, 0xABCD);
    meter.set(301001, 0x12F7);
    // Bits in both bytes, so an 8-bit read that kept the wrong part would differ.
    meter.set(301002, 0x8001);
    meter.set32(401002, static_cast<std::uint32_t>(-123456));
    meter.set32(301003, 0x80000000u);
    // Read twice below, under two formats, from the same two registers.
    meter.set_float(401004, 2.5F);
    meter.set_float(401006, -0.000125F);
    meter.set32(401008, std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN()));
    meter.set_float(301005, 1.0F / 3.0F);
    meter.set32(401010, 5);
    // Fraction of the whole number 5 just before it: the sum 5.99996 becomes 6.0000 at four
    // decimals.
    meter.set_float(401012, 0.99996F);
    meter.set32(401014, static_cast<std::uint32_t>(-7));
    // Whole part and fraction are both negative: -7 and -0.25 give -7.25, while a fraction
    // stripped of its sign would give -6.75.
    meter.set_float(401016, -0.25F);
    meter.set(401018, 0x1234);
    // The top bit is set, yet the expected value is the positive 3735928559, so sign extension
    // would show.
    meter.set32(401019, 0xDEADBEEF);
    const struct Case {
        Item item;
        registers::Value single;
    } cases[] = {
        {{401001, Kind::discrete}, registers::read_discrete(401001)},
        {{301001, Kind::input16}, registers::read_16_input(301001)},
        {{301002, Kind::input8}, registers::read_discrete_input(301002)},
        {{401002, Kind::discrete32}, registers::read_discrete32(401002)},
        {{301003, Kind::discrete32_input}, registers::read_discrete32_input(301003)},
        {{401004, Kind::entry, Format::format_float1},
         registers::read_entry(401004, Format::format_float1)},
        {{401004, Kind::entry, Format::format_int4},
         registers::read_entry(401004, Format::format_int4)},
        {{401006, Kind::entry, Format::format_float7},
         registers::read_entry(401006, Format::format_float7)},
        {{401008, Kind::entry, Format::format_float2},
         registers::read_entry(401008, Format::format_float2)},
        {{301005, Kind::entry_input, Format::format_float6},
         registers::read_entry_input(301005, Format::format_float6)},
        {{401010, Kind::entry4, Format::format_float4},
         registers::read_entry4_input(401010, Format::format_float4)},
        {{401014, Kind::entry4, Format::format_float3},
         registers::read_entry4_input(401014, Format::format_float3)},
        {{401018, Kind::words1}, registers::Value::of(std::int64_t{0x1234})},
        {{401019, Kind::words2}, registers::Value::of(std::int64_t{0xDEADBEEF})},
    };
    std::vector<Item> round;
    for (const Case& c : cases) {
        // Two failed reads could agree with each other and prove nothing, so a failed single read
        // stops the test.
        ASSERT_FALSE(c.single.is_error()) << c.item.reference;
        round.push_back(c.item);
    }
    meter.clear_logs();
    const auto results = block_read::read(round);
    // The items cover 401001 to 401020 and 301001 to 301006 without a gap, hence one request for
    // each table.
    EXPECT_EQ(meter.request_log().size(), 2U) << "one block a table";
    for (std::size_t i = 0; i < round.size(); ++i) {
        SCOPED_TRACE(std::to_string(round[i].reference));
        EXPECT_EQ(results[i].value.text(), cases[i].single.text());
        // Equal text alone would not tell a number from a string spelled the same.
        EXPECT_EQ(results[i].value.is_number(), cases[i].single.is_number());
    }
    link->close_connection();
}

}  // namespace
