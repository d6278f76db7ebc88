// gelt-cli's commands: each connects as the connection tab does (when it needs the meter),
// checks every text and file before its first transaction, and returns the exit status.
// Results go to standard output; messages and progress to standard error. One file each:
// config_read.cpp, config_diff.cpp, config_write.cpp, archive_read.cpp, search.cpp, report.cpp,
// health.cpp, watch.cpp, exporter.cpp.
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

// The commands, as the table of commands runs them.
int config_read(const Arguments& a);
int config_diff(const Arguments& a);
int config_write(const Arguments& a);
int archive_read(const Arguments& a);
int search(const Arguments& a);
int report(const Arguments& a);
int health(const Arguments& a);
int watch(const Arguments& a);
int exporter(const Arguments& a);

}  // namespace cli
