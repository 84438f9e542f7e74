#include "app/notes.h"

#include "app/customers.h"
#include "app/shared.h"
#include "app/store.h"
#include "gui/gui.h"
#include "system/data_dir.h"

namespace app {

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
