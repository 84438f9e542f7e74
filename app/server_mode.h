#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

// The program on a database server, shared by several desks: the choice of
// the server at start, the live view of what other desks change, and what
// is said when the server goes away or another desk was first.
namespace server {
class ServerArea;
}

namespace app {

// From now on the program works on the database `conninfo` (a libpq
// connection string or URI) instead of the data folder. A server that
// cannot be reached, or that holds no tables of this program's schema:
// server::SqlError naming it (never the password).
void startOnServer(const std::string& conninfo);
// Back to the data folder (tests); the server's work area is closed.
void stopServer();
// The server's work area; nullptr on the data folder.
server::ServerArea* serverWorkArea();

// What tells the database from every other, for one running copy per data
// source; never the connection string.
std::string serverIdentity();

// Writes the server's customers into the new table `path` (with its memo
// file), as one snapshot.
void writeServerCustomers(const std::string& path);

// After start (MAIN): the customer list and an open appointment window
// follow what any desk changes, within a second.
void startLiveView();

// Whether `error` says that the server could not be reached, or that the
// connection to it broke.
bool serverWentAway(const std::exception& error);
// The alert for it: the server by database, host and port, and what became
// of the action (`partlyStored`: a part stood before the connection broke).
std::string serverAwayAlert(const std::exception& error, bool partlyStored);

// The text boxes whose typed text differs from what is now stored, as
// (caption, typed text).
using TypedTexts = std::vector<std::pair<std::string, std::string>>;
// Another desk changed or removed the record a window showed, and nothing
// was written. `removed`: it is gone. `shownNow`: what the window does about
// it, as a sentence ("The card now shows the customer as stored."). The
// texts the user typed that differ are named in the alert and put on the
// clipboard, so nothing typed is lost.
void sayChangedByAnotherDesk(const std::string& what, bool removed, const std::string& nothing,
                             const std::string& shownNow, const TypedTexts& typed);

}  // namespace app
