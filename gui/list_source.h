#pragma once

#include <string>

namespace gui {

// What a list shows, row by row; the application implements it. Rows are
// read only as they come into view, so a list of a million rows costs what
// its visible rows cost.
class ListSource {
public:
    virtual ~ListSource() = default;
    virtual int rowCount() = 0;
    // The text of one cell; `column` is the field its column names.
    virtual std::string cell(int row, const std::string& column) = 0;
};

// The source stays owned by the caller; registering nullptr removes the name.
void registerListSource(std::string name, ListSource* source);

}  // namespace gui
