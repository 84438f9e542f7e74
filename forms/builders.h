/*
 * Turns positional arguments into control and form definitions. control() sets the name, kind and
 * geometry; the other control builders call it and then fill the fields their kind needs, while
 * form() starts a form definition on its own. Each result is returned by value, so a caller can
 * set further fields before using it.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gui/form_def.h"

// One call per row of a layout table, so each form reads like its table.
namespace forms::build {

// Row comes before col here but after it in form(); all are ints, so a swap compiles without a
// word.
inline gui::ControlDef control(std::string name, gui::ControlKind kind, int row, int col,
                               int width, int height) {
    // The empty braces give fields that no builder sets their default or zero value instead of an
    // indeterminate one.
    gui::ControlDef def{};
    def.name = std::move(name);
    def.kind = kind;
    def.row = row;
    def.col = col;
    def.width = width;
    def.height = height;
    return def;
}

inline gui::ControlDef label(std::string name, int row, int col, int width, int height,
                             std::string caption, int fontSize, gui::Align align,
                             bool bold = false) {
    gui::ControlDef def = control(std::move(name), gui::ControlKind::Label, row, col, width, height);
    def.caption = std::move(caption);
    def.fontSize = fontSize;
    def.align = align;
    def.bold = bold;
    return def;
}

// Takes no action; a box that reacts to Enter has it set on the returned definition, as mainForm()
// does for searchBox.
inline gui::ControlDef textBox(std::string name, int row, int col, int width, int height,
                               int fontSize = 9) {
    gui::ControlDef def = control(std::move(name), gui::ControlKind::TextBox, row, col, width, height);
    def.fontSize = fontSize;
    return def;
}

inline gui::ControlDef datePicker(std::string name, int row, int col, int width, int height,
                                  std::string enterAction = {}) {
    gui::ControlDef def = control(std::move(name), gui::ControlKind::DatePicker, row, col, width, height);
    // Shares the field that button() uses for its procedure; left out, it is an empty string.
    def.action = std::move(enterAction);
    return def;
}

inline gui::ControlDef richEdit(std::string name, int row, int col, int width, int height) {
    return control(std::move(name), gui::ControlKind::RichEdit, row, col, width, height);
}

// `closes` names the form the button releases after its action.
inline gui::ControlDef button(std::string name, int row, int col, int width, int height,
                              std::string caption, int fontSize, std::string action,
                              std::string closes = {}, bool bold = false) {
    gui::ControlDef def = control(std::move(name), gui::ControlKind::Button, row, col, width, height);
    def.caption = std::move(caption);
    def.fontSize = fontSize;
    def.action = std::move(action);
    def.closeForm = std::move(closes);
    def.bold = bold;
    return def;
}

inline gui::ControlDef picture(std::string name, int row, int col, int width, int height,
                               std::string file) {
    gui::ControlDef def = control(std::move(name), gui::ControlKind::Picture, row, col, width, height);
    // A picture has no field of its own for the file, so its name travels in the caption.
    def.caption = std::move(file);
    return def;
}

inline gui::FormDef form(std::string name, std::string title, int col, int row, int width,
                         int height) {
    // Controls, labels, menus, icon and the main flag stay at their defaults for the caller to
    // fill.
    gui::FormDef def{};
    def.name = std::move(name);
    def.title = std::move(title);
    def.col = col;
    def.row = row;
    def.width = width;
    def.height = height;
    return def;
}

}  // namespace forms::build
