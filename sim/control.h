// The control channel of gelt-sim: one command a line, answered with lines of text.
#pragma once

#include <string>

namespace gelt::sim {

class Meter;

// Carries out one command line on the meter and returns its answer (lines ending in '\n';
// empty for a blank line). `quit` is set by the command "quit".
std::string run_command(Meter& meter, const std::string& line, bool& quit);

// The commands, as `gelt-sim --help` and the command "help" list them.
extern const char* const kControlHelp;

}  // namespace gelt::sim
