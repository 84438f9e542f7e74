#pragma once

#include <functional>
#include <string>

namespace gui {

// A message box with the text as given (";" starts a new line), an empty title, no icon, one
// OK button and no owner window; the program's windows stay usable while it waits.
void alert(const std::string& text);
// Tests: record instead of showing. An empty function restores the real box.
void setAlertSink(std::function<void(const std::string&)> sink);

// A box like alert()'s with the buttons Yes and No instead of OK; true for Yes.
// No is the default: Enter on it, Escape and the close box answer No.
bool ask(const std::string& text);
// Tests: answer instead of showing. An empty function restores the real box.
void setAskSink(std::function<bool(const std::string&)> sink);

// Runs before every alert and question is shown (or recorded) and before the
// program waits for a companion program: the user's reading time is no part
// of the action under way, so the application lets what it holds go first.
// An error it raises leaves the message unshown and goes on to the caller.
void setBeforeUserWaits(std::function<void()> hook);
void beforeUserWaits();

// The answers to askSave().
enum class SaveAnswer { Save, Discard, Cancel };
// A box like alert()'s with the buttons Save, Discard and Cancel, for typed text that an
// action is about to replace. Save is the default (Enter); Escape and the close box answer
// Cancel.
SaveAnswer askSave(const std::string& text);
// Tests: answer instead of showing. An empty function restores the real box.
void setSaveSink(std::function<SaveAnswer(const std::string&)> sink);

// A box like alert()'s with the buttons `action` ("Remove") and Cancel, before something
// hard to take back; true for `action`. Cancel is the default: Enter on it, Escape and
// the close box answer Cancel.
bool confirm(const std::string& text, const std::string& action);
// Tests: answer instead of showing (the text and the action's caption). An empty
// function restores the real box.
void setConfirmSink(std::function<bool(const std::string& text, const std::string& action)> sink);

}  // namespace gui
