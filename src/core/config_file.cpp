#include "config_file.h"
