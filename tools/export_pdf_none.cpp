// orrindel-db export --pdf in a build without Qt.

#include "tools/commands.h"

namespace tools {

void runExportPdf(const std::string&, const std::string& outPath) {
    throw ToolError(outPath + ": this orrindel-db was built without Qt, so it writes no PDF");
}

}  // namespace tools
