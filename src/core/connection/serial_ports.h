// The serial ports a connection is offered: what the connection tab lists and what gelt-cli
// takes when no port is given.
#pragma once

#include <QStringList>

namespace serial_ports {

// The paths named in the environment variable GELT_PORTS (colon-separated; a virtual meter or
// a network bridge), once each, then the device files /dev/ttyUSB* in the order the directory
// lists them.
QStringList list();
// The first of them: the paths of GELT_PORTS, once each.
QStringList named();

}  // namespace serial_ports
