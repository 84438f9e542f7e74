#pragma once

#include <string>

namespace app {

// Where the service administrator keeps the table a send appends to.
inline constexpr const char* kAdministratorTable = "c:\\hmg\\customers.dbf";

// The transfer folder named by the settings text (already trimmed): under
// "c:\" unless it names a drive or starts at a root, mapped to this host.
// "" for a blank text.
std::string transferFolder(const std::string& text);

// Appends the card's service-site block to the service administrator's table.
void SENDKETRA2015();
// Copies the customer table into the transfer folder of the settings record.
void CUSTOMERTRANSFER();
// Says "Important Client record", then brings the main window to the front.
void IMPORTCLIENT();

}  // namespace app
