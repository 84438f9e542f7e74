// The customer list's view of the customer table.
#include "app/store.h"

namespace app {

// The list pages through customers while a secondary window keeps its own
// table: that window's next operation reopens its table in turn.
bool CustomerListSource::isOpen() {
    needCustomerTable();
    return customerTableOpen();
}
bool CustomerListSource::indexControlling() { return area().indexActive(); }
uint32_t CustomerListSource::recno() { return area().RECNO(); }
bool CustomerListSource::eof() { return area().eof(); }
void CustomerListSource::go(uint32_t recno) { area().DBGOTO(recno); }
void CustomerListSource::goTop() { area().DBGOTOP(); }
void CustomerListSource::goBottom() { area().DBGOBOTTOM(); }

int CustomerListSource::skip(int n) {
    table::Area& wa = area();
    int moved = 0;
    if (n > 0) {
        while (moved < n && !wa.eof()) {
            wa.DBSKIP(1);
            if (!wa.eof()) ++moved;
        }
        return moved;
    }
    while (moved > n) {
        const uint32_t before = wa.RECNO();
        wa.DBSKIP(-1);
        if (wa.bof() || wa.RECNO() == before) break;
        --moved;
    }
    return moved;
}

std::string CustomerListSource::cell(const std::string& field) {
    if (field.empty()) return {};
    table::Area& wa = area();
    if (!wa.hasField(field)) return {};
    if (wa.fieldType(field) == table::FieldType::Memo) return "<Memo>";
    // As the card shows it, so the two agree.
    return shownText(field);
}

double CustomerListSource::position() { return area().position(); }
void CustomerListSource::goPosition(double fraction) { area().goPosition(fraction); }

}  // namespace app
