#pragma once

#include <functional>

namespace gui {

// Waits until `done()` is true (asked every few milliseconds). Meanwhile every
// window keeps painting but takes no input: clicks, keys, the wheel and the
// close box are dropped, not kept for later, and the cursor shows the wait.
void waitWithoutInput(const std::function<bool()>& done);

}  // namespace gui
