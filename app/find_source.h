#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Where Find looks for customers. The window drives a search a run at a
// time on the GUI thread, so typing again can replace it at once; the data
// folder's source reads the customer table in place, and a database server
// would answer the same questions with a query.
namespace app {

// What the Find window's list shows of one customer.
struct FoundRow {
    std::string name;
    std::string city;
    std::string phones;  // PHONE1 and PHONE2, the blank ones left out
};

class FindSource {
public:
    virtual ~FindSource() = default;

    // Begins a search for the text typed (table::FindQuery's rules); the one
    // running before is dropped. A text of blanks finds nothing.
    virtual void start(const std::string& typed) = 0;
    // Works on the search for one run (about ten milliseconds at a million
    // customers). False once it is complete.
    virtual bool work() = 0;
    virtual bool complete() const = 0;
    // How much of the search is done, from 0 to 1.
    virtual double doneFraction() const = 0;
    // The customers changed since start() (a save, an addition, a removal,
    // another data folder): what was found may no longer hold, and the search
    // must start again.
    virtual bool stale() const = 0;
    // Whether there are customers to search at all.
    virtual bool available() const = 0;
    virtual std::size_t foundCount() const = 0;
    // The customers found so far in name order: record numbers, which
    // area().DBGOTO() takes.
    virtual const std::vector<uint32_t>& found() = 0;
    // What the list shows of a found customer; empty when it is gone.
    virtual FoundRow row(uint32_t recno) const = 0;
    // The search stopped short because its data source could not be read
    // (a server gone away); typing again starts it anew.
    virtual bool failed() const { return false; }
};

// The data folder's customer table, read in place (customerTableInPlace()).
std::unique_ptr<FindSource> folderFindSource();
// The database server's customers, read a page at a time in name order.
std::unique_ptr<FindSource> serverFindSource();
// Tests: the records a run of the folder's search reads (0: the usual run),
// so that a small table takes several runs.
void setFindRun(uint32_t records);
// What setFindRun() set; 0 for the usual run.
uint32_t findRunSet();

}  // namespace app
