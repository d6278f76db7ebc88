// The serial ports a connection is offered: what the connection tab lists and what gelt-cli
// takes when no port is given.
#pragma once

#include <QString>
#include <QStringList>

namespace serial_ports {

// The paths named in the environment variable GELT_PORTS (colon-separated; a virtual meter or
// a network bridge), once each; then the device files /dev/ttyUSB* in the order the directory
// lists them; then the names udev keeps for every serial adapter in /dev/serial/by-id, which
// stay the same whichever USB socket the adapter is plugged into and in whatever order, in
// their alphabetical order. `dev` stands for /dev (a test's folder).
QStringList list(const QString& dev = QStringLiteral("/dev"));
// The first of them: the paths of GELT_PORTS, once each.
QStringList named();

}  // namespace serial_ports
