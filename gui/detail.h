#pragma once

// Between the layer's own sources: state resets for resetForTests().
namespace gui::detail {

void resetProcedures();
void resetAlerts();
void resetErrorReport();
void resetBrowseSources();
void resetListSources();
void resetProgress();
// The error report ran and the exit handler returned (tests): the program counts as ended.
bool programEnded();

}  // namespace gui::detail
