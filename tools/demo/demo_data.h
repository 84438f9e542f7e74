#pragma once

// The demo data of "orrindel-db init --demo" and "demo-drive": customers,
// notes and appointments made the same way on every run, so the benchmarks
// and the tool build the same tables. A library of its own, over the table
// layer, that links none of the tool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace demo {

// One sample customer. Customer i is the same whatever the total count, so
// small and large demo folders share their first customers.
struct DemoCustomer {
    std::string name, street, city, province, postalCode, phone1, phone2, email, memo;
    std::string mailName, mailStreet, mailCity, mailProvince, mailPostal;
};

DemoCustomer demoCustomer(uint32_t index);

// Appends customers 0 .. count-1 to the table at `path`, which must have the
// default customer fields (missing fields are skipped).
void appendDemoCustomers(const std::string& path, uint32_t count);

// Appends the sample appointments (fixed dates) to the table at `path`.
void appendDemoAppointments(const std::string& path);

// Creates, in `dir`, the notes files of the first few of `count` customers
// from the template `templatePath`, each with a few dated notes. A notes file
// that exists already is left alone. Returns the file names created.
std::vector<std::string> writeDemoNotes(const std::string& dir, const std::string& templatePath,
                                        uint32_t count);

struct InitReport {
    std::vector<std::string> created;  // file names, in the order made
    std::vector<std::string> skipped;  // demo data not written: why
};

// Creates the default tables missing from `dir` (made when absent); with a
// demo count, fills the tables made by this call with sample data. Tables
// that were there already are never touched.
InitReport initDataFolder(const std::string& dir, std::optional<uint32_t> demoCount);

// Lays `drive` out as the demo's drive c: (made when absent). Paths in the
// report are relative to it:
//   orrindel_app/       the data folder, made as initDataFolder() with `count`
//                       demo customers; the companions' data folder too
//   hmg/customers.dbf   the service administrator's table, empty
//   transfer/           the transfer folder
//   companions/horalog/horalog.exe, companions/nummulo/nummulo.exe
//                       stand-ins for the work-hours and coin-counter
//                       programs: each notes its start in a .log beside it
//                       and runs for two seconds
//   companions/arcamat/ the cash register's folder, with no program in it
// A company.dbf made by this call gets the settings record that points at
// these folders. Files that were there already are left alone.
InitReport initDemoDrive(const std::string& drive, uint32_t count);

}  // namespace demo
