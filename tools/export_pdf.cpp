// orrindel-db export --pdf: the address list painted as the program prints
// it. Painting text needs Qt's GUI module and a platform; the tool takes the
// one that needs no display.

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

#include "tools/commands.h"
#include "tools/exchange/records.h"
#include "tools/paper/documents.h"

namespace tools {

void runExportPdf(const std::string& dbfPath, const std::string& outPath) {
    exchange::DbfRecords records(dbfPath, exchange::DbfRecords::Order::Name);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "orrindel-db";
    static char* argv[] = {name, nullptr};
    // Qt's notes about the platform (no runtime folder, fonts) are not the
    // tool's to print; its errors are.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg) {
            std::fprintf(stderr, "orrindel-db: %s\n", text.toLocal8Bit().constData());
        }
    });
    if (QGuiApplication::instance() == nullptr) new QGuiApplication(argc, argv);
    paper::saveAddressListPdf(records, outPath, "Customers", false);
}

}  // namespace tools
