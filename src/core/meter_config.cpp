#include "meter_config.h"

// Work in progress: the bodies follow.
