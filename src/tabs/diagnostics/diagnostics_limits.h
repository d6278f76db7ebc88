// The limits of the "Диагностика" tab between runs: what the engineer set last, or the
// defaults.
#pragma once

#include "diagnostics.h"

namespace health {

// The limits kept; the defaults when none are.
diagnostics::Limits kept_limits();
// Keeps `limits` for the next call of kept_limits().
void keep_limits(const diagnostics::Limits& limits);

}  // namespace health
