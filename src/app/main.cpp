// Entry point: load the link library, open the window, run until it is closed.
#include <QApplication>
#include <QCommandLineParser>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "change_log.h"
#include "config.h"
#include "device_link.h"
#include "dialogs.h"
#include "handler_runner.h"
#include "kept_settings.h"
#include "main_window.h"

namespace {

// Qt gives up with an abort when it finds no display; an engineer gets a plain sentence.
bool display_available(int argc, char** argv) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

struct Options {
    bool connect = false;
};

// Qt's own options (-platform, -style, ...) are taken out of the arguments by the application
// object before this sees them. Ends the program on --help or an unknown option.
Options parse_options(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Service monitor for a multi-channel ultrasonic flow meter on an RS-485 line "
        "(Modbus RTU master).\nThe connection tab's port list begins with the paths in the "
        "environment variable GELT_PORTS (colon-separated), then /dev/ttyUSB*."));
    parser.addHelpOption();
    const QCommandLineOption connect(
        QStringLiteral("connect"),
        QStringLiteral("Once the window is shown, press its connection button: connect with "
                       "the connection tab's settings as the last run kept them (the port kept "
                       "if the list still offers it, else the first of the list)."));
    parser.addOption(connect);
    parser.process(app);
    return Options{parser.isSet(connect)};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string library = device_link::default_library_path();
    std::string error;
    const device_link::LinkTable* link = device_link::load(library, error);
    if (link == nullptr) {
        // The error names the file and what went wrong with it.
        std::fprintf(stderr, "gelt-monitor: cannot load the link library: %s\n", error.c_str());
        return 1;
    }
    config::c_program = link;

    if (!display_available(argc, argv)) {
        {
            // --help needs no window.
            QCoreApplication core(argc, argv);
            parse_options(core);
        }
        std::fprintf(stderr,
                     "gelt-monitor: no display to show the window on (neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set).\nStart it from a desktop session, or under "
                     "xvfb-run for a virtual display.\n");
        return 1;
    }

    QApplication app(argc, argv);
    // The desktop entry's name: a Wayland compositor and the task bar know the window by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.gelt_monitor.GeltMonitor"));
    const Options options = parse_options(app);
    // The file dialogs' folders, in the same file as the rest of what the window keeps.
    const std::unique_ptr<QSettings> folders_store = kept_settings::user_store();
    dialogs::folders::keep_in(folders_store.get());
    main_window::MainWindow program;
    program.keep_settings(kept_settings::user_store());
    change_log::start();
    program.show();
    // Pressed from the event loop, the same way as a click: the window is up and painted, and
    // a failed connect shows its message box over it.
    if (options.connect) QTimer::singleShot(0, program.open_close_channel, &QPushButton::click);
    const int code = app.exec();
    // A handler or a worker may still wait for the meter: the link ends its waits, nothing
    // more goes out, and the tabs' workers end with the window.
    runner::shut_down();
    return code;
}
