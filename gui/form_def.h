#pragma once

#include <string>
#include <variant>
#include <vector>

#include <QDate>

namespace gui {

// A control's value: text (UTF-8), a date, or an integer (a browse's record number).
using Value = std::variant<std::monostate, std::string, QDate, int>;

enum class ControlKind { Label, TextBox, DatePicker, RichEdit, Button, Browse, Picture, List };
enum class Align { Left, Right, Center };

// field "" = a column that always stays empty.
struct BrowseColumn {
    std::string header;
    int width;
    std::string field;
};

struct ControlDef {
    std::string name;
    ControlKind kind;
    int row, col, width, height;
    std::string caption;  // label/button caption, picture file name, initial text
    int fontSize = 9;
    bool bold = false;
    Align align = Align::Left;
    // Procedure run by the control's event: click on a button, Enter in a date picker or a
    // text box, double click or Enter on a browse. "" = none.
    std::string action;
    // Form released when the button is clicked, after its action (if any) ran.
    std::string closeForm;
    // Browse and list: their columns and the name of the BrowseSource (ListSource) they
    // read their rows from.
    std::vector<BrowseColumn> columns;
    std::string browseSource;
    // Text box only: procedure run whenever the user changes its text (typing, pasting,
    // deleting); a value set by a procedure runs nothing. "" = none.
    std::string changeAction;
};

// How assistive technology (a screen reader) names a control. Its accessible name is the
// caption of each label given, joined by ", ", a trailing colon dropped ("Name:" names the box
// "Name"); a control with no label of its own in the layout is given `name` instead. The caption
// of the label `describedBy` becomes its description.
struct ControlLabel {
    std::string control;
    std::vector<std::string> labels;
    std::string describedBy = {};
    std::string name = {};
};

struct FormDef {
    std::string name, title;
    int col, row, width, height;  // outer (frame) size, menu bar included
    std::string icon;             // file name in the working directory; "" = standard icon
    bool main = false;
    // Menu bar entries, left to right; a "&" marks the letter that opens it with Alt ("&Help"),
    // and the entry is found by its name without it ("Help").
    std::vector<std::string> menus;
    std::vector<ControlDef> controls;  // definition order = tab order
    std::vector<ControlLabel> labels;  // the controls' names for assistive technology
};

}  // namespace gui
