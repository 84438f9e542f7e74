// The program: runs MAIN in the working directory, which is the data directory.
//
//   orrindel [--screenshot FILE.png]
//
// --screenshot saves a picture of the main window once it is shown and ends the
// program; the demo script uses it on machines without a display.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/shell.h"
#include "gui/gui.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Orrindel");

    std::string screenshot;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) screenshot = argv[++i];
    }

    app::registerProcedures();
    try {
        app::MAIN();
    } catch (const std::exception& error) {
        gui::reportError(error);
        return 0;
    }

    if (!screenshot.empty()) {
        QTimer::singleShot(800, [screenshot] {
            const bool saved = gui::grabForm("Main", screenshot);
            if (!saved) std::fprintf(stderr, "orrindel: could not save %s\n", screenshot.c_str());
            gui::closeAllTables();
            gui::exitProgram(saved ? 0 : 1);
        });
    }
    return QApplication::exec();
}
