#pragma once

#include <cstdint>
#include <vector>

// Getting the card file out: printed (through the print preview, on paper or
// as PDF), exported for other programs, and CSV files read in. Commands of
// the main window's File menu. Where `customers` is given (the customers a
// Find returned, by record number), only those are printed or exported, in
// that order; otherwise every customer, in name order.
namespace app {

void printCard();  // the card's customer with its service history
void printDay();   // the appointments of the main window's date
void printWeek();  // ... and of the week it falls in
void printCustomerList(const std::vector<uint32_t>* customers = nullptr);
void printAddressLabels(const std::vector<uint32_t>* customers = nullptr);

void exportVcards(const std::vector<uint32_t>* customers = nullptr);
void exportCustomersCsv();  // the CSV "orrindel-db dump --csv" writes
void exportAppointments();  // iCalendar
void importCustomersCsv();

// The File menu's items.
void addFileMenu();

// Above this many customers a list goes straight to a PDF file: a preview
// would hold every page in memory.
inline constexpr uint32_t kPreviewLimit = 2000;

}  // namespace app
