#include "gui/progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "gui/controls.h"
#include "gui/detail.h"

namespace gui {
namespace {

using Clock = std::chrono::steady_clock;

// Often enough for the bar to move smoothly and a click on Cancel to be
// heard at once; seldom enough that the event loop costs the work nothing.
constexpr auto kPaintEvery = std::chrono::milliseconds(40);
constexpr auto kDefaultDelay = std::chrono::milliseconds(500);
// The bar counts in thousandths: a count of records does not fit its int.
constexpr int kBarSteps = 1000;

std::function<bool(const ProgressReport&)>& progressSink() {
    static std::function<bool(const ProgressReport&)> sink;
    return sink;
}

int& running() {
    static int count = 0;
    return count;
}

std::chrono::milliseconds& showDelay() {
    static std::chrono::milliseconds delay = kDefaultDelay;
    return delay;
}

// The window of one run: Escape and the close box are Cancel where the work
// may stop, and nothing where it may not.
class ProgressWindow : public QWidget {
public:
    std::function<void()> onCancel;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            if (onCancel) onCancel();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (onCancel && event->spontaneous()) onCancel();
    }
};

// Drops what a user does to any window but the progress window, the way
// waitWithoutInput() drops it for all of them.
class OthersBlocker : public QObject {
public:
    explicit OthersBlocker(QWidget* window) : m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        return !ours(watched) && detail::isUserInput(watched, event);
    }

private:
    bool ours(QObject* watched) const {
        if (m_window == nullptr) return false;
        if (const auto* widget = qobject_cast<QWidget*>(watched)) {
            return widget == m_window || m_window->isAncestorOf(widget);
        }
        if (const auto* window = qobject_cast<QWindow*>(watched)) {
            return window == m_window->windowHandle();
        }
        return false;
    }

    QPointer<QWidget> m_window;
};

}  // namespace

struct Progress::Window {
    ProgressWindow widget;
    QLabel* what = nullptr;
    QProgressBar* bar = nullptr;
    OthersBlocker blocker{&widget};
    // Where the keyboard was: it goes back there when the window closes.
    QPointer<QWidget> previousWindow;
    QPointer<QWidget> previousControl;
};

Progress::Progress(std::string what, uint64_t total, Cancel cancel)
    : m_what(std::move(what)),
      m_total(total),
      m_cancellable(cancel == Cancel::Allowed),
      m_started(Clock::now()) {
    ++running();
}

Progress::~Progress() { finish(); }

void Progress::finish() {
    if (!m_finished) --running();
    m_finished = true;
    if (!m_window) return;
    QCoreApplication::instance()->removeEventFilter(&m_window->blocker);
    m_window->widget.hide();
    QWidget* window = m_window->previousWindow;
    if (window != nullptr && window->isVisible()) {
        window->activateWindow();
        QWidget* control = m_window->previousControl;
        if (control != nullptr && control->window() == window && control->isVisible()) {
            control->setFocus(Qt::ActiveWindowFocusReason);
        }
    }
    m_window.reset();
}

bool Progress::step(uint64_t done) {
    if (m_cancelled) return false;
    if (const auto& sink = progressSink()) {
        if (sink({m_what, done, m_total, m_cancellable}) && m_cancellable) m_cancelled = true;
        return !m_cancelled;
    }
    if (m_finished) return true;
    const Clock::time_point now = Clock::now();
    if (!m_window) {
        if (now - m_started < showDelay()) return true;
        show();
    } else if (now - m_lastPaint < kPaintEvery) {
        return true;
    }
    m_lastPaint = now;
    report(done);
    // The window paints and hears its Cancel here; the others only paint.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !m_cancelled;
}

void Progress::check(uint64_t done) {
    if (!step(done)) throw Cancelled();
}

bool Progress::cancelled() const { return m_cancelled; }

void Progress::setWhat(std::string what) {
    m_what = std::move(what);
    if (m_window) m_window->what->setText(QString::fromStdString(m_what));
}

void Progress::setTotal(uint64_t total) { m_total = total; }

bool Progress::shown() const { return m_window && m_window->widget.isVisible(); }

void Progress::show() {
    m_window = std::make_unique<Window>();
    Window& w = *m_window;
    w.previousWindow = QApplication::activeWindow();
    w.previousControl = w.previousWindow ? w.previousWindow->focusWidget() : nullptr;

    QWidget& widget = w.widget;
    widget.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                          (m_cancellable ? Qt::WindowCloseButtonHint : Qt::WindowType(0)));
    widget.setWindowModality(Qt::ApplicationModal);
    // A blank title, as the alerts have: an empty one becomes the program's name on X11.
    widget.setWindowTitle(QStringLiteral(" "));
    widget.setWindowIcon(standardWindowIcon());
    widget.setAccessibleName(QStringLiteral("Progress"));
    auto* layout = new QVBoxLayout(&widget);
    w.what = new QLabel(QString::fromStdString(m_what), &widget);
    w.what->setTextFormat(Qt::PlainText);
    w.what->setWordWrap(true);
    w.what->setFont(controlFont(9, false));
    layout->addWidget(w.what);
    w.bar = new QProgressBar(&widget);
    w.bar->setAccessibleName(QStringLiteral("Done so far"));
    w.bar->setTextVisible(false);
    layout->addWidget(w.bar);
    if (m_cancellable) {
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), &widget);
        cancel->setObjectName(QStringLiteral("cancel"));
        cancel->setFont(controlFont(9, false));
        layout->addWidget(cancel, 0, Qt::AlignRight);
        QObject::connect(cancel, &QPushButton::clicked, cancel, [this] { m_cancelled = true; });
        w.widget.onCancel = [this] { m_cancelled = true; };
        cancel->setFocus(Qt::OtherFocusReason);
    }
    widget.resize(420, widget.sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        widget.move(area.center() - QPoint(widget.width() / 2, widget.height() / 2));
    }
    QCoreApplication::instance()->installEventFilter(&w.blocker);
    widget.show();
    // The offscreen platform of the tests has no stacking to change.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) widget.raise();
    widget.activateWindow();
}

void Progress::report(uint64_t done) {
    QProgressBar* bar = m_window->bar;
    if (m_total == 0) {
        bar->setRange(0, 0);  // busy: how much is left is not known
        return;
    }
    bar->setRange(0, kBarSteps);
    const uint64_t shown = std::min(done, m_total);
    bar->setValue(static_cast<int>(static_cast<double>(shown) / static_cast<double>(m_total) *
                                   kBarSteps));
}

bool progressRunning() { return running() > 0; }

void setProgressSink(std::function<bool(const ProgressReport&)> sink) {
    progressSink() = std::move(sink);
}

void setProgressDelay(std::chrono::milliseconds delay) { showDelay() = delay; }

namespace detail {
void resetProgress() {
    progressSink() = {};
    showDelay() = kDefaultDelay;
}
}  // namespace detail

}  // namespace gui
