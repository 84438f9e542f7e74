#include "app/notes.h"

#include "app/shared.h"
#include "app/store.h"
#include "gui/gui.h"
#include "system/data_dir.h"
#include "table/text.h"

namespace app {

namespace {

constexpr std::size_t kNamePartBytes = 4;

bool isLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Leading spaces, tabs, CR and LF go; at the end only spaces do.
std::string_view trimmed(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size() && isLeadingBlank(s[begin])) ++begin;
    std::size_t end = s.size();
    while (end > begin && s[end - 1] == ' ') --end;
    return s.substr(begin, end - begin);
}

// A notes-file name must stay one plain file in the data directory: a slash
// would point into another folder, and these characters cannot be stored on
// every file system the data folder may live on.
bool unsafeInFileName(unsigned char c) {
    switch (c) {
        case '/': case '\\': case ':': case '*': case '?':
        case '"': case '<': case '>': case '|':
            return true;
        default:
            return c < 0x20 || c == 0x7F;
    }
}

std::string safeForFileName(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (unsafeInFileName(static_cast<unsigned char>(c))) c = '_';
    }
    return out;
}

std::string cardText(const char* control) {
    const gui::Value value = gui::GETPROPERTY("Main", control, "value");
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return {};
}

}  // namespace

std::string notesFileName(std::string_view name, std::string_view phone) {
    const std::string_view cut = name.substr(0, table::text::cutLength(name, kNamePartBytes));
    return safeForFileName(trimmed(cut)) + safeForFileName(trimmed(phone)) + "_notes.dbf";
}

void ADDNOTEFILE() {
    gui::ProcedureScope scope("ADDNOTEFILE");
    SharedVariables& vars = shared();
    vars.STO_NAM = cardText("name");
    vars.STO_PH = cardText("phone1");
    vars.FLNOTE = notesFileName(*vars.STO_NAM, *vars.STO_PH);

    if (!sys::fileExists(*vars.FLNOTE)) {
        useTable("note_struc.dbf");
        area().DBCOPYSTRUCT(*vars.FLNOTE);
    } else {
        gui::alert("File Found!");
    }
    openCustomerTable();
}

}  // namespace app
