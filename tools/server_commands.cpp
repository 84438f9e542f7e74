/*
 * Brings the schema up to date over one connection, then grants the optional role, reporting each
 * step to `out` once its call returns.
 */
#include "tools/server_commands.h"

#include "server/connection.h"
#include "server/schema.h"

namespace tools {

void runServerInit(const std::string& conninfo, const std::optional<std::string>& grantRole,
                   std::ostream& out) {
    server::Connection connection(conninfo);
    const server::SchemaChange change = server::init(connection);
    const std::string in = " in " + connection.describe();
    const std::string to = "schema version " + std::to_string(change.to);
    // From 2 to 2 prints "nothing to do", 0 to 2 "made", 1 to 2 "upgraded".
    if (change.from == change.to) {
        out << "the schema orrindel is at " << to << in << ": nothing to do\n";
    } else if (change.from == 0) {
        out << "made the schema orrindel (" << to << ")" << in << '\n';
    } else {
        out << "upgraded the schema orrindel from schema version " << change.from << " to "
            << change.to << in << '\n';
    }
    // Reached from all three branches, so a role can be granted rights even when the schema was
    // already current.
    if (grantRole) {
        server::grantDesk(connection, *grantRole);
        out << "granted the desk's rights to " << *grantRole << '\n';
    }
}

}  // namespace tools
