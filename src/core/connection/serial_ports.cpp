#include "serial_ports.h"

#include <dirent.h>
#include <fnmatch.h>

#include <QString>
#include <QtGlobal>

namespace serial_ports {

QStringList named() {
    QStringList ports;
    for (const QString& p : qEnvironmentVariable("GELT_PORTS").split(u':', Qt::SkipEmptyParts)) {
        if (!ports.contains(p)) ports.push_back(p);
    }
    return ports;
}

QStringList list() {
    QStringList ports = named();
    if (DIR* dir = ::opendir("/dev")) {
        while (const dirent* e = ::readdir(dir)) {
            if (::fnmatch("ttyUSB*", e->d_name, 0) != 0) continue;
            const QString path = QStringLiteral("/dev/") + QString::fromLocal8Bit(e->d_name);
            if (!ports.contains(path)) ports.push_back(path);
        }
        ::closedir(dir);
    }
    return ports;
}

}  // namespace serial_ports
