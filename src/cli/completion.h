// gelt-cli's completion for bash, made from the command table: the build writes it with
// gelt-cli-completion and the package installs it into
// /usr/share/bash-completion/completions/gelt-cli.
#pragma once

#include <string>

namespace cli {

// The whole script: a function completing gelt-cli's words and its `complete` line. It offers
// the commands' words, each command's options (its own, the connection's when it takes them,
// --help), the archive kinds of `archive read`, file names where a file is asked for, the ports
// of the monitor's list after --port (GELT_PORTS, /dev/ttyUSB*, /dev/serial/by-id/*) and the
// speeds after --baud.
std::string bash_completion();

}  // namespace cli
