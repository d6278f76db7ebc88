// gelt-cli's commands: each connects as the connection tab does (when it needs the meter),
// checks every text and file before its first transaction, and returns the exit status.
// Results go to standard output; messages and progress to standard error.
#pragma once

#include <stdexcept>
#include <string>

#include "arguments.h"

namespace cli {

enum Exit : int {
    done = 0,
    differences = 1,  // diff: not equal; write: not all taken; read: not all read;
                      // search: no meter found
    error = 2,
};

// What ends a command with exit status 2: one line, for standard error.
class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs the command of `arguments` (not --help). Throws Failure.
int run(const Arguments& arguments);

}  // namespace cli
