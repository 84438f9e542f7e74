// orrindel-db export: a table written as another program's file, with the
// same writers the program's File menu uses.

#include <ctime>

#include "tools/commands.h"
#include "tools/exchange/out_file.h"
#include "tools/exchange/records.h"
#include "tools/exchange/writers.h"

namespace tools {

// Picks the record order that suits the format, opens the table, runs the format's writer with a
// sink that feeds an OutFile, then commits the file and finishes the report line. PDF leaves at
// once for runExportPdf(), which opens the table itself, and gets no report line here.
void runExport(const std::string& dbfPath, ExportFormat format, const std::string& outPath,
               std::ostream& out) {
    if (format == ExportFormat::Pdf) {
        runExportPdf(dbfPath, outPath);
        return;
    }
    using Order = exchange::DbfRecords::Order;
    const Order order = format == ExportFormat::Csv     ? Order::Stored
                        : format == ExportFormat::Ical ? Order::Appointments
                                                       : Order::Name;
    exchange::DbfRecords records(dbfPath, order);
    exchange::OutFile file(outPath);
    const exchange::Sink sink = [&file](std::string_view bytes) { file.write(bytes); };
    switch (format) {
        case ExportFormat::Csv:
            exchange::writeCsv(records, sink);
            out << "wrote " << records.size() << (records.size() == 1 ? " record" : " records");
            break;
        case ExportFormat::Vcard:
            exchange::writeVcards(records, sink);
            out << "wrote " << records.size() << (records.size() == 1 ? " card" : " cards");
            break;
        case ExportFormat::Ical: {
            // The count comes from the report, since records.size() takes in the undated
            // appointments too.
            const exchange::IcalReport report = exchange::writeIcal(records, sink, std::time(nullptr));
            out << "wrote " << report.events
                << (report.events == 1 ? " appointment" : " appointments");
            if (report.undated > 0) {
                out << " (" << report.undated << " without a date left out)";
            }
            break;
        }
        // Returned above already; the case keeps the switch complete over the enum.
        case ExportFormat::Pdf:
            break;
    }
    // Reached only when the writer has returned: a fault thrown midway skips the commit.
    file.commit();
    out << " to " << outPath << '\n';
}

}  // namespace tools
