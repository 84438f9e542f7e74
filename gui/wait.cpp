/*
 * Holds the caller in a nested event loop until a condition turns true, while a filter on the
 * application object swallows user input. A timer asks the condition again, so painting and other
 * timers go on between two polls. The test for what counts as user input is shared with the
 * progress window's filter.
 */
#include "gui/wait.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "gui/alerts.h"
#include "gui/detail.h"

namespace gui {
namespace {

constexpr int kPollMilliseconds = 20;

// Drops what a user does to the program's windows.
class InputBlocker : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        return detail::isUserInput(watched, event);
    }
};

}  // namespace

bool detail::isUserInput(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
            return true;
        // Only a close that comes from the window system is the user's; one the program asks for
        // with close() passes through.
        case QEvent::Close: {
            if (!event->spontaneous()) return false;
            const auto* widget = qobject_cast<QWidget*>(watched);
            return qobject_cast<QWindow*>(watched) != nullptr ||
                   (widget != nullptr && widget->isWindow());
        }
        default:
            return false;
    }
}

void waitWithoutInput(const std::function<bool()>& done) {
    // A condition that already holds returns here, before the cursor or the filter changes.
    if (done()) return;
    beforeUserWaits();
    InputBlocker blocker;
    QCoreApplication::instance()->installEventFilter(&blocker);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kPollMilliseconds);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start();
    loop.exec();
    QApplication::restoreOverrideCursor();
    QCoreApplication::instance()->removeEventFilter(&blocker);
}

}  // namespace gui
