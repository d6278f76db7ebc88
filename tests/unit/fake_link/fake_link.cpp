// A link library that talks to nothing, built from gelt_link.h's table of operations: every
// operation a library must have answers at once with 1000 plus its place in the table, so a
// test can tell that a call reached this library and the function of that name. It has none
// of the optional operations. The partial one (fake_link_partial.map) hides read_time_mode
// and write_time_mode.
#include "gelt_link.h"

// The operations take their arguments and look at none of them.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace {
enum Place {
#define GELT_FAKE_PLACE(name, parameters) place_##name,
    GELT_LINK_OPERATIONS(GELT_FAKE_PLACE, GELT_FAKE_PLACE)
#undef GELT_FAKE_PLACE
};
}  // namespace

extern "C" {
#define GELT_FAKE(name, parameters) \
    int name parameters {           \
        return 1000 + place_##name; \
    }
#define GELT_FAKE_NONE(name, parameters)
GELT_LINK_OPERATIONS(GELT_FAKE, GELT_FAKE_NONE)
#undef GELT_FAKE
#undef GELT_FAKE_NONE
}
