#pragma once

#include <cstdint>
#include <string>

namespace gui {

// The customer list reads its rows through this; the application implements it over the
// work area. Every call works on the table's current order and record pointer; the list
// always puts the pointer back where it found it.
class BrowseSource {
public:
    virtual ~BrowseSource() = default;
    // The list's table is the open table (otherwise the list is emptied).
    virtual bool isOpen() = 0;
    virtual bool indexControlling() = 0;
    // Current record number; record count + 1 at the end position.
    virtual uint32_t recno() = 0;
    virtual bool eof() = 0;
    // 0 or > record count: the end position.
    virtual void go(uint32_t recno) = 0;
    virtual void goTop() = 0;
    virtual void goBottom() = 0;
    // Moves n records in the current order and returns how many it moved, with the sign of n
    // (the list only uses the magnitude). Going back it stops on the first record, going
    // forward on the end position.
    virtual int skip(int n) = 0;
    // Display text of the current record: trailing blanks dropped, "<Memo>" for a memo field.
    virtual std::string cell(const std::string& field) = 0;
    // Approximate place of the current record in [0, 1], and the move to such a place; only
    // the list's scroll bar uses them.
    virtual double position() = 0;
    virtual void goPosition(double fraction) = 0;
};

// The source stays owned by the caller; registering nullptr removes the name.
void registerBrowseSource(std::string name, BrowseSource* source);

}  // namespace gui
