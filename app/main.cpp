// The program: runs MAIN in its data folder, or on a database server.
//
//   orrindel [--home] [--database CONNINFO] [--screenshot FILE.png]
//
// Started from a shell, the working directory is the data folder. --home (the
// desktop entry's choice) works in the home folder instead, the one "c:/orrindel_app"
// maps to, made with the default tables on first start. --screenshot saves a picture of
// the main window once it is shown and ends the program; the demo script uses it on
// machines without a display.

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPoint>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/backup.h"
#include "app/server_mode.h"
#include "app/shell.h"
#include "gui/browse.h"
#include "gui/error_report.h"
#include "gui/forms.h"
#include "gui/gui.h"
#include "gui/single_instance.h"
#include "system/data_dir.h"
#include "table/table_error.h"

namespace {

constexpr const char* kUsage =
    R"(usage: orrindel [--home] [--database CONNINFO] [--screenshot FILE.png]

A customer card file with service notes and an appointment book, kept in dBase
tables (customers.dbf, company.dbf, appt.dbf, note_struc.dbf, the notes files
and customers.ntx) in one data folder, or, for several desks sharing one card
file, in a PostgreSQL database.

  (no option)          the current folder is the data folder
  --home               work in the home folder, where "c:/orrindel_app" maps to:
                       $ORRINDEL_DRIVE_C/orrindel_app, or
                       ~/.local/share/orrindel/drive_c/orrindel_app
  --database CONNINFO  work on the PostgreSQL database CONNINFO instead of a
                       folder: a libpq connection string ("host=cardfile
                       dbname=orrindel user=desk", a socket folder as host)
                       or a postgresql:// URI. ORRINDEL_DATABASE=CONNINFO in
                       the environment does the same. Its tables are made by
                       "orrindel-db server-init". Passwords come from libpq's
                       own places only: ~/.pgpass, PGPASSWORD or a service
                       file; Orrindel stores, logs and shows none.
  --screenshot FILE    save a picture of the main window as FILE and end
  --help               this text
  --version            the program's version

Tables missing from the data folder are created empty (standard error says
so when a new card file is made). A folder that cannot be written is opened
read-only: the title says so, and nothing in it is changed. A second start on
the same data folder, or the same database, brings the running window to the
front.

Exit status: 0, or 1 when the start failed (the error report was shown, or
the database could not be reached), 2 for a mistake in the options.
)";

constexpr const char* kNotAnswering =
    "Orrindel is already running on this data folder, but it does not answer.;"
    "Wait until it does, or close it, then start Orrindel again.";

struct Options {
    bool home = false;
    std::string database;
    std::string screenshot;
};

// Exits at once for --help, --version and a mistake: no window is needed for those.
Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("orrindel %s\n", ORRINDEL_VERSION);
            std::exit(0);
        } else if (arg == "--home") {
            options.home = true;
        } else if (arg == "--database" && i + 1 < argc) {
            options.database = argv[++i];
            if (options.database.empty()) {
                std::fputs("orrindel: --database needs a connection string\n", stderr);
                std::exit(2);
            }
        } else if (arg == "--screenshot" && i + 1 < argc) {
            options.screenshot = argv[++i];
        } else {
            std::fprintf(stderr, "orrindel: unknown option \"%s\" (try orrindel --help)\n", arg.c_str());
            std::exit(2);
        }
    }
    if (options.database.empty()) {
        options.database = qEnvironmentVariable("ORRINDEL_DATABASE").toStdString();
    }
    return options;
}

// Markers for the benchmarks that run the program as a user does; nothing
// else changes with them.
//
// ORRINDEL_REPORT_FIRST_PAINT=1 (the start benchmark, which times a start up
// to the filled list on the screen): once the customer list has been painted
// holding rows, print "painted" on standard output and end the program as
// Exit does.
//
// ORRINDEL_REPORT_ALERTS=1 (the removal benchmark, which clicks the buttons
// through the X server and times a click to the alert it brings): once the
// customer list has been painted holding rows, print "ready X Y", where X Y
// is the place on the screen of the main window's (0, 0), from which its
// controls' rows and columns count; and once each message box has been
// painted, print "alert " and its text, its line breaks as ";". The program
// goes on as usual.
class FirstPaintReport : public QObject {
public:
    FirstPaintReport(gui::Browse* list, bool ends) : QObject(list), m_list(list), m_ends(ends) {
        list->view()->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_list->rowCount() > 0 && !m_reported) {
            m_reported = true;
            // Queued, so that it runs once this paint is done.
            QTimer::singleShot(0, this, [this] {
                if (!m_ends) {
                    const QPoint origin = m_list->parentWidget()->mapToGlobal(QPoint(0, 0));
                    std::printf("ready %d %d\n", origin.x(), origin.y());
                    std::fflush(stdout);
                    return;
                }
                std::puts("painted");
                std::fflush(stdout);
                gui::closeAllTables();
                gui::exitProgram(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    gui::Browse* m_list;
    bool m_ends;
    bool m_reported = false;
};

// Filters every event of the program, so it is made only when asked for.
class AlertPaintReport : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* box = widget != nullptr ? qobject_cast<QMessageBox*>(widget->window()) : nullptr;
        if (box == nullptr || box->property(kReported).toBool()) return false;
        box->setProperty(kReported, true);
        QString text = box->text();
        text.replace(QLatin1Char('\n'), QLatin1Char(';'));
        QTimer::singleShot(0, [line = text.toStdString()] {
            std::printf("alert %s\n", line.c_str());
            std::fflush(stdout);
        });
        return false;
    }

private:
    static constexpr const char* kReported = "orrindelAlertReported";
};

void reportPaintsWhenAsked() {
    const bool firstPaint = qEnvironmentVariableIntValue("ORRINDEL_REPORT_FIRST_PAINT") == 1;
    const bool alerts = qEnvironmentVariableIntValue("ORRINDEL_REPORT_ALERTS") == 1;
    if (!firstPaint && !alerts) return;
    auto* list = qobject_cast<gui::Browse*>(gui::controlWidget("Main", "clients"));
    if (list == nullptr) {
        std::fputs("orrindel: no customer list to report on\n", stderr);
        std::exit(1);
    }
    new FirstPaintReport(list, firstPaint);
    if (alerts) {
        QCoreApplication* application = QCoreApplication::instance();
        application->installEventFilter(new AlertPaintReport(application));
    }
}

// The home folder, made when missing, becomes the working directory.
void enterHomeFolder() {
    const std::filesystem::path home = sys::mapDrive(sys::kAppFolder);
    std::error_code error;
    std::filesystem::create_directories(home, error);
    if (!error) std::filesystem::current_path(home, error);
    if (error) {
        throw std::runtime_error("Error: the data folder " + home.string() +
                                 " cannot be used: " + error.message());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName("Orrindel");
    QApplication::setApplicationVersion(ORRINDEL_VERSION);
    QApplication::setDesktopFileName("org.orrindel.orrindel");

    app::registerProcedures();
    std::unique_ptr<gui::SingleInstance> single;
    // Until the main window is up, an error report ends the program with a failure status.
    gui::setStarting(true);
    try {
        if (options.home) enterHomeFolder();
        // "." is the folder itself, whatever path led here: the check knows it by its
        // device and inode.
        if (!options.database.empty()) {
            try {
                app::startOnServer(options.database);
            } catch (const table::TableError& error) {
                // Said plainly, naming the server and never the connection
                // string, which may hold a password.
                gui::alert("Orrindel cannot work on the database: " + error.description() + ";" +
                           error.operand() + ".");
                return 1;
            }
            single = std::make_unique<gui::SingleInstance>(
                gui::SingleInstance::Source{app::serverIdentity()});
        } else {
            single = std::make_unique<gui::SingleInstance>(".");
        }
        const auto claim = single->claim([] {
            if (gui::formExists("Main")) gui::bringToFront("Main");
        });
        if (claim == gui::SingleInstance::Claim::Answered) return 0;
        if (claim == gui::SingleInstance::Claim::NotAnswering) {
            // Starting anyway would only meet the tables it holds.
            gui::alert(kNotAnswering);
            return 1;
        }
        app::MAIN();
        app::startLiveView();
        reportPaintsWhenAsked();
        // Once the window is up: the day's backup runs beside the user's work.
        if (options.screenshot.empty()) QTimer::singleShot(0, &app::startDailyBackup);
    } catch (const std::exception& error) {
        gui::reportError(error);
        return gui::kStartFailedStatus;
    }
    gui::setStarting(false);

    if (!options.screenshot.empty()) {
        QTimer::singleShot(800, [screenshot = options.screenshot] {
            const bool saved = gui::grabForm("Main", screenshot);
            if (!saved) std::fprintf(stderr, "orrindel: could not save %s\n", screenshot.c_str());
            gui::closeAllTables();
            gui::exitProgram(saved ? 0 : 1);
        });
    }
    return QApplication::exec();
}
