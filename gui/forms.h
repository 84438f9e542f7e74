#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "gui/form_def.h"

class QWidget;

namespace gui {

// Forms and controls are found by name without regard to case. Every failure is a GuiError
// carrying the window layer's message.
void defineForm(const FormDef& def);
bool formExists(std::string_view form);
bool controlExists(std::string_view form, std::string_view control);

// Property "value" (case-insensitive): text box text, date picker date, rich edit text with one
// carriage return per line break, browse record number (0 when no row is selected), list row
// number counted from 1 (0 when none is selected), label caption.
// Property "enabled": 1 or 0; a disabled control takes no input and no focus.
Value GETPROPERTY(std::string_view form, std::string_view control, std::string_view property);
void SETPROPERTY(std::string_view form, std::string_view control, std::string_view property,
                 const Value& value);
// Typed reads of "value": the text of a text box, rich edit box or label ("" for other kinds), the
// date of a date picker (an invalid date for other kinds). Unknown names fail as GETPROPERTY.
std::string textValue(std::string_view form, std::string_view control);
QDate dateValue(std::string_view form, std::string_view control);

// "Center", "Activate", "release" (case-insensitive); other methods do nothing.
void DOMETHOD(std::string_view form, std::string_view method);
// "refresh" on a browse re-reads its page, on a list its row count; "SetFocus" gives a control the keyboard focus;
// other methods do nothing.
void DOMETHOD(std::string_view form, std::string_view control, std::string_view method);

// Shows the window and returns at once. `closingSteps` run exactly once, when this window is
// closed (close box, Alt+F4, release); never when the main window ends the program.
void activate(std::string_view form, std::function<void()> closingSteps = {});

// Asked before the user closes the window (its close box, Escape, a button that closes it):
// it stays open when `mayClose` answers false, or while the question waits. A procedure's
// "release" closes it unasked. An error in `mayClose` goes to the error report.
void setCloseQuestion(std::string_view form, std::function<bool()> mayClose);

// Shows a window that is already open in front of the others, restored when minimised.
void bringToFront(std::string_view form);

// Adds an item to a menu bar entry of the form (found without its "&", added when missing);
// choosing it runs the procedure by name. A "&" in `item` marks its mnemonic; `keys` ("Ctrl+Q"),
// when given, choose it too while the window is active.
void addMenuItem(std::string_view form, std::string_view menu, std::string_view item,
                 std::string procedure, std::string_view keys = {});

// The window's title bar text.
void setTitle(std::string_view form, const std::string& title);

// A key sequence ("Ctrl+F") that runs the procedure while the window is active.
void addShortcut(std::string_view form, std::string_view keys, std::string procedure);

// Saves a picture of the window (menu bar and client area) as PNG.
bool grabForm(std::string_view form, const std::string& pngFile);

// Destroys every form and forgets procedures, sources, hooks and sinks (tests).
void resetForTests();

// Widget access for tests and screenshots; nullptr when the name refers to nothing. For a
// browse the control widget is its container; browseView() gives the table view inside.
QWidget* formWidget(std::string_view form);
QWidget* controlWidget(std::string_view form, std::string_view control);

}  // namespace gui
