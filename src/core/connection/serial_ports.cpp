#include "serial_ports.h"

#include <dirent.h>
#include <fnmatch.h>

#include <QString>
#include <QtGlobal>
#include <algorithm>

namespace serial_ports {

namespace {

// The entries of `dir` whose names match `pattern`, as paths under `dir`, in the order the
// directory lists them; none when it cannot be read.
QStringList entries(const QString& dir, const char* pattern) {
    QStringList paths;
    if (DIR* d = ::opendir(dir.toLocal8Bit().constData())) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.' || ::fnmatch(pattern, e->d_name, 0) != 0) continue;
            paths.push_back(dir + u'/' + QString::fromLocal8Bit(e->d_name));
        }
        ::closedir(d);
    }
    return paths;
}

}  // namespace

QStringList named() {
    QStringList ports;
    for (const QString& p : qEnvironmentVariable("GELT_PORTS").split(u':', Qt::SkipEmptyParts)) {
        if (!ports.contains(p)) ports.push_back(p);
    }
    return ports;
}

QStringList list(const QString& dev) {
    QStringList ports = named();
    QStringList by_id = entries(dev + QStringLiteral("/serial/by-id"), "*");
    std::sort(by_id.begin(), by_id.end());
    for (const QString& path : entries(dev, "ttyUSB*") + by_id)
        if (!ports.contains(path)) ports.push_back(path);
    return ports;
}

}  // namespace serial_ports
