// gelt-cli's progress of a configuration read: a percentage over a total that never jumps,
// and the bound it starts from, which no shape of a meter exceeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common.h"
#include "meter_config.h"
#include "parameters_map.h"
#include "periphery_fields.h"

namespace {

TEST(Progress, AReadsShareOnlyGrowsAsItsTotalIsRefinedDownward) {
    // A read of 236 values: first the 20 reads that decide the shape, then its whole total.
    struct Case {
        int done;
        int total;
        int percent;
    };
    const std::vector<Case> read = {{0, 20, 0},     {10, 20, 3},    {19, 20, 6},    {20, 236, 8},
                                    {118, 236, 50}, {235, 236, 99}, {236, 236, 100}};
    cli::ReadShare share(300, 25);
    int last = 0;
    for (const Case& c : read) {
        SCOPED_TRACE(c.done);
        const int percent = share.percent(c.done, c.total);
        EXPECT_EQ(percent, c.percent);
        EXPECT_GE(percent, last);
        last = percent;
    }
    // A total above the bound stands as the read's own.
    cli::ReadShare low(100, 25);
    EXPECT_EQ(low.percent(100, 200), 50);
    EXPECT_EQ(low.percent(200, 200), 100);
}

TEST(Progress, NoShapeOfAMeterReadsMoreThanTheBound) {
    const cli::ConfigurationReads reads = cli::configuration_reads();
    EXPECT_LT(reads.shape, reads.most);
    const std::vector<std::pair<int, int>> pairs = {{parameters::clamp_on, parameters::no_scheme},
                                                    {parameters::clamp_on, parameters::z_scheme},
                                                    {parameters::insertion, parameters::diameter},
                                                    {parameters::insertion, parameters::chord},
                                                    {parameters::insertion, parameters::u_bend}};
    int most = 0;
    for (int channels = 1; channels <= parameters::channel_count; ++channels)
        for (int device = 0; device <= 1; ++device)
            for (int configuration = 0; configuration <= 7; ++configuration)
                for (const auto& [type, scheme] : pairs)
                    for (int slot = 0; slot < periphery::slot_type::count; ++slot) {
                        meter_config::Shape s;
                        s.channels = channels;
                        s.configuration_device = device;
                        s.configuration = configuration;
                        s.time_mode = 2;
                        // The channels and slots of one shape differ from each other.
                        for (std::size_t k = 0; k < s.pairs.size(); ++k)
                            s.pairs[k] =
                                std::array<int, 2>{k % 2 == 0 ? type : parameters::insertion,
                                                   k % 2 == 0 ? scheme : parameters::chord};
                        s.slot_types = {slot, (slot + 1) % periphery::slot_type::count};
                        most = std::max(most, static_cast<int>(meter_config::fields_of(s).size()));
                    }
    EXPECT_LE(5 + most, reads.most);
}

}  // namespace
