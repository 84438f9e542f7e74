// orrindel-db find: the record numbers the program's Find returns.

#include <string>

#include "table/dbf.h"
#include "table/find.h"
#include "tools/commands.h"

namespace tools {

// Opens the table read-only and prints the record numbers findAll() gives, in its order, one a
// line.
void runFind(const std::string& dbfPath, const std::string& text, std::ostream& out) {
    auto dbf = table::Dbf::open(dbfPath, table::Access::ReadOnly);
    std::string lines;
    for (uint32_t recno : table::findAll(*dbf, text)) {
        lines += std::to_string(recno);
        lines += '\n';
        // Output goes out in pieces of just over 64 KiB.
        if (lines.size() > (1u << 16)) {
            out << lines;
            lines.clear();
        }
    }
    out << lines;
}

}  // namespace tools
