#pragma once

class QEvent;
class QObject;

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

// A user's doing that a wait drops: a press, a key, a wheel turn, a touch, a
// window's close box (a window the program closes itself still closes).
bool isUserInput(QObject* watched, QEvent* event);

}  // namespace gui::detail
