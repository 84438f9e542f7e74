#pragma once

#include <functional>
#include <string>

namespace gui {

// A message box with the text as given (";" starts a new line), an empty title, no icon, one
// OK button and no owner window; the program's windows stay usable while it waits.
void alert(const std::string& text);
// Tests: record instead of showing. An empty function restores the real box.
void setAlertSink(std::function<void(const std::string&)> sink);

}  // namespace gui
